"""barwise: technical-analysis indicators computed bar by bar, over numpy and pandas.

    import barwise
    macd = barwise.run("MACD", prices)                # prices: a DataFrame of bars with a DatetimeIndex
    rsi = barwise.run("RSI", prices["close"], N=7)    # or one series of prices (a tick source)

The engine reads the arrays in C++; nothing loops over bars in Python.
"""
import functools
import json
import numbers

import numpy as np
import pandas as pd

from . import _barwise
from ._barwise import IndicatorError

__all__ = ["indicators", "describe", "run", "Instance", "IndicatorError"]

# The engine gives the dates of the periods an extent adds as OLE dates: days since 1899-12-30 00:00.
_OLE_EPOCH_NS = np.datetime64("1899-12-30T00:00:00", "ns").astype(np.int64)
_NS_PER_DAY = 86_400 * 1_000_000_000

# Keyword arguments of run() and Instance() that are settings, not parameters of the indicator.
_SETTINGS = {
    "name": "name",
    "instrument": "instrument",
    "bar_size": "bar_size",
    "tz": "zone",
    "pip_size": "pip_size",
    "precision": "precision",
    "price": "price",
    "properties": "properties",
    "session_id": "session_id",
    "timeout": "timeout",
    "trading_day_offset": "day_offset",
    "trading_week_offset": "week_offset",
}


def indicators():
    """Every indicator: a list of dicts with id, name, group, placement and source."""
    return _barwise.indicators()


def describe(id):
    """An indicator's declaration: its parameters and the series it draws with the defaults."""
    return _barwise.describe(id)


@functools.lru_cache(maxsize=None)
def _parameters(id):
    return {p["id"]: p for p in _barwise.parameters(id)}


def _parameter(id, key):
    parameters = _parameters(id)
    if key in parameters:
        return parameters[key]
    for name, p in parameters.items():
        if name.lower() == key.lower():
            return p
    known = ", ".join(parameters) or "none"
    raise ValueError(f'unknown parameter "{key}" of {id} (it takes {known})')


def _parameter_text(id, key, value):
    """The value as the engine reads it, after checking its Python type against the parameter's kind."""
    p = _parameter(id, key)
    kind = p["kind"]
    is_bool = isinstance(value, (bool, np.bool_))
    if kind == "boolean":
        if not is_bool:
            raise TypeError(f"parameter {p['id']} of {id} takes True or False, not {type(value).__name__}")
        return p["id"], "true" if value else "false"
    if kind == "integer":
        if is_bool or not isinstance(value, numbers.Integral):
            raise TypeError(f"parameter {p['id']} of {id} takes a whole number, not {type(value).__name__}")
        return p["id"], str(int(value))
    if kind == "real":
        if is_bool or not isinstance(value, numbers.Real):
            raise TypeError(f"parameter {p['id']} of {id} takes a number, not {type(value).__name__}")
        return p["id"], repr(float(value))
    if kind == "colour":
        if isinstance(value, (tuple, list)) and len(value) == 3:
            return p["id"], ",".join(str(int(c)) for c in value)
        if not isinstance(value, str):
            raise TypeError(f"parameter {p['id']} of {id} takes a colour '#rrggbb' or (r, g, b)")
        return p["id"], value
    if not isinstance(value, str):
        raise TypeError(f"parameter {p['id']} of {id} takes one of its choices as a text, not {type(value).__name__}")
    return p["id"], value


def _split(id, kwargs):
    """Parameters (as (identifier, text) pairs) and settings from the keyword arguments."""
    settings = _barwise.Settings()
    params = []
    for key, value in kwargs.items():
        if key in _SETTINGS:
            if value is None:
                continue
            if key == "properties":
                value = {str(k): str(v) for k, v in value.items()}
            elif key == "timeout" and not (isinstance(value, numbers.Real) and np.isfinite(value) and value > 0):
                raise ValueError("timeout must be a number of seconds above 0")
            setattr(settings, _SETTINGS[key], value)
        else:
            params.append(_parameter_text(id, key, value))
    return params, settings


def _wall_ns(index):
    """Nanoseconds since 1970 of a DatetimeIndex, in its wall-clock time (the engine reads them as they are)."""
    if index.tz is not None:
        index = index.tz_localize(None)
    return index.asi8


def _timestamps(ole):
    ns = np.round(np.asarray(ole) * _NS_PER_DAY / 1e6) * 1e6 + _OLE_EPOCH_NS
    return pd.DatetimeIndex(ns.astype(np.int64))


def _float_column(values, what):
    try:
        return np.ascontiguousarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"the {what} column must hold numbers") from None


def _columns(data):
    """(index, dates, open, high, low, close, volume, tz) of the data; open, high, low are None for ticks."""
    if isinstance(data, pd.DataFrame):
        names = {str(c).lower(): c for c in data.columns}
        index = data.index
        if all(k in names for k in ("open", "high", "low", "close")):
            o, h, l, c = (_float_column(data[names[k]].to_numpy(), k) for k in ("open", "high", "low", "close"))
            v = _float_column(data[names["volume"]].to_numpy(), "volume") if "volume" in names else None
        elif "close" in names or "price" in names:
            key = "close" if "close" in names else "price"
            o = h = l = v = None
            c = _float_column(data[names[key]].to_numpy(), key)
        else:
            raise ValueError("a DataFrame of prices needs open, high, low and close columns (bars) or a close or price column (ticks)")
    elif isinstance(data, pd.Series):
        index = data.index
        o = h = l = v = None
        c = _float_column(data.to_numpy(), "price")
    else:
        array = np.asarray(data)
        if array.ndim != 1:
            raise TypeError("data must be a DataFrame of bars, a Series of prices or a 1-D array of prices")
        o = h = l = v = None
        c = _float_column(array, "price")
        index = pd.RangeIndex(len(c))
    if isinstance(index, pd.DatetimeIndex):
        dates = _wall_ns(index)
        tz = str(index.tz) if index.tz is not None else None
    elif isinstance(index, pd.RangeIndex) or pd.api.types.is_integer_dtype(index):
        # Prices without dates: one second apart from 2000-01-01, as ticks.
        dates = np.datetime64("2000-01-01", "ns").astype(np.int64) + np.arange(len(c), dtype=np.int64) * 1_000_000_000
        tz = None
    else:
        raise TypeError("the data's index must be a DatetimeIndex (or none, for prices without dates)")
    return index, np.ascontiguousarray(dates), o, h, l, c, v, tz


