"""barwise.run against the command over the same file, and its errors."""
import json
import socket

import numpy as np
import pandas as pd
import pytest

import barwise
from conftest import command, command_failure, command_text, random_bars

# One of each family; the command's CSV holds the shortest text that reads back
# as the same double, so the values must be equal to the bit.
CASES = [
    ("MVA", {"N": 20}),
    ("EMA", {}),
    ("LWMA", {"N": 9}),
    ("KAMA", {}),
    ("MACD", {}),
    ("RSI", {"N": 7}),
    ("BB", {}),
    ("DNC", {}),
    ("STOCHASTIC", {}),
    ("CCI", {}),
    ("DMI", {}),
    ("ADX", {}),
    ("AROON", {}),
    ("ASI", {}),
    ("SAR", {}),
    ("ICH", {}),          # series reaching past the newest bar
    ("ALLIGATOR", {}),
    ("AO", {}),
    ("CHO", {}),
    ("ZIGZAG", {}),       # and its turning points (out.peak), which the command's CSV has not
    ("EWN", {}),          # state kept below the first period, not shown
    ("FRACTAL", {"ShowPrice": True}),  # marker outputs; the glyphs' codes are no column of text
    ("PIVOT", {"ShowMode": "HIST", "CalcMode": "Woodie"}),  # levels found by the bars' dates
]


def cli_args(params):
    return [a for k, v in params.items() for a in ("--param", f"{k}={str(v).lower() if isinstance(v, bool) else v}")]


@pytest.mark.parametrize("id,params", CASES, ids=[c[0] for c in CASES])
def test_values_equal_the_commands(id, params, bars, bars_file):
    expected = command("run", id, "--data", str(bars_file), *cli_args(params))
    result = barwise.run(id, bars, name="walk", **params)
    glyph_texts = {"Up.text", "Dn.text"} if id == "FRACTAL" else set()
    shared = [c for c in expected.columns[1:] if c not in glyph_texts]
    assert [c for c in result.columns if not c.endswith(".peak")] == shared
    assert len(result) == len(expected)
    for column in shared:
        got = result[column]
        if column.endswith(".text"):  # the texts exactly in the JSON's test below; the CSV reads them as numbers
            assert list(got.fillna("").str.strip()) == list(expected[column].fillna("").astype(str)), column
        else:
            np.testing.assert_array_equal(got.to_numpy(), expected[column].to_numpy(), err_msg=column)
    assert (result.index == pd.to_datetime(expected["date"])).all()


def document(bars_file, id, params):
    return json.loads(command_text("run", id, "--data", str(bars_file), "--format", "json", *cli_args(params)))


def at_periods(n, pairs):
    """A column of n NaN with the (period, value) pairs in it."""
    column = np.full(n, np.nan)
    for period, value in pairs:
        column[period] = value
    return column


def test_marker_columns_hold_the_markers_of_the_json(bars, bars_file):
    doc = document(bars_file, "FRACTAL", {"ShowPrice": True})
    result = barwise.run("FRACTAL", bars, ShowPrice=True)
    assert [m["label"] for m in doc["marker_outputs"]] == ["Up", "Dn", "UpL", "DnL"]
    for m in doc["marker_outputs"]:
        assert m["markers"], m["label"]
        np.testing.assert_array_equal(result[m["label"]].to_numpy(),
                                      at_periods(len(bars), [(k["period"], k["price"]) for k in m["markers"]]))
        if m["font"] == "Wingdings":
            assert m["label"] + ".text" not in result.columns  # a glyph's code, not a text
        else:
            texts = [None] * len(bars)
            for k in m["markers"]:
                texts[k["period"]] = k["text"]
            assert list(result[m["label"] + ".text"]) == texts


def test_turning_points_are_the_bookmarked_periods(bars, bars_file):
    series, = document(bars_file, "ZIGZAG", {})["series"]
    result = barwise.run("ZIGZAG", bars)
    assert len(series["bookmarks"]) > 5
    np.testing.assert_array_equal(result["out.peak"].to_numpy(),
                                  at_periods(len(bars), [(p, series["values"][p]) for p in series["bookmarks"]]))


