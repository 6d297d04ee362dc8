"""barwise.dask: many instruments over a cluster of worker processes equal the one-machine result."""
import dask.dataframe as dd
import pandas as pd
import pytest

import barwise.dask
from conftest import random_bars

distributed = pytest.importorskip("distributed")


def instruments(n):
    frames = []
    for i in range(n):
        frame = random_bars(150 + 7 * i, seed=100 + i)
        frame.insert(0, "instrument", f"I{i:02d}")
        frames.append(frame)
    return pd.concat(frames)


def one_machine(id, frame, **kwargs):
    parts = [barwise.dask.run_group(group, id, "instrument", **kwargs) for _, group in frame.groupby("instrument")]
    return pd.concat(parts)


def ordered(frame):
    return frame.reset_index().sort_values(["instrument", "date"]).reset_index(drop=True)


def test_a_local_cluster_of_two_processes_equals_one_machine():
    frame = instruments(20)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster):
            result = barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=4), by="instrument").compute()
    expected = one_machine("MACD", frame)
    assert sorted(result["instrument"].unique()) == [f"I{i:02d}" for i in range(20)]
    pd.testing.assert_frame_equal(ordered(result), ordered(expected), check_exact=True)


def test_parameters_and_the_result_columns():
    frame = instruments(3)
    lazy = barwise.dask.run("RSI", dd.from_pandas(frame, npartitions=2), N=7)
    assert list(lazy.columns) == ["instrument", "RSI"]
    computed = lazy.compute(scheduler="sync")
    expected = one_machine("RSI", frame, N=7)
    pd.testing.assert_frame_equal(ordered(computed), ordered(expected), check_exact=True)
