"""barwise: technical-analysis indicators computed bar by bar, over numpy and pandas.

    import barwise
    macd = barwise.run("MACD", prices)                # prices: a DataFrame of bars, dated by its index or a date column
    rsi = barwise.run("RSI", prices["close"], N=7)    # or one series of prices (a tick source)
    both = barwise.run(["MVA", ("MVA", {"N": 50})], prices)   # one frame: columns MVA_7, MVA_50
    barwise.chart("ICH", prices)                      # the command's chart page, inline in a notebook

The engine reads the arrays in C++; nothing loops over bars in Python.
"""
import concurrent.futures
import datetime
import html
import json
import numbers
import os

import numpy as np
import pandas as pd

from . import _barwise
from ._barwise import IndicatorError

__all__ = ["indicators", "describe", "run", "chart", "Instance", "Chart", "IndicatorError", "ServerDataWarning"]


class ServerDataWarning(UserWarning):
    """The server data a live instance waits for did not come (an unreachable server, a time-out)."""


# Keyword arguments that are settings, not parameters of the indicator: of the source, then of the host.
_SOURCE_SETTINGS = {"name": "name", "instrument": "instrument", "bar_size": "bar_size", "pip_size": "pip_size",
                    "precision": "precision", "gaps": "skip_gaps"}
_HOST_SETTINGS = {"tz": "zone", "price": "price", "properties": "properties", "session_id": "session_id",
                  "timeout": "timeout", "trading_day_offset": "day_offset", "trading_week_offset": "week_offset"}
_SETTINGS = {**_SOURCE_SETTINGS, **_HOST_SETTINGS}

# Column names of the dates of a frame, as the command's CSV reader takes them.
_DATE_COLUMNS = ("date", "datetime", "timestamp", "time")
_NS_EPOCH = datetime.datetime(1970, 1, 1)
_MICROSECOND = datetime.timedelta(microseconds=1)


def indicators():
    """Every indicator: a list of dicts with id, name, group, placement and source."""
    return _barwise.indicators()


def describe(id):
    """An indicator's declaration: its parameters and the series it draws with the defaults."""
    return _barwise.describe(id)


_parameter_lists = {}


def _parameter(id, key):
    parameters = _parameter_lists.get(id)
    if parameters is None:
        parameters = _parameter_lists[id] = {p["id"]: p for p in _barwise.parameters(id)}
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


