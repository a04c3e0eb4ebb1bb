#!/usr/bin/env python3
"""Prints the lines of the tests' own output that match a pattern, from the
JUnit file a ctest run wrote (ctest --output-junit), in the order the tests
are listed there. A test's figures are thus read from the run that tested,
without running it again.

Usage: test-lines.py RESULTS.xml PATTERN
Exit status 1 when no line matches: the figures would be missing silently."""
import re
import sys
import xml.etree.ElementTree as ElementTree


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    results, pattern = sys.argv[1], re.compile(sys.argv[2])
    try:
        root = ElementTree.parse(results).getroot()
    except (OSError, ElementTree.ParseError) as e:
        sys.exit(f"test-lines: {results}: {e}")
    found = 0
    for case in root.iter("testcase"):
        for line in (case.findtext("system-out") or "").splitlines():
            if pattern.search(line):
                print(line)
                found += 1
    if not found:
        sys.exit(f"test-lines: no test in {results} printed a line matching {sys.argv[2]!r}")


if __name__ == "__main__":
    main()
