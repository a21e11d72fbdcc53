#!/usr/bin/env python3
"""The loader's times as ratios to the floors it is measured against."""
import json
import sys

runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print("loader ratios (lower is better; 1.00 is the floor):")
for loader, floor in [("BM_LoadFile/lines16k", "BM_MinimalLoop/lines16k"),
                      ("BM_LoadFile/lines16k", "BM_PlainRead/lines16k"),
                      ("BM_LoadFile/nocr100m", "BM_PlainRead/nocr100m")]:
    if loader in runs and floor in runs:
        print(f"  {loader} / {floor}: {runs[loader] / runs[floor]:.2f}")