def _whole(key, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{key} takes a whole number, not {type(value).__name__}")
    return int(value)


def _settings(kwargs):
    """The source and host settings among the keyword arguments, and the rest (the parameters)."""
    source, host, params = _barwise.SourceSettings(), _barwise.HostSettings(), {}
    for key, value in kwargs.items():
        if key not in _SETTINGS:
            params[key] = value
            continue
        if value is None:
            continue
        if key == "properties":
            value = {str(k): str(v) for k, v in value.items()}
        elif key == "timeout" and not (isinstance(value, numbers.Real) and np.isfinite(value) and value > 0):
            raise ValueError(f"timeout must be a number of seconds above 0, not {value!r}")
        elif key == "gaps":
            if value not in ("raise", "skip"):
                raise ValueError(f'gaps must be "raise" (a missing price after the first is an error) or "skip", not {value!r}')
            value = value == "skip"
        elif key in ("precision", "trading_day_offset", "trading_week_offset"):
            value = _whole(key, value)
        elif key == "pip_size":
            if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
                raise TypeError(f"pip_size takes a number, not {type(value).__name__}")
            value = float(value)
        setattr(source if key in _SOURCE_SETTINGS else host, _SETTINGS[key], value)
    return source, host, params


def _specs(id, params):
    """(identifier, [(parameter, text)]) of each indicator asked for: one by its identifier with the
    keyword parameters, or several, each an identifier or an (identifier, {parameters}) pair."""
    if isinstance(id, str):
        return [(id, [_parameter_text(id, k, v) for k, v in params.items()])]
    if params:
        raise TypeError("with several indicators, give each its parameters beside it: "
                        f"[(\"MVA\", {{\"N\": 20}}), ...], not {', '.join(params)}=")
    specs = []
    for spec in id:
        if isinstance(spec, str):
            specs.append((spec, []))
        elif isinstance(spec, (tuple, list)) and len(spec) == 2 and isinstance(spec[0], str) and isinstance(spec[1], dict):
            specs.append((spec[0], [_parameter_text(spec[0], k, v) for k, v in spec[1].items()]))
        else:
            raise TypeError(f"an indicator is its identifier or an (identifier, {{parameters}}) pair, not {spec!r}")
    if not specs:
        raise ValueError("no indicator given")
    return specs


def _wall_ns(values, tz):
    """Nanoseconds since 1970 of datetimes, in their wall-clock time (the engine reads them as they are)."""
    if tz is not None:
        values = values.tz_localize(None)
    return np.ascontiguousarray(np.asarray(values, dtype="datetime64[ns]").view(np.int64))


def _date_column(column, name):
    """(nanoseconds, zone) of a column of dates: datetimes, or texts read as the command reads them."""
    if pd.api.types.is_datetime64_any_dtype(column.dtype):
        tz = getattr(column.dtype, "tz", None)
        values = pd.DatetimeIndex(column)
        return _wall_ns(values, tz), str(tz) if tz is not None else None
    if column.dtype == object or pd.api.types.is_string_dtype(column.dtype):
        kind = pd.api.types.infer_dtype(column, skipna=True)
        if kind == "string":
            return _barwise.dates_from_text([None if v is None or v is pd.NA else v for v in column.tolist()]), None
        if kind in ("datetime", "datetime64", "date"):
            return _date_column(pd.Series(pd.to_datetime(column.to_numpy())), name)
    raise TypeError(f"the {name} column must hold dates (datetimes or texts such as 2024-03-01 13:05), not {column.dtype}")


def _float_column(column, name):
    """The column as contiguous doubles, NaN where it has no value; refuses anything but numbers."""
    dtype = column.dtype
    if dtype == np.float64:
        return np.ascontiguousarray(column.to_numpy())
    if pd.api.types.is_bool_dtype(dtype) or not (pd.api.types.is_numeric_dtype(dtype) or dtype == object):
        raise TypeError(f"the {name} column must hold numbers, not {dtype}")
    if dtype == object:
        kind = pd.api.types.infer_dtype(column, skipna=True)
        if kind not in ("floating", "integer", "mixed-integer-float", "decimal", "empty"):
            raise TypeError(f"the {name} column must hold numbers, not {kind} values")
    return np.ascontiguousarray(column.to_numpy(dtype=np.float64, na_value=np.nan))


def _frame_dates(frame):
    """(nanoseconds, zone) of a frame's rows: its DatetimeIndex, else its date column."""
    if isinstance(frame.index, pd.DatetimeIndex):
        tz = frame.index.tz
        return _wall_ns(frame.index, tz), str(tz) if tz is not None else None
    names = {str(c).lower(): c for c in frame.columns}
    for key in _DATE_COLUMNS:
        if key in names:
            return _date_column(frame[names[key]], names[key])
    raise ValueError("the rows need their dates: a DatetimeIndex, or a date, datetime, timestamp or time column")


def _undated(n):
    # Prices without dates are read period by period; the engine still needs
    # increasing dates, which nothing shows: one second apart.
    return np.datetime64("2000-01-01", "ns").astype(np.int64) + np.arange(n, dtype=np.int64) * 1_000_000_000


def _columns(data):
    """(index, dates, open, high, low, close, volume, zone) of the data; open, high, low are None for ticks."""
    if isinstance(data, pd.DataFrame):
        names = {str(c).lower(): c for c in data.columns}
        if all(k in names for k in ("open", "high", "low", "close")):
            o, h, l, c = (_float_column(data[names[k]], k) for k in ("open", "high", "low", "close"))
            v = _float_column(data[names["volume"]], "volume") if "volume" in names else None
        elif "close" in names or "price" in names:
            key = "close" if "close" in names else "price"
            o = h = l = v = None
            c = _float_column(data[names[key]], key)
        else:
            raise ValueError("a DataFrame of prices needs open, high, low and close columns (bars) or a close or price column (ticks)")
        dates, tz = _frame_dates(data)
        return data.index, dates, o, h, l, c, v, tz
    if isinstance(data, pd.Series):
        c = _float_column(data, "price")
        if isinstance(data.index, pd.DatetimeIndex):
            dates, tz = _frame_dates(data.to_frame())
        else:
            dates, tz = _undated(len(c)), None
        return data.index, dates, None, None, None, c, None, tz
    array = np.asarray(data)
    if array.ndim != 1:
        raise TypeError("data must be a DataFrame of bars, a Series of prices or a 1-D array of prices")
    c = _float_column(pd.Series(array), "price")
    return pd.RangeIndex(len(c)), _undated(len(c)), None, None, None, c, None, None


def _prices(data, source):
    index, dates, o, h, l, c, v, tz = _columns(data)
    return index, _barwise.Prices(dates, o, h, l, c, v, source), tz


def _extended(index, added, tz):
    """The data's index and the rows past it: appended live, or added by an extent."""
    if not len(added):
        return index
    if isinstance(index, pd.DatetimeIndex):
        more = pd.DatetimeIndex(added)
        if index.tz is not None:
            more = more.tz_localize(index.tz, ambiguous=False, nonexistent="shift_forward")
        return index.append(more)
    if isinstance(index, pd.RangeIndex):
        return pd.RangeIndex(index.start, index.start + index.step * (len(index) + len(added)), index.step)
    return index.append(pd.Index(pd.DatetimeIndex(added)))


def _text_column(rows, at, texts):
    """A column of texts at the rows given, None at the others."""
    column = np.empty(rows, dtype=object)  # every element None
    column[at] = texts
    return column


def _named(column, id, prefix):
    """A column's name under a prefix: the series named after its indicator is the prefix itself."""
    if column == id:
        return prefix
    if column.startswith(id + "."):
        return prefix + column[len(id):]
    return f"{prefix}_{column}"


def _frame_columns(session, id, rows, colors, prefix, take):
    """The instance's columns in their order, (name, numbers or texts), each `rows` long."""
    return _ordered_columns(*session.columns(colors, take, rows), rows, session, id, prefix)


def _ordered_columns(names, numbers, texts, rows, session, id, prefix):
    """The columns of numbers with those of texts put in at their places, named under the prefix."""
    columns = []
    pending = iter(zip(names, numbers))
    for position, name, at, values in texts:
        while len(columns) < position:
            columns.append(next(pending))
        columns.append((name, _text_column(rows, at, values)))
    columns.extend(pending)
    if prefix:
        stem = session.prefix if prefix is True else str(prefix)
        columns = [(_named(name, id, stem), values) for name, values in columns]
    return columns


def _rows_index(index, rows, dates, tz):
    """The index of some rows of a result (rows in order): the data's own where they are its rows, then
    the rows past it as _extended gives them."""
    inside = rows < len(index)
    if isinstance(index, pd.DatetimeIndex) and index.tz is None:
        # One array of dates, the data's own and those past it: a live bar costs no index of its own.
        ns = np.where(inside, index.asi8[np.minimum(rows, len(index) - 1)], dates)
        return pd.DatetimeIndex(ns.view("datetime64[ns]"))
    own = index[rows[inside]]
    if inside.all():
        return own
    if isinstance(index, pd.RangeIndex):
        return own.append(pd.Index(index.start + index.step * rows[~inside]))
    more = pd.DatetimeIndex(dates[~inside])
    if isinstance(index, pd.DatetimeIndex):
        if index.tz is not None:
            more = more.tz_localize(index.tz, ambiguous=False, nonexistent="shift_forward")
        return own.append(more)
    return own.append(pd.Index(more))


def _frame_of(columns, index):
    """A frame of the columns as they lie, none copied (pandas keeps a block per column); a column of
    texts given its type is not scanned for dates, as insert would at every row."""
    names = [name for name, _ in columns]
    if len(set(names)) < len(names):
        clash = next(name for name in names if names.count(name) > 1)
        raise ValueError(f"two columns are named {clash}: ask for each indicator once, or with prefix=True")
    return pd.DataFrame({name: pd.Series(values, index=index, dtype=object, copy=False) if values.dtype == object
                         else values for name, values in columns}, index=index, copy=False)


def _frame(session, id, index, colors, prefix, tz, take=False):
    """Every column of the instance on the data's index, plus the rows past it; NaN where there is no value.
    With take, the instance's series become the frame's columns uncopied, and the instance is spent."""
    index = _extended(index, session.added_dates(), tz)
    frame = _frame_of(_frame_columns(session, id, len(index), colors, prefix, take), index)
    frame.attrs["name"] = session.name
    frame.attrs["status"] = session.status
    frame.attrs["complete"] = session.complete
    return frame


def _compute(specs, prices, host):
    """The sessions, on threads when there are several (the engine releases the GIL as it computes)."""
    if len(specs) == 1:
        id, params = specs[0]
        return [_barwise.Session(id, prices, params, host)]
    workers = min(len(specs), os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda spec: _barwise.Session(spec[0], prices, spec[1], host), specs))


