// iec104_watch: a control centre on an IEC 60870-5-104 server (the
// concentrator's), for demonstrations and hand tests: it connects, starts
// the data transfer, asks for a general interrogation and prints every
// value that arrives, one line each, until it is stopped or the server
// closes the connection.
//
//   iec104_watch --port N [--host A] [--common N] [--wait SECONDS]
//
// --common is the common address of the interrogation (its 2 octets; 1 by
// default), --wait how long a server that is not listening yet is tried
// again (30 s). Lines read, for example:
//
//   12:03:04  IOA 200  measured value, normalised  0.2500  spontaneous
//   12:03:05  IOA 100  single point  on  invalid  interrogated

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_reader.h"
#include "scripted_iec104_client.h"

namespace {

// Set by the handler and polled by both loops in main, so a signal ends the program at the next
// pass of a loop rather than inside the handler, which does nothing but this one store.
volatile std::sig_atomic_t g_stop = 0;
void On_Signal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr, "usage: iec104_watch --port N [--host A] [--common N] [--wait SECONDS]\n");
  return 2;
}

struct Element_Kind {
  uint8_t Type;
  const char* Name;
  // Counts the quality octet too, so a normalised value is 2 + 1 = 3. It must equal what
  // Element_Text reads for the type, since Describe checks the remaining length against it before
  // the element is read.
  size_t Size;  // the element without its time tag
  bool Time;    // a CP56 time tag follows
};

// The monitor types a concentrator sends upward.
constexpr Element_Kind Kinds[] = {
    {1, "single point", 1, false},
    {3, "double point", 1, false},
    {5, "step position", 2, false},
    {7, "bitstring", 5, false},
    {9, "measured value, normalised", 3, false},
    {11, "measured value, scaled", 3, false},
    {13, "measured value, float", 5, false},
    {15, "integrated total", 5, false},
    {30, "single point", 1, true},
    {31, "double point", 1, true},
    {32, "step position", 2, true},
    {33, "bitstring", 5, true},
    {34, "measured value, normalised", 3, true},
    {35, "measured value, scaled", 3, true},
    {36, "measured value, float", 5, true},
    {37, "integrated total", 5, true},
};

// Null for a type outside the table; Describe then prints the type number and leaves the objects
// undecoded.
const Element_Kind* Kind_Of(uint8_t type) {
  for (const Element_Kind& k : Kinds)
    if (k.Type == type) return &k;
  return nullptr;
}

// Each word brings its own two leading spaces, so the result is appended straight to a value and
// is empty when no flag is set. Bit 0 counts as overflow here, so callers whose octet holds the
// value in its low bits mask them off first.
std::string Quality_Text(uint8_t q) {
  std::string t;
  if (q & 0x01) t += "  overflow";
  if (q & 0x10) t += "  blocked";
  if (q & 0x20) t += "  substituted";
  if (q & 0x40) t += "  not topical";
  if (q & 0x80) t += "  invalid";
  return t;
}

std::string Cause_Text(uint8_t cause) {
  // The low six bits are the cause; 0x40 (negative) and 0x80 (test) share the octet and must not
  // disturb the match.
  switch (cause & 0x3F) {
    case 1: return "periodic";
    case 2: return "background";
    case 3: return "spontaneous";
    case 5: return "requested";
    case 20: return "interrogated";
    case 37: return "counter interrogated";
    default: return "cause " + std::to_string(cause & 0x3F);
  }
}

