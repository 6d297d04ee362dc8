"""Many instruments at once: one indicator over every instrument of a Dask DataFrame.

    import dask.dataframe as dd, barwise.dask
    frame = dd.read_parquet("bars/")                       # columns instrument, open, high, low, close, volume
    result = barwise.dask.run("RSI", frame, by="instrument", N=14)
    result.compute()                                       # or on a cluster: distributed.Client(...) first

Dask groups the rows of each instrument into one partition and a worker runs the engine over each
group, oldest bar first; it runs wherever Dask runs (threads, processes, a distributed.Client).
"""
import numpy as np
import pandas as pd

import barwise

__all__ = ["run", "run_group"]


def run_group(group, id, by, colors=False, **kwargs):
    """The indicator over one instrument's rows (a pandas DataFrame with a DatetimeIndex or a date column):
    its output series on the rows' dates, with the instrument in the `by` column."""
    key = group[by].iloc[0]
    prices = group.drop(columns=[by])
    if not isinstance(prices.index, pd.DatetimeIndex):
        if "date" not in prices.columns:
            raise ValueError("the rows need a DatetimeIndex or a date column")
        prices = prices.set_index("date")
    prices = prices.sort_index()
    kwargs.setdefault("instrument", str(key))
    kwargs.setdefault("name", str(key))
    result = barwise.run(id, prices, colors=colors, **kwargs)
    result.attrs = {}  # per-instrument names and objects do not survive concatenation
    result.insert(0, by, key)
    return result


def _meta(frame, id, by, colors, kwargs):
    """An empty frame of the result's columns and types, from the series the indicator creates."""
    params, _ = barwise._split(id, {k: v for k, v in kwargs.items() if k not in barwise._SETTINGS})
    columns = {by: pd.Series(dtype=frame[by].dtype)}
    for series in barwise._barwise.series(id, params):
        columns[series["id"]] = pd.Series(dtype=np.float64)
        if colors and series["colors"]:
            columns[series["id"] + ".color"] = pd.Series(dtype=object)
    index = frame.index._meta if isinstance(frame.index._meta, pd.DatetimeIndex) else pd.DatetimeIndex([])
    return pd.DataFrame(columns, index=index[:0])


def run(id, frame, by="instrument", colors=False, **kwargs):
    """The indicator over each instrument of a Dask DataFrame; returns a Dask DataFrame of the output series
    indexed by date, with the instrument in the `by` column. Keyword arguments as barwise.run()."""
    meta = _meta(frame, id, by, colors, kwargs)
    return frame.groupby(by, group_keys=False).apply(run_group, id, by, colors=colors, meta=meta, **kwargs)