def run(id, data, *, colors=False, prefix=None, **kwargs):
    """Computes indicators over the data and returns their output as a DataFrame.

    id: an indicator's identifier (any case), or a list of several, each an identifier or an
    (identifier, {parameters}) pair: one frame of all their columns.
    data: a DataFrame of bars (open, high, low, close and optionally volume columns, any case) dated by
    its DatetimeIndex or else by a date, datetime, timestamp or time column; or a DataFrame with a close
    or price column, a Series or a 1-D array of prices (a tick source; a Series or array without a
    DatetimeIndex is read period by period). Leading rows without a price are left out; a price missing
    further on is an error naming the row, unless gaps="skip" leaves such rows out. Either way the
    result has one row per row of the data (NaN where a row was left out), then the rows a series
    reaching past the newest bar adds.
    Keyword arguments are the indicator's parameters by identifier (any case), or settings: name,
    instrument, bar_size, tz, pip_size, precision, price, gaps, properties, session_id, timeout,
    trading_day_offset, trading_week_offset.
    Columns: each output series by its identifier ("ID.color" after it with colors=True, "ID.peak" for
    its bookmarked periods, ZIGZAG's turning points); each text marker output's prices by its label
    ("LABEL.text" after it where the markers are texts); the level of each chart line over the periods
    its dates span (PIVOT's levels in "TODAY" mode). prefix=True names them after the indicator and its
    calculation parameters (MVA_20, BB_20_2_TL), as several indicators are by default; a text in its
    place names them after that text. attrs holds the instance name, the status text and whether server
    data arrived (complete); the chart objects come from barwise.Instance(...).objects().
    A stop of the indicator raises IndicatorError with its message, and so does server data that did not
    come (an unreachable server, a time-out), with the frame computed in its .frame.
    """
    source, host, params = _settings(kwargs)
    specs = _specs(id, params)
    several = len(specs) > 1
    if prefix is None:
        prefix = several
    elif several and not isinstance(prefix, bool):
        raise TypeError("several indicators take prefix=True or False; a text names the columns of one")
    index, prices, tz = _prices(data, source)
    sessions = _compute(specs, prices, host)
    if several:
        # The rows run to the longest instance's; the others' are the same rows, fewer past the newest bar.
        longest = max(sessions, key=lambda s: s.rows)
        index = _extended(index, longest.added_dates(), tz)
        columns = [c for s, (id, _) in zip(sessions, specs) for c in _frame_columns(s, id, len(index), colors, prefix, True)]
        result = _frame_of(columns, index)
        result.attrs = {"name": "; ".join(s.name for s in sessions),
                        "status": "; ".join(s.status for s in sessions if s.status),
                        "complete": all(s.complete for s in sessions)}
    else:
        result = _frame(sessions[0], specs[0][0], index, colors, prefix, tz, take=True)
    for session in sessions:
        if session.problem is not None:
            error = IndicatorError(f"{session.name}: {session.problem}")
            error.frame = result
            raise error
    return result


