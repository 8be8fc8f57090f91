/*
 * Holds the fixed wording of two help pages, one for protocol version numbers and one for port
 * numbers, and hands each out by const reference.
 */
#include "legacy/qb1/qb1_help.h"

namespace legacy {

const Qb1_Help_Text& Qb1_Protocol_Help() {
  // Built on the first call and kept until the program ends, so the reference stays good between
  // calls. A version number is a sum, as the last example shows: 4 + 32 + 128 = 164.
  static const Qb1_Help_Text help{
      "Help: Protocol version",
      {"Modbus protocol versions:",
       "0 - standard",
       "10 - satec",
       "20 - Sepam 1000+",
       "21 - Sepam 1000+ time syncronisation on every minute.",
       "",
       "Sarvo protocol versions:",
       "4 - Sarvo-2",
       "5 - Sarvo-2a",
       "6 - Sarvo-2c",
       "+16 - Reads TS-inquiry instead of events.",
       "+32 - Using EM-inquiry.",
       "",
       "Suppress echo:",
       "+128",
       "",
       std::string(86, '-'),
       "Examples:",
       "",
       "For example if you want to add EM-inquiry (32) to Sarvo-2 protocol (4) you",
       "have to add together the numbers (4+32=36).",
       "",
       "If you want to suppress echo then add 128 to the protocol version:",
       "eg. (4+32+128=164)."}};
  return help;
}

const Qb1_Help_Text& Qb1_Port_Help() {
  static const Qb1_Help_Text help{"Help: Port numbers", {"port", "1:", "2:", "3:", "4:", "", "500: DO/DI"}};
  return help;
}

}  // namespace legacy