@pytest.mark.parametrize("params", [{}, {"CalcMode": "Floor", "LabelLoc": "B"}, {"ShowMode": "HIST", "ShowMP": True}],
                         ids=["today", "today-floor", "history-and-mid-pivots"])
def test_pivot_levels_are_columns_in_every_mode(bars, bars_file, params):
    doc = document(bars_file, "PIVOT", params)
    result = barwise.run("PIVOT", bars, **params)
    dates = pd.to_datetime(pd.Series(doc["dates"]))
    series = {s["id"]: s for s in doc["series"]}
    for s in doc["series"]:
        np.testing.assert_array_equal(result[s["id"]].to_numpy(),
                                      np.array([np.nan if v is None else v for v in s["values"]]), err_msg=s["id"])
    lines = {l["text"].split("(")[0]: l for l in doc["chart_lines"]}
    assert lines, "today's levels are drawn as chart lines"
    for name, line in lines.items():
        if name in series:
            continue  # the same level as the series, drawn once more for the newest bar
        today = (dates >= pd.Timestamp(line["start_date"])) & (dates < pd.Timestamp(line["end_date"]))
        assert today.sum() > 0 and not today.all()
        np.testing.assert_array_equal(result[name].to_numpy(), np.where(today, line["start_price"], np.nan), err_msg=name)
    assert sorted(result.columns) == sorted(set(series) | set(lines))
    if params.get("CalcMode") == "Floor":
        assert "S4" not in result.columns and "R4" not in result.columns  # levels of 0 are not drawn


def test_series_show_nothing_below_their_first_period(bars):
    # EW and EWN keep state in their series below the first period; none of it is a value.
    for id in ("EW", "EWN", "MVA"):
        result = barwise.run(id, bars)
        for s in barwise.describe(id)["series"]:
            first = s["first_period"]
            assert first > 0
            assert result[s["id"]].iloc[:first].isna().all(), id
            assert result[s["id"]].iloc[first:len(bars)].notna().all(), id
        live = barwise.Instance(id, bars.iloc[:first - 3])
        for date, bar in bars.iloc[first - 3:first].iterrows():
            # Neither the rows that changed nor the newest values show the state kept below the first period.
            assert live.append((date, *bar)).loc[date].isna().all(), id
            assert all(np.isnan(v) for v in live.newest().values()), id
        assert live.append((bars.index[first], *bars.iloc[first])).loc[bars.index[first]].notna().all(), id
        assert not any(np.isnan(v) for v in live.newest().values()), id


@pytest.mark.parametrize(
    "id,params,columns",
    [
        ("MVA", {"N": 20}, ["MVA_20"]),
        ("MVA", {}, ["MVA_7"]),
        ("BB", {}, ["BB_20_2_TL", "BB_20_2_BL", "BB_20_2_AL"]),
        ("BB", {"Dev": 2.5}, ["BB_20_2.5_TL", "BB_20_2.5_BL", "BB_20_2.5_AL"]),
        ("MACD", {"SN": 5}, ["MACD_5_26_9", "MACD_5_26_9_SIGNAL", "MACD_5_26_9_HISTOGRAM"]),
        ("STOCHASTIC", {}, ["STOCHASTIC_5_3_3_MVA_MVA_K", "STOCHASTIC_5_3_3_MVA_MVA_D"]),
        ("ZIGZAG", {}, ["ZIGZAG_12_5_3_out", "ZIGZAG_12_5_3_out.peak"]),
        ("FRACTAL", {}, ["FRACTAL_Up", "FRACTAL_Dn", "FRACTAL_UpL", "FRACTAL_UpL.text", "FRACTAL_DnL", "FRACTAL_DnL.text"]),
        ("PIVOT", {"CalcMode": "Camarilla"}, ["PIVOT_D1_Camarilla_" + level for level in
                                              ("S1", "S2", "S3", "S4", "R1", "R2", "R3", "R4", "P")]),
    ],
)
def test_prefixed_names(bars, id, params, columns):
    result = barwise.run(id, bars, prefix=True, **params)
    assert list(result.columns) == columns
    plain = barwise.run(id, bars, **params)
    np.testing.assert_array_equal(result.iloc[:, 0].to_numpy(), plain.iloc[:, 0].to_numpy())


