// Captions files as a site edits them: any bytes, read in both code pages
// the setting allows. Every text stored is at most a line's 255 characters
// and, but for the replacement characters of undefined bytes, text of the
// file's code page: nothing the windows show is torn UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "concentrator/config/captions_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& installation = fuzzing::Harness_State<fuzzing::Scratch_Installation>();
  const auto file = installation.Folder() / "terms.txt";
  fuzzing::Scratch_Installation::Write(file, std::span(data, size));
  for (uint16_t code_page : {1252, 1257}) {
    conc::TCaptionStore store;
    conc::Load_Captions_File(store, file, code_page);
    for (const auto& [target, text] : store.Texts()) {
      std::string rest;
      size_t characters = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xEF\xBF\xBD") == 0) {
          i += 2;
        } else {
          rest += text[i];
        }
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
      }
      if (characters > 255 || !platform::Utf8_To_Code_Page(rest, code_page)) std::abort();
    }
    conc::Reset_Message_Texts();
  }
  return 0;
}
