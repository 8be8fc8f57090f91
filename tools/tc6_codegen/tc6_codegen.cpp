// Turns the PLCopen class table (setup/plc_project/tc6_classes.table) into
// the binding's interfaces and class descriptors, so that the table is the
// one place the 145 classes are written down.
//
// tc6_codegen TABLE HEADER SOURCE PROBE
//
// PROBE is a source for the tests: per class, a routine that sets every
// attribute and text child through the typed setters and reads it back
// through the typed getters, makes every child element and adds an item to
// every list and collection, checking the class each is presented as; and
// a reader that goes through every getter and nothing else.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One word of the table's attribute cell, such as `name:text`. The type stays as the table spells
// it; main accepts text, int64, int32 and bool, and the three mapping functions below turn it into
// C++ spellings.
struct Attribute {
  std::string name, type;
};
// cls is the class after the '>' and stays empty for a text child, so code that looks classes up
// has to test kind first.
struct Child {
  std::string tag, kind, cls;  // kind: node, text, list, items
};
// One table line. An empty base, item_tag or item_class means the row has none. The '*' word goes
// to the item fields, not into children. line is kept because main's cross checks run after
// reading and still have to name the place.
struct Row {
  std::string name, shape, base, bound;
  std::vector<Attribute> attributes;
  std::vector<Child> children;
  std::string item_tag, item_class;
  int line = 0;
};

// Strips spaces and tabs only. Once a first other character is found, a last one exists too, so
// the second search needs no check: "  a b " gives first 2 and last 4, hence 3 characters.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// getline yields nothing after a final separator: "a|b|" gives two parts, while "a||b" gives three
// with an empty middle one. An empty last cell therefore needs a visible mark, which the table
// writes as "-".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(Trim(part));
  return parts;
}

// Splits on runs of whitespace, so no word is ever empty and callers may look at word[0] without a
// test.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

[[noreturn]] void Fail(int line, const std::string& message) {
  std::cerr << "tc6_codegen: line " << line << ": " << message << "\n";
  std::exit(1);
}