def test_a_prefix_of_ones_own_and_colours(bars):
    assert list(barwise.run("MACD", bars, prefix="fast").columns) == ["fast", "fast_SIGNAL", "fast_HISTOGRAM"]
    assert list(barwise.run("OBOS", bars, prefix=True, colors=True).columns)[:2] == ["OBOS_9_open", "OBOS_9_open.color"]


def test_several_indicators_in_one_frame(bars):
    result = barwise.run(["MVA", ("MVA", {"N": 20}), ("ICH", {"X": 7})], bars)
    ich = barwise.run("ICH", bars, X=7, prefix=True)
    assert list(result.columns) == ["MVA_7", "MVA_20"] + list(ich.columns)
    # The rows run to the longest series: ICH's reach past the newest bar.
    assert result.index.equals(ich.index) and len(result) > len(bars)
    pd.testing.assert_frame_equal(result[ich.columns], ich, check_exact=True, check_freq=False)
    mva = barwise.run("MVA", bars, N=20)["MVA"]
    np.testing.assert_array_equal(result["MVA_20"].to_numpy()[:len(bars)], mva.to_numpy())
    assert result["MVA_20"].iloc[len(bars):].isna().all()
    # Two runs of other parameters join.
    joined = barwise.run("RSI", bars, prefix=True).join(barwise.run("RSI", bars, N=7, prefix=True))
    assert list(joined.columns) == ["RSI_14", "RSI_7"]
    assert result.attrs["complete"] and "MVA(X.close,20)" in result.attrs["name"]
    with pytest.raises(ValueError, match="MVA_7"):
        barwise.run(["MVA", "MVA"], bars)
    with pytest.raises(TypeError, match="beside it"):
        barwise.run(["MVA", "RSI"], bars, N=3)
    with pytest.raises(TypeError, match="identifier"):
        barwise.run(["MVA", ("RSI", 3)], bars)


def test_attrs_hold_small_scalars_and_the_objects_come_when_asked(bars, bars_file):
    for id in ("ICH", "FRACTAL", "RSI"):
        assert set(barwise.run(id, bars).attrs) == {"name", "status", "complete"}
    doc = document(bars_file, "RSI", {})
    objects = barwise.Instance("RSI", bars, name="walk").objects()
    assert objects["series"][0]["levels"] == doc["series"][0]["levels"]
    assert [l["value"] for l in objects["series"][0]["levels"]] == [0, 30, 50, 70, 100]
    assert "values" not in objects["series"][0] and objects["name"] == doc["name"]
    fractal = barwise.Instance("FRACTAL", bars).objects()
    assert fractal["marker_outputs"] == document(bars_file, "FRACTAL", {})["marker_outputs"]


def test_colors_and_name_as_the_command_shows_them(bars, bars_file):
    expected = command("run", "OBOS", "--data", str(bars_file), "--colors")
    result = barwise.run("OBOS", bars, name="walk", colors=True)
    color_columns = [c for c in expected.columns if c.endswith(".color")]
    assert color_columns and color_columns == [c for c in result.columns if c.endswith(".color")]
    for column in color_columns:
        got = result[column].where(result[column].notna(), "")
        assert list(got) == list(expected[column].fillna(""))
    assert result.attrs["name"] == document(bars_file, "OBOS", {})["name"]


def test_tick_sources_from_a_series_and_an_array():
    # MVA(3) over 1..6: (1+2+3)/3 = 2, then 3, 4, 5.
    prices = pd.Series([1.0, 2, 3, 4, 5, 6], index=pd.date_range("2024-01-01", periods=6, freq="D"))
    by_series = barwise.run("MVA", prices, N=3)
    assert list(by_series["MVA"].dropna()) == [2, 3, 4, 5]
    assert by_series.index.equals(prices.index)
    by_array = barwise.run("MVA", np.arange(1.0, 7.0), N=3)
    assert list(by_array["MVA"].dropna()) == [2, 3, 4, 5]
    assert isinstance(by_array.index, pd.RangeIndex)
    assert list(barwise.run("MVA", pd.Series([1.0, 2, 3, 4]), N=2)["MVA"].dropna()) == [1.5, 2.5, 3.5]


