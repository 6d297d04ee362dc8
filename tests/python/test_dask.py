"""barwise.dask: many instruments, shuffled or where they lie, equal the one-machine result."""
import dask
import dask.dataframe as dd
import numpy as np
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


def shuffles(result):
    """Whether the graph moves rows between partitions."""
    return any("shuffle" in name or name.startswith(("set_index", "repartition")) for name in result.dask.layers)


def test_a_local_cluster_of_two_processes_equals_one_machine():
    frame = instruments(20)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster):
            lazy = barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=4), by="instrument")
            assert shuffles(lazy)  # each partition holds rows of a few hours of every instrument
            result = lazy.compute()
            where_they_lie = barwise.dask.run("MACD", dd.from_pandas(frame.reset_index().set_index("instrument"), npartitions=4))
            assert not shuffles(where_they_lie)
            unshuffled = where_they_lie.compute()
    expected = one_machine("MACD", frame)
    assert sorted(result["instrument"].unique()) == [f"I{i:02d}" for i in range(20)]
    pd.testing.assert_frame_equal(ordered(result), ordered(expected), check_exact=True)
    pd.testing.assert_frame_equal(ordered(unshuffled), ordered(expected), check_exact=True)


@pytest.mark.parametrize(
    "how",
    ["a file per instrument", "sorted by instrument", "indexed by instrument", "partitioned=True", "partitioned=False"],
)
def test_with_and_without_a_shuffle(how):
    frame = instruments(20)
    partitioned = None
    if how == "a file per instrument":
        lazy = dd.from_delayed([dask.delayed(group) for _, group in frame.groupby("instrument")], meta=frame.iloc[:0])
    elif how == "sorted by instrument":
        # Partitions of several whole instruments each: one pass over the instruments tells.
        lazy = dd.from_delayed([dask.delayed(g) for _, g in frame.groupby(frame["instrument"] < "I07")],
                               meta=frame.iloc[:0])
    elif how == "indexed by instrument":
        lazy = dd.from_pandas(frame.reset_index().set_index("instrument"), npartitions=5)
    else:
        partitioned = how.endswith("True")
        lazy = dd.from_delayed([dask.delayed(group) for _, group in frame.groupby("instrument")], meta=frame.iloc[:0])
    result = barwise.dask.run("RSI", lazy, N=7, partitioned=partitioned)
    assert shuffles(result) == (how == "partitioned=False"), how
    computed = result.compute(scheduler="sync")
    pd.testing.assert_frame_equal(ordered(computed), ordered(one_machine("RSI", frame, N=7)), check_exact=True)


def test_parameters_and_the_result_columns():
    frame = instruments(3)
    lazy = barwise.dask.run("RSI", dd.from_pandas(frame, npartitions=2), N=7)
    assert list(lazy.columns) == ["instrument", "RSI"]
    computed = lazy.compute(scheduler="sync")
    expected = one_machine("RSI", frame, N=7)
    pd.testing.assert_frame_equal(ordered(computed), ordered(expected), check_exact=True)
    # Markers, turning points and chart lines are columns as in barwise.run, the same for every instrument.
    for id in ("FRACTAL", "ZIGZAG", "PIVOT"):
        lazy = barwise.dask.run(id, dd.from_pandas(frame, npartitions=2))
        computed = lazy.compute(scheduler="sync")
        assert list(computed.columns) == list(lazy.columns) == ["instrument", *barwise.run(id, frame.iloc[:150]).columns]


def test_an_instruments_rows_in_any_order_give_the_run_over_them_sorted():
    frame = instruments(3)
    shuffled = frame.sample(frac=1, random_state=3)
    assert not shuffled.index.is_monotonic_increasing
    result = barwise.dask.run("MACD", dd.from_pandas(shuffled.reset_index(), npartitions=3, sort=False))
    pd.testing.assert_frame_equal(ordered(result.compute(scheduler="sync")), ordered(one_machine("MACD", frame)),
                                  check_exact=True)


def test_rows_without_an_instrument_are_refused_with_their_count():
    frame = instruments(4)
    frame.loc[frame.index[::7], "instrument"] = np.nan
    missing = int(frame["instrument"].isna().sum())
    with pytest.raises(ValueError, match=f"^{missing} rows have no instrument"):
        barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=3))
    with pytest.raises(ValueError, match="rows have no instrument"):
        barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=3), partitioned=True).compute(scheduler="sync")


def test_a_missing_instrument_column_is_named():
    frame = instruments(2).drop(columns="instrument")
    with pytest.raises(ValueError, match="^no column instrument"):
        barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=2))
    with pytest.raises(ValueError, match="^no column symbol"):
        barwise.dask.run("MACD", dd.from_pandas(instruments(2), npartitions=2), by="symbol")


def test_an_instruments_error_names_it():
    frame = instruments(3)
    frame.loc[(frame["instrument"] == "I01").to_numpy() & (np.arange(len(frame)) % 50 == 10), "high"] = 0.5
    with pytest.raises(ValueError, match=r"^instrument I01: row 10 .*high 0.5 is below low"):
        barwise.dask.run("MACD", dd.from_pandas(frame, npartitions=2)).compute(scheduler="sync")
