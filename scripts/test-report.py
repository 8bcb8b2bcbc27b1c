#!/usr/bin/env python3
"""Reports on a ctest JUnit report: every skipped test with the reason its output gave, and the
slowest tests with their times (test-report.py REPORT [--slowest N], default 10)."""
import argparse
import sys
import xml.etree.ElementTree as ET


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("report")
    ap.add_argument("--slowest", type=int, default=10)
    args = ap.parse_args()
    try:
        root = ET.parse(args.report).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"skipped tests: no report ({e})")
        return 0
    skipped = []
    times = []
    for tc in root.iter("testcase"):
        if tc.get("status") == "notrun" or tc.find("skipped") is not None:
            out = tc.findtext("system-out") or ""
            reason = next((line.strip() for line in out.splitlines()
                           if "Skipped" in line or "skip" in line.lower()), "no reason printed")
            skipped.append((tc.get("name"), reason))
        try:
            times.append((float(tc.get("time") or 0), tc.get("name")))
        except ValueError:
            pass
    for name, reason in skipped:
        print(f"skipped: {name}: {reason}")
    print(f"{len(skipped)} test(s) skipped")
    if args.slowest > 0 and times:
        times.sort(reverse=True)
        total = sum(t for t, _ in times)
        print(f"the {min(args.slowest, len(times))} slowest of {len(times)} tests "
              f"({total:.1f} s in all, before parallel runs):")
        for t, name in times[:args.slowest]:
            print(f"  {t:7.1f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
