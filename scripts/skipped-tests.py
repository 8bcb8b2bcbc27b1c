#!/usr/bin/env python3
"""Names every skipped test of a ctest JUnit report, with the reason its output gave."""
import sys
import xml.etree.ElementTree as ET


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"skipped tests: no report ({e})")
        return 0
    skipped = []
    for tc in root.iter("testcase"):
        if tc.get("status") == "notrun" or tc.find("skipped") is not None:
            out = tc.findtext("system-out") or ""
            reason = next((line.strip() for line in out.splitlines()
                           if "Skipped" in line or "skip" in line.lower()), "no reason printed")
            skipped.append((tc.get("name"), reason))
    for name, reason in skipped:
        print(f"skipped: {name}: {reason}")
    print(f"{len(skipped)} test(s) skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
