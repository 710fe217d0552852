#!/usr/bin/env python3
"""Prints the kernel benchmark's JSON output (repetitions with aggregates) as one table: the
median GB/s of the cleaner per text and vector level, and its ratio to memcpy of the same
buffer in the same run."""
import json
import sys


def main():
    data = json.load(open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin)
    median = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].replace("/real_time", "")
        median[name] = b["bytes_per_second"] / 1e9
    order = ["dense", "realistic", "tidy", "short_lines", "long_runs", "realistic_crlf", "utf16le_realistic"]
    texts = sorted((n.split("/", 1)[1] for n in median if n.startswith("memcpy/")),
                   key=lambda t: order.index(t) if t in order else len(order))
    levels = [l for l in ("portable", "avx2", "avx512") if any(n.endswith("/" + l) for n in median)]
    print("| text | memcpy GB/s | " + " | ".join(f"{l} GB/s (x memcpy)" for l in levels) + " |")
    print("|---|---|" + "---|" * len(levels))
    for t in texts:
        copy = median[f"memcpy/{t}"]
        cells = []
        for l in levels:
            v = median.get(f"clean/{t}/{l}")
            cells.append("skipped" if v is None else f"{v:.2f} ({v / copy:.2f})")
        print(f"| {t} | {copy:.2f} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
