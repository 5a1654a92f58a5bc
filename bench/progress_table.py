#!/usr/bin/env python3
"""Prints the Progress tab's benchmark as a table beside its goals.

Usage: progress_table.py BENCH_JSON BENCH_LOG

BENCH_JSON is vitest's --outputJson of web/src/features/progress/progress.bench.ts;
BENCH_LOG its console output, which names the size of the seeded "habits.logs".
Exits 0 when everything was measured (goals met or not), 2 when a figure is missing.
"""
import json
import re
import sys

NAMES = {
    "model": "tab model from the documents, five years",
    "tick": "tab model after one more tick, five years",
    "schema": "schema read of the documents, five years",
    "one": "fixed-window views, one year",
    "five": "fixed-window views, five years",
}


def medians(path):
    with open(path, encoding="utf-8") as stream:
        data = json.load(stream)
    found = {}
    for file in data.get("files", []):
        for group in file.get("groups", []):
            for benchmark in group.get("benchmarks", []):
                found[benchmark["name"]] = benchmark["median"]
    return found


def main():
    found = medians(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8", errors="replace") as stream:
        log = stream.read()
    missing = [name for name in NAMES.values() if name not in found]
    if missing:
        print("bench: the progress bench did not measure: " + ", ".join(missing), file=sys.stderr)
        return 2
    ms = {key: found[name] for key, name in NAMES.items()}
    rows = [
        (NAMES["model"], f"{ms['model']:.2f} ms", f"<= schema read ({ms['schema']:.2f} ms)", ms["model"] <= ms["schema"]),
        (NAMES["tick"], f"{ms['tick']:.2f} ms", f"<= schema read ({ms['schema']:.2f} ms)", ms["tick"] <= ms["schema"]),
        (NAMES["schema"], f"{ms['schema']:.2f} ms", "", None),
        (NAMES["one"], f"{ms['one']:.3f} ms", "", None),
        (NAMES["five"], f"{ms['five']:.3f} ms", f"<= 1.5 x one year ({ms['five'] / ms['one']:.2f} x)", ms["five"] <= 1.5 * ms["one"]),
    ]
    print()
    print("Progress tab, five years of seeded history (medians)")
    width = max(len(row[0]) for row in rows)
    for name, value, goal, ok in rows:
        mark = "" if ok is None else ("  ok" if ok else "  MISSED")
        print(f"  {name:<{width}}  {value:>10}  {goal}{mark}")
    size = re.search(r"habits\.logs (\d+) logs, (\d+) bytes", log)
    if size:
        print(f"  habits.logs: {size.group(1)} logs, {int(size.group(2)) / 1024:.0f} KiB stored")
    return 0


if __name__ == "__main__":
    sys.exit(main())
