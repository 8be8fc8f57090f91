#pragma once
// An XML document of any size read a chunk at a time, holding no more of it
// than the element it hands over: the reader asks for the elements at some
// paths below the document element (the rows of a worksheet, the strings
// of a shared string table) and gets them one at a time, each loaded as a
// small document of its own through the checked loader
// (platform/xml_load.h). The bytes come from a source a chunk at a time
// (a part of a zip container as it is unpacked), so neither the document
// nor its tree is ever whole in memory: a document that unpacks to
// hundreds of megabytes costs its largest element.
//
// What lies between the elements handed over is read past with the checks
// a whole load makes (UTF-8 and the characters XML allows, tags that
// close in order, no document type declaration, a declaration naming
// UTF-8 only at the start, the depth limit, one document element), so a
// document is refused as a whole load would refuse it; only the place of
// the refusal differs: a fault behind an element that was handed over is
// found when the reading comes to it. Faults are "line L, column C:
// reason", as the loader words them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace platform {

struct TXmlStreamLimits {
  // Bytes of one element handed over, and of any one tag, comment or
  // processing instruction: an element's tree takes several times its
  // bytes (a node of pugixml per element), so this bounds what one costs.
  size_t max_element_bytes = size_t{4} << 20;
  size_t max_depth = 256;  // the document element is depth 1
};

class TXmlElementStream {
 public:
  // Up to `size` more bytes of the document into `into`: how many, 0 at
  // its end, or -1 with the reason in `error`.
  using TSource = std::function<long long(char* into, size_t size, std::string& error)>;

  // `paths`: each the local names (without a namespace prefix) of the
  // elements from the document element down, {"worksheet", "sheetData",
  // "row"}; elements are matched by local name, as the workbook readers
  // match them. `parse_options` are pugixml's, for the elements handed
  // over.
  TXmlElementStream(TSource source, std::vector<std::vector<std::string>> paths, unsigned parse_options,
                    const TXmlStreamLimits& limits = {});

  // The local name of the document element, read up to its start tag.
  // False at a fault (Error() says what) or at a document without one.
  bool Root(std::string& local_name);
  // The next element at one of the paths: the index of its path and the
  // element as the first child of `element`. False at the end of the
  // document, once it was read to its last byte and found whole (Error()
  // empty), or at a fault.
  bool Next(size_t& path, std::unique_ptr<pugi::xml_document>& element);
  const std::string& Error() const { return error_; }

 private:
  enum class TStep { Markup, Element, End, Fault };

  TStep Step(size_t& path, std::unique_ptr<pugi::xml_document>& element);
  TStep Text();
  TStep Skip_Markup(size_t open_size, const char* close, const char* what);
  TStep Processing_Instruction();
  TStep End_Tag();
  TStep Start_Tag(size_t& path, std::unique_ptr<pugi::xml_document>& element);
  TStep Finish();

  // Reads on behind the buffer, dropping what lies before the read
  // position; false at the end of the source or a fault.
  bool More();
  // Offsets below count from the read position, which stays where it is
  // while they are looked for: the buffer holds the whole of what is
  // being looked at.
  // The offset of `what` at or after `from`, reading on as needed; npos
  // with a fault (naming `what_for`) when the document ends first or it
  // lies beyond the element limit.
  size_t Find(std::string_view what, size_t from, const std::string& what_for);
  // The offset just past the '>' that ends the tag whose '<' is at `at`.
  size_t Tag_End(size_t at, const std::string& what_for);
  // The offset just past the end of the element whose start tag (`name`,
  // `tag_size` bytes) is at the read position.
  size_t Element_End(const std::string& name, size_t tag_size);
  size_t Element_End_By_Tags(size_t tag_size, const std::string& what);
  // Takes `size` bytes from the read position on, checking their text
  // when `check`; false at a fault in it.
  bool Take(size_t size, bool check);
  TStep Fail(const std::string& reason);
  TStep Fail_In(std::string_view taken, size_t offset, const std::string& reason);

  TSource source_;
  std::vector<std::vector<std::string>> paths_;
  unsigned parse_options_;
  TXmlStreamLimits limits_;
  std::string buffer_;
  size_t pos_ = 0;                  // the read position in buffer_
  std::unique_ptr<char[]> chunk_;  // what the source hands over, before it joins buffer_
  bool source_done_ = false;
  bool started_ = false;    // the byte-order mark looked for
  bool anything_ = false;   // markup or text before the read position
  std::vector<std::string> open_;  // the open elements' names, the document element first
  std::string root_;
  bool root_closed_ = false;
  size_t line_ = 1;
  size_t column_ = 1;
  std::string error_;
};

}  // namespace platform