def test_bar_components():
    bars = random_bars(60)
    # An MVA of 1 over the highs is the highs themselves.
    highs = barwise.run("MVA", bars, N=1, price="high")
    np.testing.assert_array_equal(highs["MVA"].to_numpy(), bars["high"].to_numpy())


# Frames of the same 300 bars in the forms users hold them; each gives the values of a run over the
# DatetimeIndex, on its own index.
BARS = random_bars(300, seed=5)


def with_date_column(frame, name="date", text=False):
    out = frame.reset_index()
    out = out.rename(columns={"date": name})
    if text:
        out[name] = out[name].dt.strftime("%Y-%m-%d %H:%M")
    return out


def spoiled(row, column, value):
    out = BARS.copy()
    out.iloc[row, out.columns.get_loc(column)] = value
    return out


FRAMES = [
    ("a DatetimeIndex", lambda: BARS),
    ("a date column and a RangeIndex", lambda: with_date_column(BARS)),
    ("a Date column of texts", lambda: with_date_column(BARS, "Date", text=True)),
    ("a timestamp column", lambda: with_date_column(BARS, "timestamp")),
    ("capitalised price columns", lambda: BARS.rename(columns=str.upper)),
    ("object columns of numbers", lambda: BARS.astype(object)),
    ("whole-number prices", lambda: (BARS * 100000).round().astype(np.int64)),
]


@pytest.mark.parametrize("what,make", FRAMES, ids=[f[0] for f in FRAMES])
@pytest.mark.parametrize("id", ["MACD", "PIVOT", "ADX"])
def test_frames_of_every_form_give_the_same_values(what, make, id):
    frame = make()
    expected = barwise.run(id, (BARS * 100000).round() if "whole" in what else BARS)
    result = barwise.run(id, frame)
    assert result.index.equals(frame.index)
    assert expected.notna().any().all()
    np.testing.assert_array_equal(result.to_numpy(), expected.to_numpy(), err_msg=what)


def test_a_zoned_index_is_read_in_its_wall_clock_time():
    zoned = BARS.tz_localize("Europe/Berlin")
    result = barwise.run("PIVOT", zoned)
    assert result.index.equals(zoned.index)
    # The same bars without the zone but with it named give the same levels.
    plain = barwise.run("PIVOT", BARS, tz="Europe/Berlin")
    np.testing.assert_array_equal(result.to_numpy(), plain.to_numpy())
    column = barwise.run("PIVOT", zoned.reset_index())
    np.testing.assert_array_equal(column.to_numpy(), plain.to_numpy())


def test_leading_rows_without_a_price_are_left_out_and_aligned():
    shifted = BARS.copy()
    shifted.iloc[:5, :] = np.nan
    shifted.iloc[5, 3] = np.nan  # the close alone missing: still a leading row
    result = barwise.run("MACD", shifted)
    assert result.index.equals(shifted.index)
    assert result.iloc[:6].isna().all().all()
    expected = barwise.run("MACD", BARS.iloc[6:])
    np.testing.assert_array_equal(result.iloc[6:].to_numpy(), expected.to_numpy())
    # A shifted column: its first rows are empty, then the run over the prices it holds.
    ticks = barwise.run("MVA", BARS["close"].shift(3), N=2)
    assert ticks["MVA"].iloc[:4].isna().all()
    np.testing.assert_array_equal(ticks["MVA"].to_numpy()[3:], barwise.run("MVA", BARS["close"].iloc[:-3], N=2)["MVA"].to_numpy())


def test_a_gap_inside_the_data_names_its_row_or_is_left_out():
    holed = BARS.copy()
    holed.iloc[100, 2] = np.nan
    holed.iloc[150:153, :] = np.nan
    with pytest.raises(ValueError, match=r"row 100 \(2024-03-08 04:00:00\): a price is missing.*gaps=\"skip\""):
        barwise.run("MACD", holed)
    result = barwise.run("MACD", holed, gaps="skip")
    kept = np.ones(len(BARS), bool)
    kept[[100, 150, 151, 152]] = False
    assert result.index.equals(holed.index)
    assert result[~kept].isna().all().all()
    np.testing.assert_array_equal(result[kept].to_numpy(), barwise.run("MACD", BARS[kept]).to_numpy())
    with pytest.raises(ValueError, match="gaps"):
        barwise.run("MACD", holed, gaps="fill")


