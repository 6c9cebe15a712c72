#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target: for each of its routine
selectors, a few deterministic pseudo-random inputs of different lengths.

The targets read integers from the end of their input (FuzzedDataProvider),
so the last byte of a seed selects the routine it exercises.

Usage: seeds.py TARGET ROUTINES   (writes tests/fuzz/corpus/TARGET/)
"""
import os
import random
import sys

target, routines = sys.argv[1], int(sys.argv[2])
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", target)
os.makedirs(out, exist_ok=True)
rng = random.Random(target)
for selector in range(routines):
    for length in (16, 96, 400, 1500):
        body = bytes(rng.randrange(256) for _ in range(length - 1)) + bytes([selector])
        with open(os.path.join(out, "seed-%02d-%04d" % (selector, length)), "wb") as f:
            f.write(body)