def _ns(date, tz):
    """A bar's date as nanoseconds since 1970 in the wall-clock time of the instance's zone."""
    kind = type(date)
    if kind is str:
        return _barwise.date_ns(date)  # read as the command reads a date
    if kind is np.datetime64:
        return int(date.astype("datetime64[ns]").astype(np.int64))
    if isinstance(date, pd.Timestamp):
        if date.tzinfo is None:
            return date.value
        if tz is not None:
            date = date.tz_convert(tz)
        return date.value + date.utcoffset() // _MICROSECOND * 1000
    if isinstance(date, datetime.datetime):
        if date.tzinfo is not None:
            if tz is not None:
                date = pd.Timestamp(date).tz_convert(tz)
            date = date.replace(tzinfo=None)
        return (date - _NS_EPOCH) // _MICROSECOND * 1000
    if isinstance(date, datetime.date):
        return (datetime.datetime(date.year, date.month, date.day) - _NS_EPOCH) // _MICROSECOND * 1000
    raise TypeError(f"a bar's date is a datetime, a Timestamp, a numpy datetime64 or a text, not {kind.__name__}")


def _bar_fields(bar, tz):
    """(date, open, high, low, close, volume) of a bar given as a tuple (date, o, h, l, c[, v]) or
    (date, price), or as a dict / Series with those keys."""
    if isinstance(bar, (tuple, list)):
        n = len(bar)
        if n == 6:
            date, o, h, l, c, v = bar
        elif n == 5:
            date, o, h, l, c = bar
            v = 0.0
        elif n == 2:
            date, c = bar
            o = h = l = c
            v = 0.0
        else:
            raise TypeError("a bar is (date, open, high, low, close[, volume]) or (date, price)")
        return _ns(date, tz), o, h, l, c, v
    if isinstance(bar, (dict, pd.Series)):
        get = {str(k).lower(): bar[k] for k in bar.keys()}
        date = get.get("date", getattr(bar, "name", None))
        if date is None:
            raise TypeError("a bar needs its date")
        if "open" in get:
            return _ns(date, tz), get["open"], get["high"], get["low"], get["close"], get.get("volume", 0.0)
        price = get["close"] if "close" in get else get["price"]
        return _ns(date, tz), price, price, price, price, 0.0
    raise TypeError("a bar is (date, open, high, low, close[, volume]) or (date, price), or a dict of those")


