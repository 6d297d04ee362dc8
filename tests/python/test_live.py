"""barwise.Instance: driven bar by bar, it ends where a batch run over the same bars does."""
import datetime

import numpy as np
import pandas as pd
import pytest

import barwise
from conftest import random_bars


@pytest.mark.parametrize("id", ["MVA", "MACD", "RSI", "STOCHASTIC", "ADX", "BB", "ZIGZAG", "FRACTAL"])
def test_live_equals_batch(id):
    bars = random_bars(200, seed=7)
    live = barwise.Instance(id, bars.iloc[:120])
    for date, bar in bars.iloc[120:].iterrows():
        # Each bar opens at its open price, then moves to its close.
        o = bar["open"]
        live.append((date, o, o, o, o, bar["volume"] / 2))
        live.update_last((date, bar["open"], bar["high"], bar["low"], bar["close"], bar["volume"]), changed=False)
    newest = live.newest()
    batch = barwise.run(id, bars)
    streamed = live.frame()
    pd.testing.assert_frame_equal(streamed, batch, check_exact=True, check_names=False, check_freq=False)
    series = [s["id"] for s in barwise.describe(id)["series"]]
    np.testing.assert_array_equal(list(newest.values()), batch[series].iloc[len(bars) - 1].to_numpy())


def test_newest_values_and_refusals():
    prices = pd.Series([1.0, 2.0, 3.0], index=pd.date_range("2024-01-01", periods=3, freq="D"))
    live = barwise.Instance("MVA", prices, N=3)
    # The rows that changed, the new period alone: (2 + 3 + 7) / 3, then (2 + 3 + 10) / 3.
    appended = live.append(("2024-01-04", 7.0))
    assert list(appended.index) == [pd.Timestamp("2024-01-04")] and list(appended["MVA"]) == [4.0]
    assert list(live.update_last(("2024-01-04", 10.0))["MVA"]) == [5.0]
    assert live.newest() == {"MVA": 5.0}
    with pytest.raises(ValueError, match="keeps its date, 2024-01-04 00:00:00, not 2024-01-05"):
        live.update_last(("2024-01-05", 1.0))
    with pytest.raises(ValueError, match="2024-01-04 00:00:00 is not later than 2024-01-04 00:00:00"):
        live.append(("2024-01-04", 1.0))
    with pytest.raises(ValueError, match="is not later than"):
        live.append(("2024-01-03", 1.0))
    with pytest.raises(ValueError, match="the price is missing"):
        live.append(("2024-01-05", float("nan")))
    with pytest.raises(TypeError, match="a bar is"):
        live.append(("2024-01-05", 1.0, 2.0))
    assert live.name == "MVA(X,3)"
    # None of the refused bars reached the data.
    assert list(live.frame()["MVA"].dropna()) == [2.0, 5.0]


def test_a_live_bar_is_checked_as_a_frames_row():
    bars = random_bars(50)
    live = barwise.Instance("ATR", bars)
    before = live.frame()
    date = bars.index[-1] + pd.Timedelta(hours=1)
    with pytest.raises(ValueError, match="high 1 is below low 2"):
        live.append((date, 1.5, 1.0, 2.0, 1.5, 10))
    with pytest.raises(ValueError, match="high 1 is below low 2"):
        live.update_last((bars.index[-1], 1.5, 1.0, 2.0, 1.5, 10))
    with pytest.raises(ValueError, match="the volume is not finite"):
        live.append((date, 1.5, 2.0, 1.0, 1.5, float("inf")))
    pd.testing.assert_frame_equal(live.frame(), before)
    # The same bar in a frame is refused by the same rule.
    with pytest.raises(ValueError, match=r"row 50 \(.*\): high 1 is below low 2"):
        barwise.run("ATR", pd.concat([bars, pd.DataFrame([[1.5, 1.0, 2.0, 1.5, 10]], columns=bars.columns, index=[date])]))


def test_every_form_of_a_date_means_the_same_bar():
    bars = random_bars(80)
    stamp = bars.index[-1] + pd.Timedelta(hours=1)
    forms = [stamp, stamp.to_pydatetime(), np.datetime64(stamp), stamp.strftime("%Y-%m-%d %H:%M"), str(stamp)]
    results = []
    for date in forms:
        live = barwise.Instance("MACD", bars)
        results.append(live.append((date, 1.1, 1.2, 1.0, 1.15)))
        assert live.frame().index[-1] == stamp, type(date)
    for r in results:
        pd.testing.assert_frame_equal(r, results[0])
    with pytest.raises(TypeError, match="a bar's date"):
        barwise.Instance("MACD", bars).append((12, 1.1, 1.2, 1.0, 1.15))
    with pytest.raises(ValueError, match="not a date"):
        barwise.Instance("MACD", bars).append(("soon", 1.1, 1.2, 1.0, 1.15))


