#pragma once
// Facts about the machine, its user and the running program that the
// configurator shows, stores or builds paths from. Each answer is what the
// system gives; a fact it does not give is the empty text.

#include <string>

namespace platform {

// The system's folder for temporary files ($TMPDIR, else /tmp), with a
// trailing "/".
std::string Temp_Folder();

// The machine's host name; empty when the system gives none.
std::string Computer_Name();
// The login name of the user the program runs as (its passwd entry);
// empty when there is none.
std::string User_Name();
// The home folder of that user (its passwd entry, else $HOME); empty
// when neither is known.
std::string Home_Folder();

// The full path of the running program; empty when it cannot be read.
std::string Program_Path();
// The running program's version, four numbers joined by "." ("0.1.0.0"):
// the build's project version.
std::string Program_Version();
// The commit the program was built from ("8125947abcde", with "-dirty"
// when the tree held changes not committed); "unknown" outside a git tree.
std::string Program_Commit();
// Written by the build; Program_Commit is what callers use.
const char* Built_Commit();

// The running process's id, which names its work folders.
long Process_Id();

// The decimal separator of the user's locale (LC_NUMERIC of the
// environment, "." in the C locale).
char Locale_Decimal_Separator();
// The list separator that goes with it. Linux locales have none: ";" where
// the decimal separator is ",", so that a list of numbers stays readable,
// else ",".
char Locale_List_Separator();

// The short (8.3) form of a path. Linux has no short names: the path
// itself.
std::string Short_Path_Name(const std::string& path);

}  // namespace platform