// One element's value and quality; the reader stands on its first octet.
std::string Element_Text(uint8_t type, platform::ByteReader& r) {
  char text[64] = {};
  switch (type) {
    case 1:
    case 30: {
      const uint8_t siq = r.Byte().value_or(0);
      // The mask keeps the state in bit 0 from being read as overflow: 0x81 gives "on  invalid".
      return std::string(siq & 0x01 ? "on" : "off") + Quality_Text(siq & 0xF0);
    }
    case 3:
    case 31: {
      static const char* const States[] = {"intermediate", "off", "on", "indeterminate"};
      const uint8_t diq = r.Byte().value_or(0);
      return States[diq & 0x03] + Quality_Text(diq & 0xF0);
    }
    case 5:
    case 32: {
      const uint8_t vti = r.Byte().value_or(0);
      const uint8_t q = r.Byte().value_or(0);
      // The step is a 7-bit two's complement number: 0x7F gives 127 - 128 = -1 and 0x40 gives -64.
      // Bit 0x80, the transient flag, is dropped.
      const int step = (vti & 0x40) ? static_cast<int>(vti & 0x7F) - 128 : (vti & 0x7F);
      return std::to_string(step) + Quality_Text(q);
    }
    case 7:
    case 33: {
      // Dereferenced below without a test: Describe calls in here only when the whole element is
      // present.
      const auto bits = r.Take(4);
      const uint8_t q = r.Byte().value_or(0);
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X", (*bits)[0], (*bits)[1], (*bits)[2], (*bits)[3]);
      return text + Quality_Text(q);
    }
    case 9:
    case 34:
    case 11:
    case 35: {
      // The cast to 16 bits restores the sign before scaling: 0x2000 is 8192 / 32768 = 0.2500, and
      // 0xC000 is -16384, so -0.5000.
      const auto raw = static_cast<int16_t>(r.Little_Endian(2).value_or(0));
      const uint8_t q = r.Byte().value_or(0);
      if (type == 9 || type == 34)
        std::snprintf(text, sizeof text, "%.4f", raw / 32768.0);
      else
        std::snprintf(text, sizeof text, "%d", raw);
      return text + Quality_Text(q);
    }
    case 13:
    case 36: {
      const uint32_t raw = static_cast<uint32_t>(r.Little_Endian(4).value_or(0));
      float value = 0;
      // The octets are assembled into an integer first and its bits then copied, so 0x41480000
      // becomes 12.5 without a numeric conversion.
      std::memcpy(&value, &raw, sizeof value);
      const uint8_t q = r.Byte().value_or(0);
      std::snprintf(text, sizeof text, "%g", value);
      return text + Quality_Text(q);
    }
    default: {  // 15, 37: BCR
      const auto count = static_cast<int32_t>(static_cast<uint32_t>(r.Little_Endian(4).value_or(0)));
      const uint8_t sequence = r.Byte().value_or(0);
      std::string t = std::to_string(count);
      // Of this octet only carry and invalid are printed; the sequence number in bits 0-4 and the
      // adjusted flag 0x40 are passed over.
      if (sequence & 0x20) t += "  carry";
      if (sequence & 0x80) t += "  invalid";
      return t;
    }
  }
}

