#!/usr/bin/python3
"""scripts/lib/ctest_skipped.py on the JUnit file of a real ctest run: a
small CMake project whose tests pass, fail, skip by status 77 with a
"SKIP:" line, skip by a GoogleTest-style message, and skip without output;
each skipped test is listed once with its own reason, the others not."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "scripts", "lib", "ctest_skipped.py")

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.20)
    project(skips NONE)
    enable_testing()
    add_test(NAME passes COMMAND sh -c "echo SKIP: not a skip, it passed")
    add_test(NAME fails COMMAND sh -c "echo broken; exit 1")
    add_test(NAME e2e_style COMMAND sh -c "echo '[x] starting'; echo '[x] SKIP: needs root'; echo '[x] logs kept'; exit 77")
    add_test(NAME gtest_style COMMAND sh -c "echo '[ RUN      ] A.b'; echo 'a.cpp:51: Skipped'; echo 'no camera here'; echo '[  SKIPPED ] A.b (0 ms)'")
    add_test(NAME silent COMMAND sh -c "exit 77")
    set_tests_properties(e2e_style silent PROPERTIES SKIP_RETURN_CODE 77)
    set_tests_properties(gtest_style PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
    """)


class SkippedFromARealRun(unittest.TestCase):
    def test_each_skip_with_its_reason(self):
        with tempfile.TemporaryDirectory() as work:
            source, build = os.path.join(work, "src"), os.path.join(work, "build")
            os.mkdir(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write(PROJECT)
            subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
            junit = os.path.join(work, "results.xml")
            run = subprocess.run(["ctest", "--test-dir", build, "--output-junit", junit],
                                 capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0, "the failing test fails the run")
            listed = subprocess.run([sys.executable, SCRIPT, junit, os.path.join(work, "missing.xml")],
                                    capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0)
        self.assertEqual(listed.stdout.splitlines(), [
            "  e2e_style: needs root",
            "  gtest_style: no camera here",
            "  silent: SKIP_RETURN_CODE=77",
        ])
        self.assertIn("missing.xml", listed.stderr)

    def test_no_skips_no_output(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as f:
            f.write('<testsuite><testcase name="a" status="run"><system-out>SKIP: x</system-out></testcase></testsuite>')
            f.flush()
            listed = subprocess.run([sys.executable, SCRIPT, f.name], capture_output=True, text=True)
        self.assertEqual((listed.returncode, listed.stdout, listed.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