@pytest.mark.parametrize(
    "what,frame,error,words",
    [
        ("the same date twice", BARS.iloc[[0, 1, 1, 2]], ValueError, r"row 2 \(2024-03-04 01:00:00\).*the same date twice"),
        ("dates going back", BARS.iloc[[0, 2, 1]], ValueError, r"row 2 \(2024-03-04 01:00:00\).*sort the rows by date"),
        ("no dates", BARS.reset_index(drop=True), ValueError, "need their dates"),
        ("a missing date", BARS.set_axis(BARS.index.where(BARS.index != BARS.index[3]), axis=0), ValueError, "row 3: no date"),
        ("a date that does not read", with_date_column(BARS.iloc[:3], text=True).replace("2024-03-04 01:00", "yesterday"),
         ValueError, 'row 1: not a date: "yesterday"'),
        ("dates as numbers", BARS.reset_index().assign(date=1.0), TypeError, "date column must hold dates"),
        ("prices as texts", BARS.astype(str), TypeError, "open column must hold numbers"),
        ("high below low", BARS.assign(high=BARS["low"] - 0.01), ValueError, r"row 0 \(2024-03-04 00:00:00\): high .* is below low"),
        ("an infinite price", spoiled(7, "open", np.inf), ValueError, "row 7 .*the open is not finite"),
        ("a price beyond 1e100", BARS.assign(volume=1e101), ValueError, "row 0 .*larger in magnitude than 1e\\+100"),
        ("rows without prices", BARS * np.nan, ValueError, "no row has all its prices"),
        ("no rows", BARS.iloc[:0], ValueError, "no rows"),
    ],
    ids=lambda x: x if isinstance(x, str) and " " in x else None,
)
def test_bad_frames_are_refused_naming_the_row(what, frame, error, words):
    with pytest.raises(error, match=words):
        barwise.run("MVA", frame)


def test_a_stop_raises_indicator_error_with_the_modules_message(bars):
    with pytest.raises(barwise.IndicatorError, match="overbought"):
        barwise.run("RSI", bars, overbought=20, oversold=30)


@pytest.mark.parametrize(
    "kwargs,error,words",
    [
        ({"N": "7"}, TypeError, "parameter N"),
        ({"N": 7.5}, TypeError, "parameter N"),
        ({"N": True}, TypeError, "parameter N"),
        ({"N": 0}, ValueError, "parameter N of MVA must be from 1 to 10000, not 0"),
        ({"N": 10**12}, ValueError, "parameter N: \"1000000000000\" is not a whole number from 1 to 10000"),
        ({"Nope": 1}, ValueError, '"Nope"'),
        ({"price": "volumes"}, ValueError, "volumes"),
        ({"timeout": float("nan")}, ValueError, "timeout"),
        ({"tz": "Mars/Olympus"}, ValueError, "Mars/Olympus"),
        ({"precision": 2.5}, TypeError, "precision takes a whole number"),
        ({"bar_size": "H5"}, ValueError, "H5"),
    ],
)
def test_bad_parameters_name_what_is_wrong(bars, kwargs, error, words):
    with pytest.raises(error, match=words):
        barwise.run("MVA", bars, **kwargs)


# Settings the command takes as options: refused by both faces, each with the same bound.
SETTINGS = [
    ({"pip_size": -1}, ["--pip-size", "-1"], "above 0"),
    ({"pip_size": float("nan")}, ["--pip-size", "nan"], "above 0"),
    ({"precision": 1000}, ["--precision", "1000"], "0 to 15"),
    ({"precision": -1}, ["--precision", "-1"], "0 to 15"),
    ({"trading_day_offset": 99}, ["--trading-day-offset", "99"], "-23 to 23"),
    ({"trading_week_offset": -7}, ["--trading-week-offset", "-7"], "-6 to 6"),
]