// Checks only what a single line can show. Whether the named classes exist is left to main, since
// a row may refer to a class further down the table.
std::vector<Row> Read_Table(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(0, std::string("cannot read ") + path);
  std::vector<Row> rows;
  std::string line;
  // number also counts the comments and empty lines skipped below, so that messages match the line
  // an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    const auto cells = Split(line, '|');
    // The cells are name, shape, base, bound, attributes and children, in that order; a cell
    // without content still has to be there as "-".
    if (cells.size() != 6) Fail(number, "six cells expected");
    Row row;
    row.line = number;
    row.name = cells[0];
    row.shape = cells[1];
    row.base = cells[2] == "-" ? "" : cells[2];
    row.bound = cells[3] == "-" ? "" : cells[3];
    if (cells[4] != "-") {
      for (const auto& word : Words(cells[4])) {
        // Splits at the first colon: `id:int64` becomes name "id" and type "int64". An unknown
        // type passes here and is refused in main.
        const size_t colon = word.find(':');
        if (colon == std::string::npos) Fail(number, "attribute without type: " + word);
        row.attributes.push_back({word.substr(0, colon), word.substr(colon + 1)});
      }
    }
    if (cells[5] != "-") {
      for (const auto& word : Words(cells[5])) {
        // The item of a collection or list: `*step>Step` gives tag "step" and class "Step".
        // Without a '>' the position is npos and arrow + 1 wraps to 0, so the class becomes the
        // whole word, star included, and main's checks stop on it.
        if (word[0] == '*') {
          const size_t arrow = word.find('>');
          row.item_tag = word.substr(1, arrow - 1);
          row.item_class = word.substr(arrow + 1);
        } else if (const size_t list = word.find("[]>"); list != std::string::npos) {
          // This test has to precede the one for a plain '>', which a list word contains as well:
          // `step[]>Steps` would otherwise become a node child with the tag "step[]".
          row.children.push_back({word.substr(0, list), "list", word.substr(list + 3)});
        } else if (const size_t arrow = word.find('>'); arrow != std::string::npos) {
          row.children.push_back({word.substr(0, arrow), "node", word.substr(arrow + 1)});
        } else if (word.size() > 5 && word.substr(word.size() - 5) == ":text") {
          // The length test demands a tag before the suffix: a bare ":text" has exactly 5
          // characters and falls through to the error.
          row.children.push_back({word.substr(0, word.size() - 5), "text", ""});
        } else {
          Fail(number, "unreadable child: " + word);
        }
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The null result is also the test for a valid type: main refuses each attribute that gets it
// before any text is generated, so later uses can stream the result directly.
const char* Cpp_Type(const std::string& type) {
  if (type == "text") return "std::string";
  if (type == "int64") return "int64_t";
  if (type == "int32") return "int32_t";
  if (type == "bool") return "bool";
  return nullptr;
}

// The last return needs no test of its own, because main has by then let only the four known types
// through.
const char* Value_Type(const std::string& type) {
  if (type == "text") return "TXMLValueType::Text";
  if (type == "int64") return "TXMLValueType::Int64";
  if (type == "int32") return "TXMLValueType::Int32";
  return "TXMLValueType::Bool";
}

// Gives the ending shared by the getter and setter helpers the generated code calls: int64 leads
// to Attr_Int64 and Set_Attr_Int64.
const char* Accessor(const std::string& type) {
  if (type == "int64") return "Int64";
  if (type == "int32") return "Int32";
  if (type == "bool") return "Bool";
  return "Text";
}

// Both shapes hold items and get the same item methods. They differ in that only a "list" may be
// the target of a `[]>` child.
bool Is_Collection(const Row& row) { return row.shape == "collection" || row.shape == "list"; }

}  // namespace

// Works in stages: read the table, check references between rows, build three texts in memory,
// then write them. A wrong argument count returns 2, other failures end in Fail with 1.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: tc6_codegen TABLE HEADER SOURCE PROBE\n";
    return 2;
  }
  const std::vector<Row> rows = Read_Table(argv[1]);
  // The map points into rows, which must therefore not grow or move from here on. emplace keeps
  // the first entry of a name, so the error names the line of the repetition.
  std::map<std::string, const Row*> by_name;
  for (const Row& row : rows) {
    if (!by_name.emplace(row.name, &row).second) Fail(row.line, "class twice: " + row.name);
  }
  // Runs only once the map is complete, so that rows may refer forward. The generation below
  // relies on these checks and looks classes up without testing again.
  for (const Row& row : rows) {
    if (row.shape != "node" && row.shape != "collection" && row.shape != "list" && row.shape != "derived") {
      Fail(row.line, "unknown shape " + row.shape);
    }
    // Compares two truth values: a derived row with "-" as base fails, and so does a node row that
    // names one.
    if ((row.shape == "derived") != !row.base.empty()) Fail(row.line, "a base is named exactly for derived rows");
    if (!row.base.empty() && !by_name.count(row.base)) Fail(row.line, "unknown base " + row.base);
    if (Is_Collection(row) != !row.item_class.empty()) Fail(row.line, "items exactly for collections and lists");
    if (!row.item_class.empty() && !by_name.count(row.item_class)) Fail(row.line, "unknown item " + row.item_class);
    for (const auto& attribute : row.attributes) {
      if (!Cpp_Type(attribute.type)) Fail(row.line, "unknown type " + attribute.type);
    }
    for (const auto& child : row.children) {
      if (child.kind != "text" && !by_name.count(child.cls)) Fail(row.line, "unknown class " + child.cls);
      // at() cannot throw, since the line above has already established that the class exists.
      if (child.kind == "list" && by_name.at(child.cls)->shape != "list") Fail(row.line, child.cls + " is no list");
    }
  }

  std::ostringstream h;
  h << "// Made by tc6_codegen from tc6_classes.table; edit the table, not this file.\n"
       "#pragma once\n\n#include <cstdint>\n#include <span>\n#include <string>\n#include <string_view>\n\n"
       "#include \"setup/plc_project/xml_node_layer.h\"\n\nnamespace plc {\n\n";
  // Getters return other classes by value, and these may be defined later; a declaration is enough
  // for that. The extern matters too: a const object at namespace scope would otherwise be local
  // to its source file.
  for (const Row& row : rows) {
    h << "extern const TXMLClass TXML" << row.name << ";\n";
    h << "class IXML" << row.name << ";\n";
  }
  h << "\n// Every class of the table, in its order.\nstd::span<const TXMLClass* const> TC6_Classes();\n\n";
  // Classes come out in table order. A base must be complete where a class derives from it, so a
  // derived row belongs below its base; classes named by children or items may stand anywhere.
  for (const Row& row : rows) {
    const std::string cls = "IXML" + row.name;
    std::string parent = row.shape == "derived" ? "IXML" + row.base
                         : Is_Collection(row)   ? "IXMLNodeCollection"
                                                : "IXMLNode";
    // The using line inherits the parent's constructors, through which the generated item methods
    // build their results from document, element and class descriptor.
    h << "class " << cls << " : public " << parent << " {\n public:\n  using " << parent << "::" << parent
      << ";\n  static const TXMLClass& Class() { return TXML" << row.name << "; }\n";
    if (Is_Collection(row)) {
      const std::string item = "IXML" + row.item_class;
      h << "  " << item << " Get_Item(size_t index) const;\n";
      h << "  " << item << " Add();\n";
      h << "  " << item << " Insert(size_t index);\n";
    }
    for (const auto& attribute : row.attributes) {
      const std::string type = Cpp_Type(attribute.type);
      // The default argument appears only in the header; C++ does not allow the definition in the
      // source text to repeat it.
      h << "  " << type << " Get_" << attribute.name
        << (attribute.type == "text" ? "() const;\n" : "(bool* has_value = nullptr) const;\n");
    }
    // Tags and attribute names enter method names unchanged, so they have to be valid in C++
    // identifiers. An attribute and a child of one row must not share a name, as both would make
    // the same Get_ method.
    for (const auto& child : row.children) {
      if (child.kind == "text") {
        h << "  std::string Get_" << child.tag << "() const;\n";
      } else {
        h << "  IXML" << child.cls << " Get_" << child.tag << "() const;\n";
      }
    }
    for (const auto& attribute : row.attributes) {
      if (attribute.type == "text") {
        h << "  bool Set_" << attribute.name << "(std::string_view value);\n";
      } else {
        h << "  void Set_" << attribute.name << "(" << Cpp_Type(attribute.type) << " value);\n";
      }
    }
    for (const auto& child : row.children) {
      if (child.kind == "text") h << "  bool Set_" << child.tag << "(std::string_view value);\n";
    }
    h << "};\n\n";
  }
  h << "}  // namespace plc\n";

  std::ostringstream c;
  // The include path is fixed, whatever HEADER says on the command line, so the header has to be
  // written where this path finds it.
  c << "// Made by tc6_codegen from tc6_classes.table; edit the table, not this file.\n"
       "#include \"setup/plc_project/tc6_classes.h\"\n\nnamespace plc {\n\nnamespace {\n\n";
  for (const Row& row : rows) {
    // C++ has no arrays of zero length, so a row without attributes gets no array and its
    // descriptor receives {} instead. Children are treated the same way.
    if (!row.attributes.empty()) {
      c << "constexpr TXMLAttributeRow k" << row.name << "_Attributes[] = {\n";
      for (const auto& attribute : row.attributes) {
        c << "    {\"" << attribute.name << "\", " << Value_Type(attribute.type) << "},\n";
      }
      c << "};\n";
    }
    // These rows take addresses of descriptors defined further down. That works in a constexpr
    // array because the header declares them extern and their addresses are constants.
    if (!row.children.empty()) {
      c << "constexpr TXMLChildRow k" << row.name << "_Children[] = {\n";
      for (const auto& child : row.children) {
        c << "    {\"" << child.tag << "\", TXMLChildKind::"
          << (child.kind == "text" ? "Text" : child.kind == "list" ? "List" : "Node") << ", "
          << (child.kind == "text" ? std::string("nullptr") : "&TXML" + child.cls) << "},\n";
      }
      c << "};\n";
    }
  }
  c << "\n}  // namespace\n\n";
  for (const Row& row : rows) {
    const char* shape = row.shape == "node"         ? "Node"
                        : row.shape == "collection" ? "Collection"
                        : row.shape == "list"       ? "List"
                                                    : "Derived";
    // The values are positional: name, shape, base, bound, attributes, children, item tag, item
    // class. A change to the fields of TXMLClass has to be matched here. bound is copied from the
    // table unchecked.
    c << "const TXMLClass TXML" << row.name << "{\"TXML" << row.name << "\", TXMLShape::" << shape << ", "
      << (row.base.empty() ? std::string("nullptr") : "&TXML" + row.base) << ", \"" << row.bound << "\", "
      << (row.attributes.empty() ? std::string("{}") : "k" + row.name + "_Attributes") << ", "
      << (row.children.empty() ? std::string("{}") : "k" + row.name + "_Children") << ", \"" << row.item_tag
      << "\", " << (row.item_class.empty() ? std::string("nullptr") : "&TXML" + row.item_class) << "};\n";
  }
  // The generated array is static, so the returned span stays valid after the call.
  c << "\nstd::span<const TXMLClass* const> TC6_Classes() {\n  static const TXMLClass* const classes[] = {\n";
  for (const Row& row : rows) c << "      &TXML" << row.name << ",\n";
  c << "  };\n  return classes;\n}\n\n";

  for (const Row& row : rows) {
    const std::string cls = "IXML" + row.name;
    // The three methods differ only in how they obtain the element; the item is presented as the
    // class the row names in each case.
    if (Is_Collection(row)) {
      const std::string item = "IXML" + row.item_class;
      const std::string item_class = "TXML" + row.item_class;
      c << item << " " << cls << "::Get_Item(size_t index) const { return " << item
        << "(document_, Item_Element(index), &" << item_class << "); }\n";
      c << item << " " << cls << "::Add() { return " << item << "(document_, Add_Element(), &" << item_class
        << "); }\n";
      c << item << " " << cls << "::Insert(size_t index) { return " << item
        << "(document_, Insert_Element(index), &" << item_class << "); }\n";
    }
    for (const auto& attribute : row.attributes) {
      if (attribute.type == "text") {
        c << "std::string " << cls << "::Get_" << attribute.name << "() const { return Attr_Text(\""
          << attribute.name << "\"); }\n";
      } else {
        c << Cpp_Type(attribute.type) << " " << cls << "::Get_" << attribute.name
          << "(bool* has_value) const { return Attr_" << Accessor(attribute.type) << "(\"" << attribute.name
          << "\", has_value); }\n";
      }
    }
    // The list test must come before the final branch, which takes what is left as a node. List
    // and Child both receive the tag and the descriptor of the class to present.
    for (const auto& child : row.children) {
      if (child.kind == "text") {
        c << "std::string " << cls << "::Get_" << child.tag << "() const { return Child_Text(\"" << child.tag
          << "\"); }\n";
      } else if (child.kind == "list") {
        c << "IXML" << child.cls << " " << cls << "::Get_" << child.tag << "() const { return List<IXML" << child.cls
          << ">(\"" << child.tag << "\", TXML" << child.cls << "); }\n";
      } else {
        c << "IXML" << child.cls << " " << cls << "::Get_" << child.tag << "() const { return Child<IXML"
          << child.cls << ">(\"" << child.tag << "\", TXML" << child.cls << "); }\n";
      }
    }
    for (const auto& attribute : row.attributes) {
      if (attribute.type == "text") {
        c << "bool " << cls << "::Set_" << attribute.name << "(std::string_view value) { return Set_Attr_Text(\""
          << attribute.name << "\", value); }\n";
      } else {
        c << "void " << cls << "::Set_" << attribute.name << "(" << Cpp_Type(attribute.type)
          << " value) { Set_Attr_" << Accessor(attribute.type) << "(\"" << attribute.name << "\", value); }\n";
      }
    }
    for (const auto& child : row.children) {
      if (child.kind == "text") {
        c << "bool " << cls << "::Set_" << child.tag << "(std::string_view value) { return Set_Child_Text(\""
          << child.tag << "\", value); }\n";
      }
    }
  }
  c << "\n}  // namespace plc\n";


  // The generated Local cuts a namespace prefix: "ns:step" gives "step". Element names can then be
  // compared with the bare tags of the table.
  std::ostringstream p;
  p << "// Made by tc6_codegen from tc6_classes.table; edit the table, not this file.\n"
       "#include \"setup/plc_project/tc6_classes.h\"\n#include \"setup/plc_project/tc6_probe.h\"\n\n"
       "namespace plc {\n\nnamespace {\n\n"
       "void Expect(bool ok, const char* cls, const char* what, std::vector<std::string>& failures) {\n"
       "  if (!ok) failures.push_back(std::string(cls) + \": \" + what);\n}\n\n"
       "std::string_view Local(const std::string& name) {\n"
       "  const size_t colon = name.find(':');\n"
       "  return colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1);\n}\n\n";
  for (const Row& row : rows) {
    const std::string cls = "IXML" + row.name;
    const std::string name = "TXML" + row.name;
    // The (void) lines keep classes without attributes or children from causing warnings about
    // unused names.
    p << "void Probe_" << row.name << "(const IXMLNode& node, std::vector<std::string>& failures) {\n"
      << "  " << cls << " n = Cast<" << cls << ">(node);\n  bool has = false;\n  (void)has;\n  (void)failures;\n";
    // Add has to append: with 2 items before, the new one must be found at index 2 and the count
    // must be 3.
    if (Is_Collection(row)) {
      p << "  {\n    const size_t before = n.Count();\n    auto item = n.Add();\n"
        << "    Expect(&item.NodeClass() == &TXML" << row.item_class << ", \"" << name << "\", \"item class\", failures);\n"
        << "    Expect(Local(item.NodeName()) == n.ItemTag(), \"" << name << "\", \"item tag\", failures);\n"
        << "    Expect(n.Count() == before + 1 && n.Get_Item(before) == item, \"" << name
        << "\", \"item by index\", failures);\n  }\n";
    }
    for (const auto& a : row.attributes) {
      const std::string what = "\"" + name + "\", \"attribute " + a.name + "\", failures";
      if (a.type == "text") {
        // The doubled backslashes put the escapes themselves into the generated source, where they
        // form one two-byte UTF-8 character; the round trip thus covers text beyond ASCII.
        p << "  Expect(n.Set_" << a.name << "(\"v-" << a.name << " \\xC3\\xA4\") && n.Get_" << a.name
          << "() == \"v-" << a.name << " \\xC3\\xA4\", " << what << ");\n";
      } else if (a.type == "int64") {
        // The magnitude is 2^53 + 1, the first whole number a double cannot hold. A value passed
        // through floating point on its way would come back different.
        p << "  n.Set_" << a.name << "(-9007199254740993LL);\n  Expect(n.Get_" << a.name
          << "(&has) == -9007199254740993LL && has, " << what << ");\n";
      } else if (a.type == "int32") {
        // The smallest int32. It is written as a subtraction because 2147483648 does not fit a
        // 32-bit int, and the minus sign is applied only after the literal.
        p << "  n.Set_" << a.name << "(-2147483647 - 1);\n  Expect(n.Get_" << a.name
          << "(&has) == -2147483647 - 1 && has, " << what << ");\n";
      } else {
        p << "  n.Set_" << a.name << "(true);\n  Expect(n.Get_" << a.name << "(&has) && has, " << what << ");\n";
      }
    }
    for (const auto& c : row.children) {
      const std::string what = "\"" + name + "\", \"child " + c.tag + "\", failures";
      if (c.kind == "text") {
        // '<' and '&' have a meaning in XML markup, so the text comes back equal only if it is
        // treated as content.
        p << "  Expect(n.Set_" << c.tag << "(\"t-" << c.tag << " <&>\") && n.Get_" << c.tag << "() == \"t-" << c.tag
          << " <&>\", " << what << ");\n";
      } else if (c.kind == "list") {
        // The item class comes from the list's own row, but the added element must carry the tag
        // of this child, not the list row's item_tag.
        const Row& list = *by_name.at(c.cls);
        p << "  {\n    auto list = n.Get_" << c.tag << "();\n    const size_t before = list.Count();\n"
          << "    auto item = list.Add();\n"
          << "    Expect(&item.NodeClass() == &TXML" << list.item_class << " && Local(item.NodeName()) == \"" << c.tag
          << "\" && list.Count() == before + 1, " << what << ");\n  }\n";
      } else {
        // The class is checked before Create, since a getter has to present the right class for an
        // absent child too. Afterwards a second Get_ must give the same node, which shows that the
        // element was attached.
        p << "  {\n    auto child = n.Get_" << c.tag << "();\n    Expect(&child.NodeClass() == &TXML" << c.cls
          << ", " << what << ");\n    child.Create();\n    Expect(child && Local(child.NodeName()) == \"" << c.tag
          << "\" && n.Get_" << c.tag << "() == child, " << what << ");\n  }\n";
      }
    }
    p << "}\n\n";
  }
  // The readers: every getter of the class (its base's first), and those
  // of the absent children it answers, `depth` levels down.
  for (const Row& row : rows) p << "void Read_" << row.name << "(const IXML" << row.name << "& n, int depth);\n";
  p << "\n";
  for (const Row& row : rows) {
    p << "void Read_" << row.name << "(const IXML" << row.name << "& n, int depth) {\n  (void)n;\n  (void)depth;\n"
      << "  bool has = false;\n  (void)has;\n";
    if (!row.base.empty()) p << "  Read_" << row.base << "(n, depth);\n";
    if (Is_Collection(row)) p << "  for (size_t i = 0, count = n.Count(); i < count; ++i) (void)n.Get_Item(i);\n";
    for (const auto& a : row.attributes) {
      p << "  (void)n.Get_" << a.name << (a.type == "text" ? "();\n" : "(&has);\n");
    }
    for (const auto& c : row.children) {
      if (c.kind == "text") {
        p << "  (void)n.Get_" << c.tag << "();\n";
      } else if (c.kind == "list") {
        p << "  {\n    auto list = n.Get_" << c.tag << "();\n"
          << "    for (size_t i = 0, count = list.Count(); i < count; ++i) (void)list.Get_Item(i);\n  }\n";
      } else {
        // Descends only into absent children, whose own children are absent as well. A class that
        // can contain itself would recurse without end, so depth stops it: starting at 2, readers
        // run at 2, 1 and 0, and the last goes no deeper.
        p << "  {\n    auto child = n.Get_" << c.tag << "();\n    (void)child.XML();\n"
          << "    if (!child && depth > 0) Read_" << c.cls << "(child, depth - 1);\n  }\n";
      }
    }
    // Gives each reader the plain IXMLNode signature, so that readers of different classes fit one
    // function pointer type in the table below.
    p << "}\n\nvoid Read_Node_" << row.name << "(const IXMLNode& node) { Read_" << row.name << "(Cast<IXML"
      << row.name << ">(node), 2); }\n\n";
  }
  p << "}  // namespace\n\nstd::span<const TC6Probe> TC6_Probes() {\n  static const TC6Probe probes[] = {\n";
  for (const Row& row : rows)
    p << "      {&TXML" << row.name << ", &Probe_" << row.name << ", &Read_Node_" << row.name << "},\n";
  p << "  };\n  return probes;\n}\n\n}  // namespace plc\n";

  // Written only when changed, so that a rebuilt generator does not
  // rebuild everything that includes the header.
  for (const auto& [path, text] : {std::pair{argv[2], h.str()}, std::pair{argv[3], c.str()}, std::pair{argv[4], p.str()}}) {
    // Binary mode on both sides keeps line ends untouched, so the comparison is byte for byte. A
    // missing file reads as empty and differs from the text, which has at least its heading, and
    // is therefore written.
    std::ifstream old(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(old)), {});
    if (before == text) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) Fail(0, std::string("cannot write ") + path);
  }
  return 0;
}
