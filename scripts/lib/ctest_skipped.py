#!/usr/bin/env python3
"""Lists the tests that ctest skipped, with the reason each gave.

Usage: ctest_skipped.py JUNIT.xml...  (files written by ctest --output-junit)

One line a skipped test: "  NAME: REASON". The reason is the test's own
"SKIP: ..." line (the end-to-end scripts' skip, the lint tests), else
GoogleTest's skip message, else the last line of its output. Prints nothing
when no test was skipped; a file that is missing or does not parse is named
on standard error, without failing the run.
"""
import re
import sys
import xml.etree.ElementTree as ET

SKIP_LINE = re.compile(r"SKIP: (.*)")
GTEST_SKIP = re.compile(r"^\S*:\d+: Skipped\s*$")


def reason_of(output, message):
    lines = [line.rstrip() for line in output.splitlines() if line.strip()]
    for line in lines:
        found = SKIP_LINE.search(line)
        if found:
            return found.group(1)
    for i, line in enumerate(lines):
        if GTEST_SKIP.match(line) and i + 1 < len(lines):
            return lines[i + 1].strip()
    return lines[-1].strip() if lines else message or "(no output)"


def skipped_tests(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None and case.get("status") != "notrun":
            continue
        out = case.find("system-out")
        message = skipped.get("message") if skipped is not None else None
        yield case.get("name"), reason_of(out.text if out is not None and out.text else "", message)


def main(paths):
    if not paths or paths[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if paths else 2
    seen = []
    for path in paths:
        try:
            seen.extend(skipped_tests(path))
        except (OSError, ET.ParseError) as error:
            print(f"ctest_skipped: {path}: {error}", file=sys.stderr)
    for name, reason in seen:
        print(f"  {name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
