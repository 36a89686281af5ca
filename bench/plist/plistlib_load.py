#!/usr/bin/env python3
"""Times Python's plistlib loading the binary document plist_bench decodes, for comparison.

    plistlib_load.py <plist_bench> [repetitions]

Asks the benchmark to write its document, loads it `repetitions` times (default 20) and prints
the best time and the throughput.
"""
import os
import plistlib
import subprocess
import sys
import tempfile
import time


def main():
    bench = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "document.bplist")
        subprocess.run([bench, "--write-binary=" + path], check=True)
        with open(path, "rb") as f:
            data = f.read()
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        plistlib.loads(data)
        best = min(best, time.perf_counter() - start)
    print(f"plistlib.loads: {len(data)} bytes, best {best * 1000:.2f} ms, {len(data) / best / 1e6:.1f} MB/s")


if __name__ == "__main__":
    main()
