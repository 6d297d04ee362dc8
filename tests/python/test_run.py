"""barwise.run against the command over the same file, and its errors."""
import json

import numpy as np
import pandas as pd
import pytest

import barwise
from conftest import command, command_text, random_bars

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
    ("ZIGZAG", {}),
    ("EWN", {}),          # state kept below the first period, not shown
    ("PIVOT", {"ShowMode": "HIST", "CalcMode": "Woodie"}),  # levels found by the bars' dates
]


def cli_args(params):
    return [a for k, v in params.items() for a in ("--param", f"{k}={v}")]


@pytest.mark.parametrize("id,params", CASES, ids=[c[0] for c in CASES])
def test_values_equal_the_commands(id, params, bars, bars_file):
    expected = command("run", id, "--data", str(bars_file), *cli_args(params))
    result = barwise.run(id, bars, name="walk", **params)
    assert list(result.columns) == list(expected.columns[1:])
    assert len(result) == len(expected)
    for column in result.columns:
        np.testing.assert_array_equal(result[column].to_numpy(), expected[column].to_numpy(), err_msg=column)
    assert (result.index == pd.to_datetime(expected["date"])).all()


def test_colors_and_name_as_the_command_shows_them(bars, bars_file):
    expected = command("run", "OBOS", "--data", str(bars_file), "--colors")
    result = barwise.run("OBOS", bars, name="walk", colors=True)
    color_columns = [c for c in expected.columns if c.endswith(".color")]
    assert color_columns and color_columns == [c for c in result.columns if c.endswith(".color")]
    for column in color_columns:
        got = result[column].where(result[column].notna(), "")
        assert list(got) == list(expected[column].fillna(""))
    document = json.loads(command_text("run", "OBOS", "--data", str(bars_file), "--format", "json"))
    assert result.attrs["name"] == document["name"]
    assert result.attrs["objects"]["candle_groups"] == document["candle_groups"]


def test_tick_sources_from_a_series_and_an_array():
    # MVA(3) over 1..6: (1+2+3)/3 = 2, then 3, 4, 5.
    prices = pd.Series([1.0, 2, 3, 4, 5, 6], index=pd.date_range("2024-01-01", periods=6, freq="D"))
    by_series = barwise.run("MVA", prices, N=3)
    assert list(by_series["MVA"].dropna()) == [2, 3, 4, 5]
    assert by_series.index.equals(prices.index)
    by_array = barwise.run("MVA", np.arange(1.0, 7.0), N=3)
    assert list(by_array["MVA"].dropna()) == [2, 3, 4, 5]
    assert isinstance(by_array.index, pd.RangeIndex)


def test_bar_components_and_levels():
    bars = random_bars(60)
    # An MVA of 1 over the highs is the highs themselves.
    highs = barwise.run("MVA", bars, N=1, price="high")
    np.testing.assert_array_equal(highs["MVA"].to_numpy(), bars["high"].to_numpy())
    rsi = barwise.run("RSI", bars)
    levels = [level["value"] for level in rsi.attrs["objects"]["series"][0]["levels"]]
    assert levels == [0, 30, 50, 70, 100]


def test_a_stop_raises_indicator_error_with_the_modules_message(bars):
    with pytest.raises(barwise.IndicatorError, match="overbought"):
        barwise.run("RSI", bars, overbought=20, oversold=30)


@pytest.mark.parametrize(
    "kwargs,error,words",
    [
        ({"N": "7"}, TypeError, "parameter N"),
        ({"N": 7.5}, TypeError, "parameter N"),
        ({"N": True}, TypeError, "parameter N"),
        ({"N": 0}, ValueError, "parameter N"),
        ({"Nope": 1}, ValueError, '"Nope"'),
        ({"price": "volumes"}, ValueError, "volumes"),
        ({"timeout": float("nan")}, ValueError, "timeout"),
        ({"tz": "Mars/Olympus"}, ValueError, "Mars/Olympus"),
    ],
)
def test_bad_parameters_name_what_is_wrong(bars, kwargs, error, words):
    with pytest.raises(error, match=words):
        barwise.run("MVA", bars, **kwargs)


def test_bad_data_is_refused():
    with pytest.raises(ValueError, match="unknown|no indicator"):
        barwise.run("NOPE", np.arange(5.0))
    with pytest.raises(ValueError, match="increase"):
        barwise.run("MVA", pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2024-01-02", "2024-01-01"])))
    with pytest.raises(ValueError, match="not finite"):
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
    shown = [volume.attrs["name"], volume.attrs["status"], json.dumps(volume.attrs["objects"])]
    live = barwise.Instance("Real Volume", bars, name="s3cr3t-id-feed", **settings)
    shown += [repr(live), live.name, live.status]
    with pytest.raises(barwise.IndicatorError) as stop:
        barwise.run("RSI", bars, name="s3cr3t-id-feed", overbought=20, oversold=30, session_id="s3cr3t-id")
    shown.append(str(stop.value))
    assert not [text for text in shown if "s3cr3t" in text]


@pytest.mark.parametrize("colour", [(255, 0, 16), "#ff0010", "255,0,16"])
def test_colour_parameters_in_each_form(colour):
    result = barwise.run("MVA", np.arange(1.0, 5.0), clrDIP=colour)
    assert result.attrs["objects"]["series"][0]["color"] == "#ff0010"
