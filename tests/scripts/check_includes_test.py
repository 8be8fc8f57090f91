#!/usr/bin/env python3
"""scripts/check-includes on a small planted tree: every form of a fault is
reported with its file and line and fails the check; the clean tree passes."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes")

TABLE = """\
platform:
tests-only tests/support
concentrator/image: platform
private concentrator/image/ring.h
concentrator/codecs/iec: platform
concentrator/iec_master: concentrator/image concentrator/codecs/iec
generated platform/version_generated.h
"""

# The clean tree: each file includes only what the table lets it.
CLEAN = {
    "scripts/include-layers.txt": TABLE,
    "platform/clock.h": "#pragma once\n#include <vector>\n",
    "concentrator/image/ring.h": "#pragma once\n",
    "concentrator/image/image.h": '#pragma once\n#include "concentrator/image/ring.h"\n#include "platform/clock.h"\n',
    "concentrator/codecs/iec/ft12.h": '#pragma once\n#include <platform/clock.h>\n',
    # A header with its inline part: one unit, so no circle.
    "concentrator/codecs/iec/apdu.hpp": '#pragma once\n#include "apdu.inl"\n',
    "concentrator/codecs/iec/apdu.inl": '#include "concentrator/codecs/iec/apdu.hpp"\n#include "platform/clock.h"\n',
    "concentrator/iec_master/state.h": "#pragma once\n",
    "concentrator/iec_master/master.cpp": (
        '#include "concentrator/iec_master/state.h"\n'
        '#include "state.h"\n'
        '#include "../image/image.h"\n'
        '#include "concentrator/codecs/iec/ft12.h"\n'
        '#include "concentrator/image/../codecs/iec/ft12.h"\n'
        "#include <QtCore/QString>\n"),
    "tests/concentrator/iec_master/master_test.cpp": '#include "concentrator/iec_master/state.h"\n',
    "tests/support/peer.h": "#pragma once\n",
    # A header the build writes, named in the table.
    "platform/version.h": '#pragma once\n#include "platform/version_generated.h"\n',
    # Header names in macros: naming one is no include, using one is.
    "platform/headers.h": (
        "#pragma once\n"
        '#define PLATFORM_CLOCK "platform/clock.h"\n'
        "#define IMAGE_HEADER <concentrator/image/image.h>\n"),
    "concentrator/image/objects.cpp": '#include "platform/headers.h"\n#include PLATFORM_CLOCK\n#include IMAGE_HEADER\n',
}

# One planted fault per row: the file, its text, and what the report names;
# and the files it needs beside it, where it needs any.
PLANTED = [
    ("relative_include_to_unknown_folder", "concentrator/codecs/iec/apci.cpp",
     '#include "platform/clock.h"\n#include "../iec_master/iec_master_state.h"\n',
     "concentrator/codecs/iec/apci.cpp:2: concentrator/codecs/iec_master not in"),
    ("relative_include_running_up", "concentrator/codecs/iec/apci.cpp",
     '#include "../../image/image.h"\n',
     "concentrator/codecs/iec/apci.cpp:1: concentrator/codecs/iec -> concentrator/image"),
    ("relative_include_leaving_the_tree", "platform/file.cpp",
     '\n#include "../../outside.h"\n',
     "platform/file.cpp:2: includes a file outside the tree"),
    ("dot_dot_inside_a_path_running_up", "concentrator/image/objects.cpp",
     '#include "concentrator/image/../iec_master/state.h"\n',
     "concentrator/image/objects.cpp:1: concentrator/image -> concentrator/iec_master"),
    ("dot_dot_inside_a_path_leaving_the_tree", "platform/file.cpp",
     '#include "platform/../../outside.h"\n',
     "platform/file.cpp:1: includes a file outside the tree"),
    ("quoted_include_of_tests", "concentrator/image/objects.cpp",
     '#include "tests/support/peer.h"\n',
     "concentrator/image/objects.cpp:1: includes tests/"),
    ("angle_include_of_tests", "platform/serial.cpp",
     "#include <tests/support/peer.h>\n",
     "platform/serial.cpp:1: includes tests/"),
    ("angle_include_running_up", "platform/serial.cpp",
     "#include <vector>\n#include <concentrator/image/image.h>\n",
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("quoted_include_running_up", "concentrator/image/objects.cpp",
     '#include "concentrator/iec_master/state.h"\n',
     "concentrator/image/objects.cpp:1: concentrator/image -> concentrator/iec_master"),
    ("include_of_folder_not_in_table", "concentrator/image/objects.cpp",
     '#include "concentrator/nowhere/thing.h"\n',
     "concentrator/image/objects.cpp:1: concentrator/nowhere not in"),
    ("private_header_from_another_folder", "concentrator/iec_master/poll.cpp",
     '#include "concentrator/image/ring.h"\n',
     "concentrator/iec_master/poll.cpp:1: private to concentrator/image"),
    ("circle_of_units_in_a_folder", "concentrator/image/ring.cpp",
     '#include "concentrator/image/ring.h"\n#include "concentrator/image/image.h"\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    ("circle_of_headers_in_a_folder", "concentrator/image/ring.h",
     '#pragma once\n#include "image.h"\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    ("hpp_include_running_up", "platform/socket.hpp",
     '#pragma once\n#include "concentrator/image/image.h"\n',
     "platform/socket.hpp:2: platform -> concentrator/image"),
    ("inl_include_running_up", "concentrator/codecs/iec/apdu.inl",
     '#include "apdu.hpp"\n#include "concentrator/iec_master/state.h"\n',
     "concentrator/codecs/iec/apdu.inl:2: concentrator/codecs/iec -> concentrator/iec_master"),
    ("circle_through_an_hpp", "concentrator/image/ring.hpp",
     '#pragma once\n#include "image.h"\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    ("circle_through_an_inl", "concentrator/image/ring.inl",
     '#include "concentrator/image/image.h"\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    ("known_circles_without_a_circle", "scripts/include-layers.txt",
     TABLE + "known-circles concentrator/image\n",
     "scripts/include-layers.txt:1: known-circles concentrator/image, which holds no circle"),
    ("test_folder_without_source_folder", "tests/concentrator/core/image_test.cpp",
     '#include "concentrator/image/image.h"\n',
     "tests/concentrator/core/image_test.cpp:1: tests/concentrator/core mirrors no source folder"),
    ("test_beside_the_wrong_source_folder", "tests/concentrator/iec_master/ft12_test.cpp",
     '#include "concentrator/codecs/iec/ft12.h"\n',
     "tests/concentrator/iec_master/ft12_test.cpp:1: belongs in tests/concentrator/codecs/iec"),
    ("include_through_a_macro_running_up", "platform/serial.cpp",
     '#define HEADER "concentrator/image/image.h"\n#include HEADER\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_through_an_angle_macro_of_an_included_header", "platform/serial.cpp",
     '#include "headers.h"\n#include IMAGE_HEADER\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_through_a_macro_naming_a_macro", "platform/serial.cpp",
     '#define HEADER CHOSEN\n#define CHOSEN "concentrator/image/image.h"\n#include HEADER\n',
     "platform/serial.cpp:3: platform -> concentrator/image"),
    ("include_through_a_macro_closing_a_circle", "concentrator/image/ring.h",
     '#pragma once\n#define BACK "image.h"\n#include BACK\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    ("include_through_a_macro_from_the_command_line", "platform/serial.cpp",
     "#include VNK_CHOSEN_HEADER\n",
     "platform/serial.cpp:1: includes through a macro that names no header the check can read (VNK_CHOSEN_HEADER)"),
    ("include_through_a_function_like_macro", "platform/serial.cpp",
     '#define HEADER(name) <concentrator/image/name.h>\n#include HEADER(image)\n',
     "platform/serial.cpp:2: includes through a macro that names no header the check can read (HEADER(image))"),
    ("include_through_an_undefined_macro", "platform/serial.cpp",
     '#define HEADER "concentrator/image/image.h"\n#undef HEADER\n#include HEADER\n',
     "platform/serial.cpp:3: includes through a macro that names no header the check can read (HEADER)"),
    # What a build may compile is read, whichever way its macros go.
    ("include_under_a_macro_condition", "platform/serial.cpp",
     '#if VNK_OLD_IMAGE\n#include "concentrator/image/image.h"\n#endif\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_under_ifdef_and_its_else", "platform/serial.cpp",
     '#ifdef VNK_OLD_IMAGE\n#else\n#include "concentrator/image/image.h"\n#endif\n',
     "platform/serial.cpp:3: platform -> concentrator/image"),
    ("include_in_the_else_of_if_0", "platform/serial.cpp",
     '#if 0\n#include "platform/clock.h"\n#else\n#include "concentrator/image/image.h"\n#endif\n',
     "platform/serial.cpp:4: platform -> concentrator/image"),
    ("include_in_an_elif_1_after_if_0", "platform/serial.cpp",
     '#if 0\n#elif 1\n#include "concentrator/image/image.h"\n#endif\n',
     "platform/serial.cpp:3: platform -> concentrator/image"),
    ("include_after_a_nested_if_0_closes", "platform/serial.cpp",
     '#ifndef GUARD\n#if 0\n#endif\n#include "concentrator/image/image.h"\n#endif\n',
     "platform/serial.cpp:4: platform -> concentrator/image"),
    ("include_after_a_comment_closes", "platform/serial.cpp",
     '/* one\n   two */\n#include "concentrator/image/image.h"\n',
     "platform/serial.cpp:3: platform -> concentrator/image"),
    ("include_after_a_block_comment_on_its_line", "platform/serial.cpp",
     '/* one\n */ #include "concentrator/image/image.h"\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_with_a_comment_before_its_name", "platform/serial.cpp",
     '#include /* the image */ "concentrator/image/image.h"\n',
     "platform/serial.cpp:1: platform -> concentrator/image"),
    ("include_continued_on_the_next_line", "platform/serial.cpp",
     '\n#include \\\n  "concentrator/image/image.h"\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_after_quotes_and_digit_separators", "platform/serial.cpp",
     "const char* s = \"/*\"; char c = '\"'; long n = 1'000; // */\n#include \"concentrator/image/image.h\"\n",
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("include_after_a_raw_string", "platform/serial.cpp",
     'const char* s = R"x(\n)" /* )x";\n#include "concentrator/image/image.h"\n',
     "platform/serial.cpp:3: platform -> concentrator/image"),
    # Every file is read, whatever its name.
    ("ipp_include_running_up", "platform/socket.ipp",
     '#include "concentrator/image/image.h"\n',
     "platform/socket.ipp:1: platform -> concentrator/image"),
    ("hh_include_running_up", "platform/socket.hh",
     '#pragma once\n#include "concentrator/image/image.h"\n',
     "platform/socket.hh:2: platform -> concentrator/image"),
    ("header_without_an_ending_running_up", "platform/socket",
     '#pragma once\n#include "concentrator/image/image.h"\n',
     "platform/socket:2: platform -> concentrator/image"),
    ("private_header_from_an_hh", "concentrator/iec_master/poll.hh",
     '#include "concentrator/image/ring.h"\n',
     "concentrator/iec_master/poll.hh:1: private to concentrator/image"),
    ("circle_through_an_ipp", "concentrator/image/ring.ipp",
     '#include "image.h"\n',
     "concentrator/image/image.h:2: units of concentrator/image include each other in a circle: image -> ring -> image"),
    # An include of a file the check does not read.
    ("include_of_a_file_outside_the_folders_of_the_table", "platform/serial.cpp",
     '#include "scripts/include-layers.txt"\n',
     "platform/serial.cpp:1: includes a file the check does not read (scripts/include-layers.txt)"),
    ("include_of_a_file_that_is_not_there", "platform/serial.cpp",
     '#include "platform/made_by_the_build.h"\n',
     "platform/serial.cpp:1: includes a file the check does not read (platform/made_by_the_build.h)"),
    ("include_of_a_file_that_is_no_text", "platform/serial.cpp",
     '#include "table.bin"\n',
     "platform/serial.cpp:1: includes a file the check does not read (table.bin)",
     {"platform/table.bin": '\0\x01#include "concentrator/image/image.h"\n'}),
    ("generated_file_that_nothing_includes", "scripts/include-layers.txt",
     TABLE + "generated platform/made_by_the_build.h\n",
     "scripts/include-layers.txt:1: generated platform/made_by_the_build.h, which no file includes"),
    # Every definition of an include's macro that may stand at it.
    ("include_through_a_macro_chosen_by_ifdef", "platform/serial.cpp",
     '#ifdef VNK_OLD_IMAGE\n#define HEADER "concentrator/image/image.h"\n#else\n#define HEADER "platform/clock.h"\n'
     '#endif\n#include HEADER\n',
     "platform/serial.cpp:6: platform -> concentrator/image"),
    ("include_through_a_macro_chosen_by_if_and_elif", "platform/serial.cpp",
     '#if VNK_OLD_IMAGE\n#define HEADER "concentrator/image/image.h"\n#elif VNK_NEW_CLOCK\n'
     '#define HEADER "platform/clock.h"\n#else\n#define HEADER "platform/clock.h"\n#endif\n#include HEADER\n',
     "platform/serial.cpp:8: platform -> concentrator/image"),
    ("include_through_a_macro_redefined_under_a_condition", "platform/serial.cpp",
     '#define HEADER "concentrator/image/image.h"\n#ifdef VNK_NEW_CLOCK\n#undef HEADER\n'
     '#define HEADER "platform/clock.h"\n#endif\n#include HEADER\n',
     "platform/serial.cpp:6: platform -> concentrator/image"),
    ("include_through_a_macro_chosen_by_ifdef_in_a_header", "platform/serial.cpp",
     '#include "choice.h"\n#include CHOSEN\n',
     "platform/serial.cpp:2: platform -> concentrator/image",
     {"platform/choice.h": '#pragma once\n#ifdef VNK_OLD_IMAGE\n#define CHOSEN <concentrator/image/image.h>\n#else\n'
                           '#define CHOSEN "platform/clock.h"\n#endif\n'}),
    ("include_through_a_header_chosen_by_ifdef", "platform/serial.cpp",
     '#ifdef VNK_OLD_IMAGE\n#include "old_choice.h"\n#else\n#include "choice.h"\n#endif\n#include CHOSEN\n',
     "platform/serial.cpp:6: platform -> concentrator/image",
     {"platform/old_choice.h": '#pragma once\n#define CHOSEN "concentrator/image/image.h"\n',
      "platform/choice.h": '#pragma once\n#define CHOSEN "platform/clock.h"\n'}),
    ("include_through_a_macro_the_build_may_set", "platform/serial.cpp",
     '#ifndef HEADER\n#define HEADER "platform/clock.h"\n#endif\n#include HEADER\n',
     "platform/serial.cpp:4: includes through a macro that names no header the check can read (HEADER)"),
    # The other spellings of an include.
    ("digraph_include_running_up", "platform/serial.cpp",
     '%:include "concentrator/image/image.h"\n',
     "platform/serial.cpp:1: platform -> concentrator/image"),
    ("digraph_include_with_spaces_running_up", "platform/serial.cpp",
     '\n  %:  include <concentrator/image/image.h>\n',
     "platform/serial.cpp:2: platform -> concentrator/image"),
    ("import_running_up", "platform/serial.cpp",
     '#import "concentrator/image/image.h"\n',
     "platform/serial.cpp:1: platform -> concentrator/image"),
]

# Includes the compiler never reads: each, planted beside the clean tree,
# leaves it clean.
UNREAD = [
    ("inside_if_0", '#if 0\n#include "concentrator/image/image.h"\n#endif\n'),
    ("inside_if_false_with_a_comment", '#if false // old\n#include "concentrator/image/image.h"\n#endif\n'),
    ("inside_if_0_in_parentheses", '#if (0)\n#include "concentrator/image/image.h"\n#endif\n'),
    ("inside_if_not_1", '#  if !1\n#include "concentrator/image/image.h"\n#endif\n'),
    ("inside_a_group_nested_in_if_0",
     '#if 0\n#ifdef X\n#else\n#include "concentrator/image/image.h"\n#endif\n#endif\n'),
    ("in_the_else_of_if_1", '#if 1\n#include "platform/clock.h"\n#else\n#include "concentrator/image/image.h"\n#endif\n'),
    ("in_an_elif_after_a_true_branch",
     '#if 1\n#elif VNK_OLD\n#include "concentrator/image/image.h"\n#endif\n'),
    ("in_an_elif_0", '#ifdef VNK_OLD\n#elif 0x0\n#include "concentrator/image/image.h"\n#endif\n'),
    ("in_a_line_comment", '// #include "concentrator/image/image.h"\n'),
    ("in_a_line_comment_continued", '// old: \\\n#include "concentrator/image/image.h"\n'),
    ("in_a_block_comment", '/*\n#include "concentrator/image/image.h"\n*/\n'),
    ("after_code_and_a_block_comment", 'int a; /* one\n */ #include "concentrator/image/image.h"\n'),
    ("in_a_define_a_comment_continues", '#define A 1 /* one\n */ #include "concentrator/image/image.h"\n'),
    ("in_a_raw_string", 'const char* s = R"(\n#include "concentrator/image/image.h"\n)";\n'),
    ("in_a_raw_string_with_a_delimiter", 'const char* s = u8R"c(\n)"\n#include "concentrator/image/image.h"\n)c";\n'),
    ("in_a_continued_string", 'const char* s = "\\\n#include \\"concentrator/image/image.h\\"";\n'),
    ("inside_a_digraph_if_0", '%:if 0\n%:include "concentrator/image/image.h"\n%:endif\n'),
    # A definition the compiler never reads, or one a later one replaces
    # for good, is no candidate.
    ("through_a_macro_whose_other_definition_is_in_an_if_0",
     '#if 0\n#define HEADER "concentrator/image/image.h"\n#else\n#define HEADER "platform/clock.h"\n#endif\n'
     "#include HEADER\n"),
    ("through_a_macro_defined_again",
     '#define HEADER "concentrator/image/image.h"\n#undef HEADER\n#define HEADER "platform/clock.h"\n#include HEADER\n'),
]


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, CLEAN)
            status, report = run(root)
            self.assertEqual(status, 0, report)
            self.assertIn("the test mirror: 0", report)

    def test_known_circle_passes(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, CLEAN)
            plant(root, {
                "scripts/include-layers.txt": TABLE + "known-circles concentrator/image\n",
                "concentrator/image/ring.cpp": '#include "concentrator/image/image.h"\n',
            })
            status, report = run(root)
            self.assertEqual(status, 0, report)

    def test_passes_what_the_compiler_does_not_read(self):
        for name, text in UNREAD:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, CLEAN)
                plant(root, {"platform/serial.cpp": text})
                status, report = run(root)
                self.assertEqual(status, 0, report)

    def test_reports_every_planted_fault(self):
        for name, path, text, expected, *beside in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, CLEAN)
                plant(root, {path: text, **(beside[0] if beside else {})})
                status, report = run(root)
                self.assertEqual(status, 1, report)
                self.assertIn(expected, report)
                self.assertIn("the test mirror: 1\n", report)


if __name__ == "__main__":
    unittest.main()
