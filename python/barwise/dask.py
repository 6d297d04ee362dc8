"""Many instruments at once: one indicator over every instrument of a Dask DataFrame.

    import dask.dataframe as dd, barwise.dask
    frame = dd.read_csv("bars/*.csv", blocksize=None, parse_dates=["date"])   # a file per instrument
    result = barwise.dask.run("RSI", frame, by="instrument", N=14)
    result.compute()                                       # or on a cluster: distributed.Client(...) first

Each instrument's rows are run through the engine by one task, oldest bar first (its rows sorted by
date). Where each partition already holds whole instruments (a frame indexed by the instrument with
known divisions, a file per instrument, or partitioned=True) every partition is computed where it
lies; otherwise Dask first gathers each instrument's rows into one partition (a shuffle).
"""
import dask
import numpy as np
import pandas as pd

import barwise

__all__ = ["run", "run_group"]


def _keys(frame, by):
    """The instrument of each row: the `by` column, else an index of that name."""
    return frame[by] if by in frame.columns else frame.index.to_series(index=frame.index)


# The columns barwise.run reads, which an instrument column must not be taken for.
_READ_COLUMNS = {"open", "high", "low", "close", "price", "volume", *barwise._DATE_COLUMNS}


def _dated(prices):
    """The rows indexed by their dates, oldest first; rows of one date keep their order (and are refused)."""
    if not isinstance(prices.index, pd.DatetimeIndex):
        names = {str(c).lower(): c for c in prices.columns}
        column = next((names[k] for k in barwise._DATE_COLUMNS if k in names), None)
        if column is None:
            raise ValueError("the rows need their dates: a DatetimeIndex, or a date, datetime, timestamp or time column")
        prices = prices.set_index(column)
        if not isinstance(prices.index, pd.DatetimeIndex):
            dates, tz = barwise._date_column(prices.index.to_series(), column)
            index = pd.DatetimeIndex(dates.view("datetime64[ns]"), name=column)
            prices.index = index.tz_localize(tz) if tz else index
    if not prices.index.is_monotonic_increasing:
        prices = prices.sort_index(kind="stable")
    return prices


def run_group(group, id, by, colors=False, **kwargs):
    """The indicator over one instrument's rows (a pandas DataFrame with a DatetimeIndex or a date column,
    in any order): its output on the rows' dates, oldest first, with the instrument in the `by` column."""
    keys = _keys(group, by)
    key = keys.iloc[0]
    if by not in group.columns:
        prices = group.reset_index(drop=True)
    elif str(by).lower() in _READ_COLUMNS:
        prices = group.drop(columns=[by])
    else:
        prices = group  # barwise.run reads only the columns it knows
    prices = _dated(prices)
    kwargs.setdefault("instrument", str(key))
    kwargs.setdefault("name", str(key))
    try:
        result = barwise.run(id, prices, colors=colors, **kwargs)
    except (ValueError, TypeError, barwise.IndicatorError) as error:
        raise type(error)(f"{by} {key}: {error}") from error
    result.attrs = {}  # per-instrument names do not survive concatenation
    result.insert(0, by, key)
    return result


def _refuse_missing(missing, by):
    if missing:
        raise ValueError(f"{missing} rows have no {by} (NaN in the {by} column): drop them or give them one")


def _run_partition(part, id, by, colors, meta, kwargs):
    """Every instrument of a partition that holds its instruments whole."""
    keys = _keys(part, by)
    _refuse_missing(int(keys.isna().sum()), by)
    if not len(part):
        return meta
    values = keys.to_numpy()
    if (values == values[0]).all():  # a partition of one instrument, as a file per instrument is
        return _as_meta(run_group(part, id, by, colors, **kwargs), meta)
    results = [run_group(group, id, by, colors, **kwargs) for _, group in part.groupby(values, sort=False)]
    return _as_meta(pd.concat(results), meta)


def _as_meta(result, meta):
    # The columns over every instrument are those of the sample: a chart line that one
    # instrument's data does not draw is an empty column there.
    return result if list(result.columns) == list(meta.columns) else result.reindex(columns=meta.columns)


def _meta(frame, id, by, colors, kwargs):
    """An empty frame of the result's columns and types, from what the indicator gives over the sample."""
    _, _, params = barwise._settings(kwargs)
    (_, texts), = barwise._specs(id, params)
    key_dtype = frame[by].dtype if by in frame.columns else frame.index.dtype
    columns = {by: pd.Series(dtype=key_dtype)}
    for name, kind in barwise._barwise.layout(id, texts, colors):
        columns[name] = pd.Series(dtype=np.float64 if kind == "number" else object)
    names = {str(c).lower(): c for c in frame.columns}
    date = next((names[k] for k in barwise._DATE_COLUMNS if k in names), None)
    if date is not None and pd.api.types.is_datetime64_any_dtype(frame[date].dtype):
        index = pd.DatetimeIndex([], dtype=frame[date].dtype, name=date)
    elif isinstance(frame.index._meta, pd.DatetimeIndex):
        index = frame.index._meta[:0]
    else:
        index = pd.DatetimeIndex([], name=date)
    return pd.DataFrame(columns, index=index)


def _partitions_of_keys(frame, by):
    """(rows without a key, whether each key lies in one partition), from one pass over the keys."""
    def summary(keys):
        return int(keys.isna().sum()), keys.dropna().unique()

    keys = frame[by] if by in frame.columns else frame.index
    summaries = dask.compute(*[dask.delayed(summary)(part) for part in keys.to_delayed()])
    missing = sum(s[0] for s in summaries)
    seen = set()
    whole = True
    for _, unique in summaries:
        if seen.intersection(unique):
            whole = False
        seen.update(unique)
    return missing, whole


def run(id, frame, by="instrument", colors=False, partitioned=None, **kwargs):
    """The indicator over each instrument of a Dask DataFrame; returns a Dask DataFrame of its output
    indexed by date, with the instrument in the `by` column (or index). Keyword arguments as barwise.run().

    partitioned: None finds out whether each partition holds whole instruments (from the frame's
    divisions when it is indexed by `by`, else by one pass over the `by` column) and shuffles only when
    they do not; True says they do (a file per instrument, say), and skips that pass; False always shuffles.
    Rows without an instrument (NaN) are refused with their count.
    """
    if by not in frame.columns and frame.index.name != by:
        raise ValueError(f"no column {by} (the frame has {', '.join(map(str, frame.columns))})")
    meta = _meta(frame, id, by, colors, kwargs)
    indexed = by not in frame.columns
    if partitioned is None:
        if indexed and frame.known_divisions:
            partitioned = True
        else:
            missing, partitioned = _partitions_of_keys(frame, by)
            _refuse_missing(missing, by)
    elif partitioned is False:
        missing, _ = _partitions_of_keys(frame, by)
        _refuse_missing(missing, by)
    if partitioned:
        return frame.map_partitions(_run_partition, id, by, colors, meta, kwargs, meta=meta, align_dataframes=False)
    if indexed:
        frame = frame.reset_index()
    return frame.groupby(by, group_keys=False).apply(run_group, id, by, colors=colors, meta=meta, **kwargs)
