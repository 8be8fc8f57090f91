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
}

# One planted fault per row: the file, its text, and what the report names.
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

    def test_reports_every_planted_fault(self):
        for name, path, text, expected in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, CLEAN)
                plant(root, {path: text})
                status, report = run(root)
                self.assertEqual(status, 1, report)
                self.assertIn(expected, report)
                self.assertIn("the test mirror: 1\n", report)


if __name__ == "__main__":
    unittest.main()
