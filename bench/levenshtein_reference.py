#!/usr/bin/env python3
"""Times Levenshtein.ratio (python3-levenshtein, a C extension) over string pairs.

Input: a JSON file holding a list of [a, b] pairs. Output lines:
  ns_per_pair <n>       mean time of one Levenshtein.ratio call
  baseline_ns <n>       mean time of a trivial two-argument C call in the same loop
Exit code 3 when the module is not installed.
"""
import json
import operator
import sys
import time


def timed(fn, pairs, rounds):
    best = None
    for _ in range(rounds):
        start = time.perf_counter_ns()
        for a, b in pairs:
            fn(a, b)
        elapsed = time.perf_counter_ns() - start
        best = elapsed if best is None else min(best, elapsed)
    return best / len(pairs)


def main():
    if len(sys.argv) != 2:
        print("usage: levenshtein_reference.py PAIRS.json", file=sys.stderr)
        return 2
    try:
        import Levenshtein
    except ImportError:
        print("missing python3-levenshtein")
        return 3
    with open(sys.argv[1], encoding="utf-8") as f:
        pairs = [(a, b) for a, b in json.load(f)]
    if not pairs:
        print("no pairs", file=sys.stderr)
        return 2
    ratio = Levenshtein.ratio
    timed(ratio, pairs, 1)
    print("ns_per_pair %.1f" % timed(ratio, pairs, 5))
    print("baseline_ns %.1f" % timed(operator.is_, pairs, 5))
    return 0


if __name__ == "__main__":
    sys.exit(main())
