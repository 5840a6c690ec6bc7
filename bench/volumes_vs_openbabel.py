#!/usr/bin/python3
"""Cube reading beside Open Babel: writes one cube file (N points a side, default 80), runs
bench_volumes on it (BM_ReadCube) and times Open Babel's cube reader on the same file in the same
run (best of five). Usage: volumes_vs_openbabel.py BUILD_DIR [N]"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

from openbabel import openbabel as ob


def make(path, n):
    with open(path, "w") as f:
        f.write("bench grid\nwater\n%5d%12.6f%12.6f%12.6f\n" % (-3, -5, -5, -5))
        for k in range(3):
            step = [0.0, 0.0, 0.0]
            step[k] = 0.125
            f.write("%5d%12.6f%12.6f%12.6f\n" % (n, *step))
        f.write("    8    8.000000    0.000000    0.000000    0.221665\n")
        f.write("    1    1.000000    0.000000    1.430901   -0.886659\n")
        f.write("    1    1.000000    0.000000   -1.430901   -0.886659\n")
        f.write("%5d%5d\n" % (1, 1))
        for x in range(n):
            for y in range(n):
                run = ["%13.5E" % math.exp(-0.01 * ((x - n // 2) ** 2 + (y - n // 3) ** 2 + z)) for z in range(n)]
                for i in range(0, n, 6):
                    f.write("".join(run[i:i + 6]) + "\n")


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 80
    fd, path = tempfile.mkstemp(suffix=".cub")
    os.close(fd)
    try:
        make(path, n)
        env = dict(os.environ, KVOR_BENCH_CUBE=path)
        out = subprocess.run([os.path.join(build, "bench", "bench_volumes"), "--benchmark_filter=BM_ReadCube",
                              "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True).stdout
        ours = [b for b in json.loads(out)["benchmarks"] if b["name"] == "BM_ReadCube"][0]
        conv = ob.OBConversion()
        conv.SetInFormat("cube")
        best = float("inf")
        for _ in range(5):
            mol = ob.OBMol()
            t = time.perf_counter()
            conv.ReadFile(mol, path)
            best = min(best, time.perf_counter() - t)
        print("cube %d^3 values: ours %.1f ms (BM_ReadCube), Open Babel %.1f ms" % (n, ours["real_time"], best * 1000))
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