@pytest.mark.parametrize("kwargs,options,bound", SETTINGS, ids=[str(s[0]) for s in SETTINGS])
def test_settings_are_refused_as_the_command_refuses_them(bars, bars_file, kwargs, options, bound):
    with pytest.raises(ValueError, match=bound):
        barwise.run("MVA", bars, **kwargs)
    assert bound in command_failure("run", "MVA", "--data", str(bars_file), *options)
    # Within the bounds they are taken.
    edge = {k: (0.5 if k == "pip_size" else int(bound.split(" to ")[-1])) for k in kwargs}
    barwise.run("MVA", bars, **edge)


def test_bad_data_is_refused():
    with pytest.raises(ValueError, match="no indicator"):
        barwise.run("NOPE", np.arange(5.0))
    with pytest.raises(ValueError, match="missing"):
        barwise.run("MVA", np.array([1.0, np.nan, 3.0]))
    with pytest.raises(TypeError):
        barwise.run("MVA", np.ones((3, 3)))


def test_case_insensitive_parameters_and_describe():
    assert barwise.run("MVA", np.arange(1.0, 5.0), n=2)["MVA"].iloc[-1] == 3.5
    info = barwise.describe("mva")
    assert info["id"] == "MVA" and [p["id"] for p in info["parameters"]][0] == "N"
    assert {"MVA", "RSI", "MACD"} <= {row["id"] for row in barwise.indicators()}


@pytest.fixture
def market_server():
    """The reference market-summary server on a free loopback port, accepting one session."""
    import subprocess

    from conftest import MARKET_SERVER

    server = subprocess.Popen([MARKET_SERVER, "--port", "0", "--session", "s3cr3t-id"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    assert line.startswith("listening on port "), line
    yield int(line.split()[-1])
    server.terminate()
    server.wait()


def test_server_data_and_the_session_identifier_never_shown(bars, market_server):
    settings = dict(
        instrument="EUR/USD",
        properties={"market_summary_server": f"127.0.0.1,{market_server}"},
        session_id="s3cr3t-id",
        timeout=20,
    )
    volume = barwise.run("Real Volume", bars, name="s3cr3t-id-feed", **settings)
    assert volume.attrs["complete"] and volume.iloc[:, 0].notna().any()
    live = barwise.Instance("Real Volume", bars, name="s3cr3t-id-feed", **settings)
    shown = [volume.attrs["name"], volume.attrs["status"], json.dumps(live.objects()), repr(live), live.name, live.status,
             live.chart().page, *volume.columns]
    with pytest.raises(barwise.IndicatorError) as stop:
        barwise.run("RSI", bars, name="s3cr3t-id-feed", overbought=20, oversold=30, session_id="s3cr3t-id")
    shown.append(str(stop.value))
    assert not [text for text in shown if "s3cr3t" in text]


@pytest.fixture
def silent_server():
    """A loopback port that takes connections and never answers."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        yield listener.getsockname()[1]


def server_settings(port, timeout=10):
    return dict(instrument="EUR/USD", session_id="session", timeout=timeout,
                properties={"market_summary_server": f"127.0.0.1,{port}"})


@pytest.mark.parametrize("server,reason", [("unreachable", "Couldn't connect"), ("silent", "no answer .* within 1 s")])
def test_server_data_that_does_not_come_is_an_error_not_an_empty_success(bars, silent_server, server, reason):
    port = 1 if server == "unreachable" else silent_server
    with pytest.raises(barwise.IndicatorError, match=reason) as failure:
        barwise.run("Transactions", bars, **server_settings(port, timeout=1))
    # What was computed is kept: the periods, without the data that did not come.
    frame = failure.value.frame
    assert len(frame) == len(bars) and frame.iloc[:, 0].isna().all() and not frame.attrs["complete"]
    with pytest.warns(barwise.ServerDataWarning, match=reason):
        live = barwise.Instance("Transactions", bars, **server_settings(port, timeout=1))
    assert not live.complete


@pytest.mark.parametrize("colour", [(255, 0, 16), "#ff0010", "255,0,16"])
def test_colour_parameters_in_each_form(colour):
    objects = barwise.Instance("MVA", np.arange(1.0, 5.0), clrDIP=colour).objects()
    assert objects["series"][0]["color"] == "#ff0010"