def _session(id, data, kwargs):
    index, dates, o, h, l, c, v, tz = _columns(data)
    params, settings = _split(id, kwargs)
    if tz is not None and settings.zone is None:
        settings.zone = tz
    return index, _barwise.Session(id, dates, o, h, l, c, v, params, settings)


def _objects(session):
    """The instance's chart objects: the command's JSON without the per-period series values."""
    return json.loads(session.objects_json())


def _frame(session, index, colors):
    """Every output series on the data's index, plus the rows an extent adds; NaN where there is no value."""
    extra = session.extra_dates()
    if len(extra):
        if isinstance(index, pd.DatetimeIndex):
            added = _timestamps(extra)
            if index.tz is not None:
                added = added.tz_localize(index.tz)
            index = index.append(added)
        else:
            index = pd.RangeIndex(session.rows)
    ids = session.series_ids()
    # One block of all series, taken by pandas as it is.
    frame = pd.DataFrame(session.values().T, index=index, columns=ids, copy=False)
    if colors:
        for i, sid in reversed(list(enumerate(ids))):
            period_colors = session.colors(i)
            if period_colors is not None:
                frame.insert(i + 1, sid + ".color", period_colors)
    frame.attrs["name"] = session.name
    frame.attrs["status"] = session.status
    frame.attrs["complete"] = session.complete
    frame.attrs["objects"] = _objects(session)
    return frame


def run(id, data, *, colors=False, **kwargs):
    """Computes an indicator over the data and returns its output series as a DataFrame.

    data: a DataFrame with open, high, low, close (and optionally volume) columns and a DatetimeIndex
    (a bar source), or a Series / 1-D array of prices (a tick source). Keyword arguments are the
    indicator's parameters by identifier (any case), or settings: name, instrument, bar_size, tz,
    pip_size, precision, price, properties, session_id, timeout, trading_day_offset, trading_week_offset.
    The result has the data's index plus the periods a series reaching past the newest bar adds; its
    attrs hold the instance name, the status text, whether server data arrived (complete) and the chart
    objects (levels, groups, markers, lines...). colors=True adds an "ID.color" column per series
    with per-period colours. A stop of the indicator raises IndicatorError with its message.
    """
    index, session = _session(id, data, kwargs)
    return _frame(session, index, colors)


def _bar_fields(bar):
    """(date, open, high, low, close, volume) of a bar given as a tuple (date, o, h, l, c[, v]) or
    (date, price), or as a dict / Series with those keys."""
    if isinstance(bar, (dict, pd.Series)):
        get = {str(k).lower(): bar[k] for k in bar.keys()}
        date = get.get("date", getattr(bar, "name", None))
        if "open" in get:
            fields = [get["open"], get["high"], get["low"], get["close"], get.get("volume", 0.0)]
        else:
            price = get["close"] if "close" in get else get["price"]
            fields = [price, price, price, price, 0.0]
    else:
        date, *rest = bar
        if len(rest) == 1:
            fields = [rest[0]] * 4 + [0.0]
        elif len(rest) in (4, 5):
            fields = list(rest) + ([0.0] if len(rest) == 4 else [])
        else:
            raise TypeError("a bar is (date, open, high, low, close[, volume]) or (date, price)")
    if date is None:
        raise TypeError("a bar needs its date")
    stamp = pd.Timestamp(date)
    return stamp, int(_wall_ns(pd.DatetimeIndex([stamp]))[0]), [float(f) for f in fields]


class Instance:
    """A live indicator instance: computed over the data, then driven bar by bar.

        ind = barwise.Instance("RSI", prices, N=14)
        ind.append(("2024-03-04 10:00", 1.0851))          # a new period
        ind.update_last(("2024-03-04 10:00", 1.0856))     # the newest period changed
    Both return the newest values by series identifier, exactly as a batch run over the same bars.
    """

    def __init__(self, id, data, **kwargs):
        self._index, self._session = _session(id, data, kwargs)
        self._dated = isinstance(self._index, pd.DatetimeIndex)
        self._added = []

    def append(self, bar):
        stamp, ns, (o, h, l, c, v) = _bar_fields(bar)
        self._session.append(ns, o, h, l, c, v)
        self._added.append(stamp)
        return self._session.newest()

    def update_last(self, bar):
        _, ns, (o, h, l, c, v) = _bar_fields(bar)
        self._session.update_last(ns, o, h, l, c, v)
        return self._session.newest()

    @property
    def name(self):
        return self._session.name

    @property
    def status(self):
        return self._session.status

    def frame(self, colors=False):
        """Everything computed so far, as run() returns it."""
        index = self._index
        if self._added:
            added = pd.DatetimeIndex(self._added) if self._dated else pd.RangeIndex(len(index), len(index) + len(self._added))
            if self._dated and index.tz is not None and added.tz is None:
                added = added.tz_localize(index.tz)
            index = index.append(added)
        return _frame(self._session, index, colors)

    def __repr__(self):
        return f"<barwise.Instance {self._session.name}>"