class Chart:
    """The page barwise chart draws: inline in a notebook, or saved as a file that opens offline."""

    def __init__(self, page, title):
        self.page = page
        self.title = title

    def _repr_html_(self):
        # The page is a document of its own: in a sandboxed frame its script runs apart from the notebook's.
        return (f'<iframe title="{html.escape(self.title)}" srcdoc="{html.escape(self.page, quote=True)}" '
                'sandbox="allow-scripts" style="width: 100%; height: 560px; border: 0"></iframe>')

    def save(self, path):
        """Writes the page to the path (a str or os.PathLike) and returns the path."""
        with open(path, "w", encoding="utf-8") as out:
            out.write(self.page)
        return path

    def __repr__(self):
        return f"<barwise.Chart {self.title}>"


class Instance:
    """An indicator instance: computed over the data, then driven bar by bar.

        ind = barwise.Instance("RSI", prices, N=14)
        ind.append(("2024-03-04 10:00", 1.0851))          # a new period
        ind.update_last(("2024-03-04 10:00", 1.0856))     # the newest period changed
    Both return the newest values by series identifier, exactly as a batch run over the same bars.
    frame() gives everything computed so far as run() does, objects() the chart objects and chart() the
    page. Server data that does not come warns (ServerDataWarning) rather than raises: a live instance
    keeps running, and complete says whether the data came.
    """

    def __init__(self, id, data, **kwargs):
        source, host, params = _settings(kwargs)
        (self._id, params), = _specs(id, params)
        self._index, prices, self._tz = _prices(data, source)
        self._session = _barwise.Session(self._id, prices, params, host)
        self._warn()

    def _warn(self):
        if self._session.problem is not None:
            import warnings

            warnings.warn(f"{self._session.name}: {self._session.problem}", ServerDataWarning, stacklevel=3)

    def changed(self, colors=False, prefix=False):
        """The rows that changed since the last look (at the start: since the instance was computed), as a
        DataFrame of those rows alone, with the columns of frame(): the periods the engine wrote (the newest
        bar, and earlier ones a module redrew, such as a zigzag leg or a fractal confirmed two bars back),
        new rows, and the rows past the newest bar whose dates a new bar moved. Its cost follows the change,
        not the length of the history."""
        rows, dates, names, numbers, texts = self._session.changed(colors)
        columns = _ordered_columns(names, numbers, texts, len(rows), self._session, self._id, prefix)
        return _frame_of(columns, _rows_index(self._index, rows, dates, self._tz))

    def newest(self):
        """The newest period's values, by series identifier."""
        return self._session.newest()

    def append(self, bar, changed=True):
        """Appends a new period; returns the rows that changed (see changed()), or None with changed=False
        (the changes are then told by the next changed())."""
        self._session.append(*_bar_fields(bar, self._tz))
        return self.changed() if changed else None

    def update_last(self, bar, changed=True):
        """Changes the newest period in place (its date stays); returns the rows that changed, as append."""
        self._session.update_last(*_bar_fields(bar, self._tz))
        return self.changed() if changed else None

    @property
    def name(self):
        return self._session.name

    @property
    def status(self):
        return self._session.status

    @property
    def complete(self):
        return self._session.complete

    def frame(self, colors=False, prefix=False):
        """Everything computed so far, as run() returns it."""
        return _frame(self._session, self._id, self._index, colors, prefix, self._tz)

    def objects(self):
        """The chart objects as the command's JSON has them (levels, candle and channel groups, markers,
        bookmarks, chart lines and labels...), without the per-period values; built when asked."""
        return json.loads(self._session.objects_json())

    def chart(self):
        """The page of barwise chart for this instance, as it stands."""
        return Chart(self._session.chart_page(), self._session.name)

    def __repr__(self):
        return f"<barwise.Instance {self._session.name}>"


def chart(id, data, **kwargs):
    """The chart page of barwise chart: the indicator over the data, its keyword arguments as run()'s.
    In a notebook it draws inline; .save(path) writes the page."""
    return Instance(id, data, **kwargs).chart()
