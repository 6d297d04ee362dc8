"""barwise.Instance: driven bar by bar, it ends where a batch run over the same bars does."""
import numpy as np
import pandas as pd
import pytest

import barwise
from conftest import random_bars


@pytest.mark.parametrize("id", ["MVA", "MACD", "RSI", "STOCHASTIC", "ADX", "BB"])
def test_live_equals_batch(id):
    bars = random_bars(200, seed=7)
    live = barwise.Instance(id, bars.iloc[:120])
    for date, bar in bars.iloc[120:].iterrows():
        # Each bar opens at its open price, then moves to its close.
        o = bar["open"]
        live.append((date, o, o, o, o, bar["volume"] / 2))
        newest = live.update_last((date, bar["open"], bar["high"], bar["low"], bar["close"], bar["volume"]))
    batch = barwise.run(id, bars)
    streamed = live.frame()
    pd.testing.assert_frame_equal(streamed, batch, check_exact=True, check_names=False, check_freq=False)
    np.testing.assert_array_equal(list(newest.values()), batch.iloc[-1].to_numpy())


def test_newest_values_and_refusals():
    prices = pd.Series([1.0, 2.0, 3.0], index=pd.date_range("2024-01-01", periods=3, freq="D"))
    live = barwise.Instance("MVA", prices, N=3)
    assert live.append(("2024-01-04", 7.0)) == {"MVA": 4.0}         # (2 + 3 + 7) / 3
    assert live.update_last(("2024-01-04", 10.0)) == {"MVA": 5.0}   # (2 + 3 + 10) / 3
    with pytest.raises(ValueError, match="newest"):
        live.update_last(("2024-01-05", 1.0))
    with pytest.raises(ValueError):
        live.append(("2024-01-03", 1.0))
    assert live.name == "MVA(X,3)"