def test_a_zoned_instance_takes_dates_in_any_zone():
    bars = random_bars(60).tz_localize("America/New_York")
    stamp = bars.index[-1] + pd.Timedelta(hours=1)
    here = barwise.Instance("MVA", bars)
    here.append((stamp, 1.1, 1.2, 1.0, 1.15))
    there = barwise.Instance("MVA", bars)
    there.append((stamp.tz_convert("Asia/Tokyo"), 1.1, 1.2, 1.0, 1.15))
    wall = barwise.Instance("MVA", bars)
    wall.append((stamp.tz_localize(None), 1.1, 1.2, 1.0, 1.15))
    for live in (here, there, wall):
        frame = live.frame()
        assert frame.index[-1] == stamp and str(frame.index.tz) == "America/New_York"
        pd.testing.assert_frame_equal(frame, here.frame())


def test_rows_left_out_stay_aligned_as_bars_arrive():
    bars = random_bars(60)
    shifted = bars.copy()
    shifted.iloc[:4, :] = np.nan
    live = barwise.Instance("MVA", shifted, N=3)
    later = random_bars(63)
    for date, bar in later.iloc[60:].iterrows():
        live.append((date, *bar))
    frame = live.frame()
    assert len(frame) == 63 and frame.index.equals(later.index.union(shifted.index))
    assert frame["MVA"].iloc[:6].isna().all()
    expected = barwise.run("MVA", pd.concat([bars.iloc[4:], later.iloc[60:]]), N=3)
    np.testing.assert_array_equal(frame["MVA"].to_numpy()[4:], expected["MVA"].to_numpy())


def test_a_dict_or_a_series_as_the_bar():
    bars = random_bars(30)
    date = bars.index[-1] + pd.Timedelta(hours=1)
    a = barwise.Instance("RSI", bars).append({"date": date, "open": 1.1, "high": 1.2, "low": 1.0, "close": 1.15})
    row = pd.Series({"Open": 1.1, "High": 1.2, "Low": 1.0, "Close": 1.15}, name=date)
    b = barwise.Instance("RSI", bars).append(row)
    c = barwise.Instance("RSI", bars).append((datetime.datetime(date.year, date.month, date.day, date.hour), 1.1, 1.2, 1.0, 1.15))
    pd.testing.assert_frame_equal(a, b)
    pd.testing.assert_frame_equal(a, c)


def _differing_rows(before, after):
    """The index entries where two frames differ, NaN equal to NaN; every row the later one adds."""
    rows = set(after.index.difference(before.index))
    common = before.index.intersection(after.index)
    if list(before.columns) != list(after.columns):
        return set(after.index)
    b, a = before.loc[common], after.loc[common]
    differ = ~((b == a) | (b.isna() & a.isna())).all(axis=1)
    return rows | set(common[differ.to_numpy()])


@pytest.mark.parametrize("id, params", [
    ("MVA", {}), ("MACD", {}), ("ZIGZAG", {}), ("FRACTAL", {}), ("ICH", {}), ("ALLIGATOR", {}),
    ("PIVOT", {"ShowMode": "HIST"}), ("SAR", {}),
])
def test_append_and_update_last_return_the_rows_that_changed(id, params):
    """Each call returns a frame of the rows it changed, the columns of frame(), their values frame()'s:
    no row that changed is missing (a leg redrawn, a fractal two bars back, a line shifted in time),
    and a row that is not returned did not change."""
    bars = random_bars(260, seed=11)
    live = barwise.Instance(id, bars.iloc[:150], **params)
    before = live.frame()
    for date, bar in bars.iloc[150:].iterrows():
        o = bar["open"]
        for call, values in ((live.append, (date, o, o, o, o, bar["volume"] / 2)),
                             (live.update_last, (date, bar["open"], bar["high"], bar["low"], bar["close"], bar["volume"]))):
            rows = call(values)
            after = live.frame()
            assert list(rows.columns) == list(after.columns)
            assert set(rows.index) >= _differing_rows(before, after), f"{id} at {date}"
            pd.testing.assert_frame_equal(rows, after.loc[rows.index], check_freq=False, check_names=False)
            before = after
    # Unasked, the changes of several calls come together at the next look.
    date = bars.index[-1] + pd.Timedelta(hours=1)
    live.append((date, 1.0, 1.0, 1.0, 1.0, 1), changed=False)
    live.update_last((date, 1.0, 1.2, 0.9, 1.1, 2), changed=False)
    together = live.changed()
    assert date in together.index
    assert set(together.index) >= _differing_rows(before, live.frame())
    assert len(live.changed()) == 0
