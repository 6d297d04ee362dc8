#!/usr/bin/env python3
"""barwise.run over 1,000,000 bars against the same job done in C++.

The C++ figure is the compiled core alone over the same arrays: the bars fed into the
engine's price store, the instance created and fully recalculated. barwise.run adds what
Python does around it: reading the DataFrame's columns and index as arrays and building the
result DataFrame. Medians of ROUNDS interleaved rounds (default 9).

    PYTHONPATH=build/python python3 bench/python_run.py [ROUNDS]
"""
import statistics
import sys
import time

import numpy as np
import pandas as pd

import barwise
from barwise import _barwise


def bars(n, seed=1):
    rng = np.random.default_rng(seed)
    close = 1.1 + np.cumsum(rng.normal(0, 0.001, n))
    open_ = np.concatenate([[1.1], close[:-1]])
    high = np.maximum(open_, close) + rng.uniform(0, 0.001, n)
    low = np.minimum(open_, close) - rng.uniform(0, 0.001, n)
    index = pd.date_range("2000-01-03", periods=n, freq="H", name="date")
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close,
                         "volume": rng.integers(100, 5000, n).astype(float)}, index=index)


def timed(job):
    start = time.perf_counter()
    job()
    return time.perf_counter() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    frame = bars(1_000_000)
    index, dates, o, h, l, c, v, _ = barwise._columns(frame)
    print(f"{'indicator':<10} {'barwise.run ms':>15} {'C++ ms':>8} {'overhead':>9}")
    for id in ("MVA", "MACD"):
        # Interleaved rounds, so that both see the same machine; medians.
        python, core = [], []
        for _ in range(rounds):
            python.append(timed(lambda: barwise.run(id, frame)))
            core.append(timed(lambda: _barwise.Session(id, dates, o, h, l, c, v, [], _barwise.Settings())))
        p, c_ = statistics.median(python), statistics.median(core)
        print(f"{id:<10} {p * 1e3:>15.1f} {c_ * 1e3:>8.1f} {100 * (p / c_ - 1):>8.1f}%")

if __name__ == "__main__":
    main()
