#pragma once
// Failure classes the exception handler tells apart: configuration table
// and file-creation failures and integer overflows are logged and the
// program runs on; a server-link socket failure reconnects the link; any
// other failure restarts the machine.

#include <exception>
#include <stdexcept>
#include <string>

namespace conc {

struct TDatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TFileCreateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A write-back of the objects that wrote some of them and not the others:
// `Written` says how many and which, in words ("4 of 5 objects' last
// values written back, NOT those of object 1005 (...)").
struct TWriteBackIncomplete : TFileCreateError {
  TWriteBackIncomplete(const std::string& where, std::string written)
      : TFileCreateError(where + ": " + written), Written(std::move(written)) {}
  std::string Written;
};
struct TIntOverflowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TSocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exit status of a start without a display whose configuration tables
// do not load (a table missing, damaged, or without a column the program
// needs, each named by the load): the next start would meet the same
// mistake, so the systemd unit does not restart on it.
inline constexpr int Configuration_Mistake_Exit_Status = 5;
// The exit status of a stop, asked for and otherwise orderly, that lost
// changes the stations were acknowledged for: neither delivered to their
// control centres nor kept for the next start (a data folder that cannot
// take the kept file, an upper channel's thread that did not stop). A
// service manager must not take it for a clean end; the next start may
// well do better.
inline constexpr int Events_Lost_Exit_Status = 6;

// "EDatabaseError", "EFCreateError", "EIntOverflow", "ESocketError", or the
// type name of any other exception.
std::string Exception_Class_Name(const std::exception& e);

}  // namespace conc
