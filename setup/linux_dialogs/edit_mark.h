#pragma once
// The validity mark of one edit box as the dialogs keep it: never checked
// (counts as valid), valid or invalid. The widgets show it with the shared
// edit marks (tag 1, -1); the models decide it.

#include <cstdint>

namespace setup {

class TEditMark {
 public:
  void Mark(bool valid) { tag_ = valid ? 1 : -1; }
  void Forget() { tag_ = 0; }
  bool Invalid() const { return tag_ < 0; }
  bool Valid() const { return tag_ >= 0; }
  // 0 never checked, 1 valid, -1 invalid.
  int Tag() const { return tag_; }

 private:
  int tag_ = 0;
};

}  // namespace setup
