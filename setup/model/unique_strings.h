#pragma once
// How many ports, or devices, carry each comment, so that a comment used
// twice is marked at once. Comments that differ only in blanks or letter
// case are the same name.
//
// Not thread-safe: the lists belong to the configurator's GUI thread, like
// the configuration whose ports and devices register in them.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace setup {

// The name with every blank (space) removed, the form names are compared in
// here and in the time zone list.
std::string WithoutBlanks(std::string_view name);

struct TUniqueString {
  int Count = 0;  // holders of the name
};

class TUniqueStringList {
 public:
  TUniqueStringList() = default;
  TUniqueStringList(const TUniqueStringList&) = delete;
  TUniqueStringList& operator=(const TUniqueStringList&) = delete;

  // One more holder of the name (blanks removed); the empty name counts in
  // the shared empty entry, which is not in the list.
  TUniqueString* Acquire(std::string_view name);
  // One holder less. A name not in the list counts down the shared empty
  // entry. An entry that falls to 0 is freed and the empty entry answered.
  TUniqueString* Release(std::string_view name);
  TUniqueString* Rename(std::string_view old_name, std::string_view new_name);

  // The entry of the name, nullptr when nobody holds it.
  const TUniqueString* Find(std::string_view name) const;
  int NameCount() const { return static_cast<int>(names_.size()); }
  const TUniqueString* Empty() const { return &empty_; }

 private:
  // Letter case ignored: ASCII, Latin-1, Latin Extended-A and Cyrillic
  // letters of UTF-8 texts compare by their small forms.
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  std::map<std::string, std::unique_ptr<TUniqueString>, NameLess> names_;
  TUniqueString empty_;
};

// The program-wide lists of port and device comments, made on first use.
// GUI thread only.
TUniqueStringList& PortCommentNames();
TUniqueStringList& DeviceCommentNames();

}  // namespace setup
