#!/usr/bin/env python3
"""The Python face against the compiled core: barwise.run over 1,000,000 bars, Instance.append per bar,
and a 200-instrument job on Dask.

- run: the C++ figure is the compiled core alone over the same arrays (the bars read into the engine's
  price data, the instance created and fully recalculated); barwise.run adds what Python does around
  it: taking the DataFrame's columns and index as arrays, and building the result DataFrame of every
  column. Both are timed within each of ROUNDS rounds (default 15), the overhead the median of their
  ratio, so that a busy machine disturbs both alike.
- append: Instance.append of a (Timestamp, open, high, low, close, volume) tuple, per bar, over 10,000
  new bars after 10,000 (the best of ROUNDS passes): returning the DataFrame of the rows that changed,
  and with changed=False (the rows asked for once at the end, with changed()).
- dask: MACD over 200 instruments of 20,000 hourly bars, the bars made where their partition is
  computed (as a file per instrument is read there), a partition of one instrument and of ten: a plain
  loop over the instruments with barwise.run, then barwise.dask.run on a local cluster of 1 and 4 worker
  processes, computed into one pandas frame, and persisted on the workers (the cluster's start not
  counted; the best of 3). --no-dask leaves it out.

    PYTHONPATH=build/python python3 bench/python_run.py [ROUNDS] [--no-dask]
"""
import statistics
import sys
import time

import numpy as np
import pandas as pd

import barwise
from barwise import _barwise


def bars(n, seed=1, start="2000-01-03"):
    rng = np.random.default_rng(seed)
    close = 1.1 + np.cumsum(rng.normal(0, 0.001, n))
    open_ = np.concatenate([[1.1], close[:-1]])
    high = np.maximum(open_, close) + rng.uniform(0, 0.001, n)
    low = np.minimum(open_, close) - rng.uniform(0, 0.001, n)
    index = pd.date_range(start, periods=n, freq="H", name="date")
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close,
                         "volume": rng.integers(100, 5000, n).astype(float)}, index=index)


def timed(job):
    start = time.perf_counter()
    job()
    return time.perf_counter() - start


def run_overhead(rounds):
    """barwise.run's steps, timed within each round: what Python adds (the frame's columns and index taken
    as arrays, the result frame built) beside the compiled core's work in the same round, so that a
    machine others use too disturbs both alike; medians over the rounds, and barwise.run whole (the best)."""
    frame = bars(1_000_000)
    print(f"{'indicator':<10} {'C++ core ms':>12} {'Python adds ms':>15} {'overhead':>9} {'barwise.run ms':>15}")
    for id in ("MVA", "MACD", "FRACTAL", "ICH"):
        core, added, whole = [], [], []
        for _ in range(rounds):
            t0 = time.perf_counter()
            index, dates, o, h, l, c, v, tz = barwise._columns(frame)
            t1 = time.perf_counter()
            session = _barwise.Session(id, _barwise.Prices(dates, o, h, l, c, v, _barwise.SourceSettings()), [],
                                       _barwise.HostSettings())
            t2 = time.perf_counter()
            barwise._frame(session, id, index, False, False, tz, take=True)
            t3 = time.perf_counter()
            core.append(t2 - t1)
            added.append((t1 - t0) + (t3 - t2))
            whole.append(timed(lambda: barwise.run(id, frame)))
        share = statistics.median(a / c for a, c in zip(added, core))
        print(f"{id:<10} {statistics.median(core) * 1e3:>12.1f} {statistics.median(added) * 1e3:>15.2f} "
              f"{100 * share:>8.1f}% {min(whole) * 1e3:>15.1f}")


def append_per_bar(rounds):
    frame = bars(20_000)
    head, tail = frame.iloc[:10_000], frame.iloc[10_000:]
    new = [(date, *row) for date, row in zip(tail.index, tail.itertuples(index=False, name=None))]
    print(f"{'indicator':<10} {'append µs/bar':>15} {'changed=False':>15}")
    for id in ("MVA", "RSI", "MACD"):
        best = {True: float("inf"), False: float("inf")}
        for _ in range(rounds):
            for changed in (True, False):
                live = barwise.Instance(id, head)
                taken = timed(lambda: ([live.append(bar, changed=changed) for bar in new], live.changed()))
                best[changed] = min(best[changed], taken / len(new))
        print(f"{id:<10} {best[True] * 1e6:>15.2f} {best[False] * 1e6:>15.2f}")


INSTRUMENTS, BARS_EACH = 200, 20_000


def instrument(i):
    frame = bars(BARS_EACH, seed=100 + i)
    frame.insert(0, "instrument", f"I{i:03d}")
    return frame


def instruments(first, count, round_):
    """The bars of `count` instruments from `first`, made where their partition is computed; the
    round only makes each round's tasks new to the cluster."""
    return pd.concat([instrument(i) for i in range(first, first + count)])


def dask_job(rounds=3):
    import dask
    import dask.dataframe as dd
    import distributed

    import barwise.dask

    loop = min(timed(lambda: [barwise.run("MACD", instrument(i)) for i in range(INSTRUMENTS)]) for _ in range(rounds))
    print(f"serial loop of barwise.run over {INSTRUMENTS} instruments x {BARS_EACH} bars: {loop:.2f} s")
    meta = instrument(0).iloc[:0]
    for workers in (1, 4):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, distributed.Client(cluster):
            for each in (1, 10):
                def result(round_):
                    parts = [dask.delayed(instruments)(i, each, round_) for i in range(0, INSTRUMENTS, each)]
                    return barwise.dask.run("MACD", dd.from_delayed(parts, meta=meta, verify_meta=False),
                                            partitioned=True)

                result(-1).compute()  # the workers import barwise once
                gathered = min(timed(result(r).compute) for r in range(rounds))
                kept = min(timed(lambda: distributed.wait(result(rounds + r).persist())) for r in range(rounds))
                print(f"barwise.dask.run on {workers} worker(s), {each} instrument(s) a partition: {gathered:.2f} s "
                      f"into one frame ({gathered / loop:.2f} x the loop), {kept:.2f} s kept on the workers "
                      f"({kept / loop:.2f} x)")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = int(args[0]) if args else 15
    run_overhead(rounds)
    append_per_bar(rounds)
    if "--no-dask" not in sys.argv:
        dask_job()


if __name__ == "__main__":
    main()
