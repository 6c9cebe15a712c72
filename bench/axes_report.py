#!/usr/bin/env python3
"""The README table of bench_axes: medians of one EM iteration (ms) and,
in parentheses, each principal-axes model's ratio to vev in the same run.

    python3 bench/axes_report.py bench/results/axes_em1.json
"""
import json
import os
import sys

runs = json.load(open(sys.argv[1]))
median = {}
for b in runs["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    parts = b["run_name"].split("/")
    median[(parts[2], int(parts[4].split(":")[1]), parts[0])] = b["real_time"]
context = runs["context"]
print(f"BLAS {os.path.realpath(context.get('blas'))}, "
      f"LAPACK {os.path.realpath(context.get('lapack'))}, one thread; "
      f"load average at the start {context.get('load_avg')}")
print("| clusters | p | `mevev_` | `mevvv_` | `meeve_` | `mevee_` | `mevve_` | `meevv_` |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for layout in ("separated", "overlapping"):
    for p in (2, 5, 10, 20):
        vev = median[(layout, p, "mevev_")]
        cells = [layout, str(p), f"{vev:.1f}", f"{median[(layout, p, 'mevvv_')]:.1f}"]
        for routine in ("meeve_", "mevee_", "mevve_", "meevv_"):
            t = median[(layout, p, routine)]
            cells.append(f"{t:.1f} ({t / vev:.2f})")
        print("| " + " | ".join(cells) + " |")