std::string Clock_Now() {
  // The local time of printing, not the time tag a value may carry.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The lines of one ASDU (common address of 2 octets, cause of 2, object
// addresses of 3, as IEC 104 has them). An ASDU cut short ends its lines.
std::vector<std::string> Describe(std::span<const uint8_t> asdu) {
  std::vector<std::string> lines;
  platform::ByteReader r(asdu);
  const auto type = r.Byte();
  const auto vsq = r.Byte();
  const auto cause = r.Byte();
  // The three octets skipped are the originator address and the two of the common address.
  if (!type || !vsq || !cause || !r.Skip(3)) return {Clock_Now() + "  ASDU too short"};
  if (*type == 100) {
    // Cause 7 confirms the activation and 10 terminates it. Bit 0x40 turns either into a refusal,
    // shown as "negatively".
    const char* what = (*cause & 0x3F) == 7 ? "confirmed" : (*cause & 0x3F) == 10 ? "ended" : "answered";
    return {Clock_Now() + "  general interrogation " + what + ((*cause & 0x40) ? " negatively" : "")};
  }
  if (*type == 70) return {Clock_Now() + "  end of initialisation"};
  if (*type == 103) return {Clock_Now() + "  clock synchronisation"};
  const Element_Kind* kind = Kind_Of(*type);
  if (!kind) return {Clock_Now() + "  type " + std::to_string(*type) + " (not shown)"};
  // With the top bit set only the first element has an address and the rest follow on: 0x83 at IOA
  // 100 means objects 100, 101 and 102. Otherwise each element brings its own address.
  const bool sequence = (*vsq & 0x80) != 0;
  const int count = *vsq & 0x7F;
  uint32_t ioa = 0;
  for (int i = 0; i < count; ++i) {
    if (i == 0 || !sequence) {
      const auto address = r.Little_Endian(3);
      if (!address) break;
      ioa = static_cast<uint32_t>(*address);
    } else {
      ++ioa;
    }
    // Keeps a truncated element from being printed as zeros; 7 is the length of a CP56 tag. Lines
    // already gathered are still returned.
    if (r.Remaining() < kind->Size + (kind->Time ? 7 : 0)) break;
    const std::string value = Element_Text(*type, r);
    // The tag is not shown, but must be stepped over to reach the next object.
    if (kind->Time) r.Skip(7);
    lines.push_back(Clock_Now() + "  IOA " + std::to_string(ioa) + "  " + kind->Name + "  " + value + "  " +
                    Cause_Text(*cause));
  }
  return lines;
}

// The common address goes low octet first: 299 (0x012B) becomes 2B 01.
std::vector<uint8_t> Interrogation(uint16_t common) {
  // C_IC_NA_1, one object, activation, the common address, IOA 0, QOI 20.
  return {100, 1, 6, 0, static_cast<uint8_t>(common & 0xFF), static_cast<uint8_t>(common >> 8), 0, 0, 0, 20};
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long port = 0, common = 1, wait_s = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so a last argument without one is refused.
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--host")
      host = v;
    else if (a == "--port")
      port = std::strtol(v, nullptr, 10);
    else if (a == "--common")
      common = std::strtol(v, nullptr, 10);
    else if (a == "--wait")
      wait_s = std::strtol(v, nullptr, 10);
    else
      return Usage();
  }
  // The default port of 0 fails here, which makes --port compulsory; text that is no number also
  // reads as 0.
  if (port <= 0 || port > 65535 || common < 0 || common > 65535) return Usage();
  std::signal(SIGTERM, On_Signal);
  std::signal(SIGINT, On_Signal);
  // Line buffering makes each line appear at once even when the output goes to a file or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  testing_support::Scripted_Iec104_Client client;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
  // The deadline is checked only after a failed attempt, so --wait 0 still tries once.
  while (!client.Connect(static_cast<uint16_t>(port), "0.0.0.0", host)) {
    if (g_stop || std::chrono::steady_clock::now() >= give_up) {
      std::fprintf(stderr, "iec104_watch: nobody listens on %s port %ld\n", host.c_str(), port);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::printf("%s  connected to %s port %ld\n", Clock_Now().c_str(), host.c_str(), port);
  namespace f = testing_support::iec104_frames;
  client.Send(f::Startdt_Act);
  uint16_t received = 0, sent = 0, unacknowledged = 0;
  while (!g_stop) {
    const std::vector<uint8_t> apdu = client.Read_Apdu(std::chrono::milliseconds(1000));
    if (apdu.empty()) {
      if (client.Peer_Closed()) break;
      // A quiet spell acknowledges what is outstanding, so a few frames short of eight do not stay
      // unacknowledged.
      if (unacknowledged > 0) client.Send(f::S_Frame(received));
      unacknowledged = 0;
      continue;
    }
    // The control field follows the start octet and the length octet.
    const auto control = conc::Decode_Control(std::span<const uint8_t>(apdu).subspan(2));
    if (!control) continue;
    if (control->Format == conc::Apci_Format::U) {
      if (apdu == f::Startdt_Con) client.Send(f::I_Frame(sent++, received, Interrogation(static_cast<uint16_t>(common))));
      // An unanswered test frame would lead the server to close the connection.
      if (apdu == f::Testfr_Act) client.Send(f::Testfr_Con);
      continue;
    }
    // S frames only acknowledge, and nothing here depends on the server's acknowledgements.
    if (control->Format != conc::Apci_Format::I) continue;
    received = conc::Next_Sequence(control->Send_Seq);
    for (const std::string& line : Describe(std::span<const uint8_t>(apdu).subspan(conc::Apci_Length)))
      std::printf("%s\n", line.c_str());
    // The server may send 12 unacknowledged frames: acknowledged well before.
    if (++unacknowledged >= 8) {
      client.Send(f::S_Frame(received));
      unacknowledged = 0;
    }
  }
  // Being stopped and losing the server both count as a normal end with exit code 0; only a failed
  // connection gives 1.
  std::printf("%s  %s\n", Clock_Now().c_str(), g_stop ? "stopped" : "the server closed the connection");
  return 0;
}
