"""Shared fixtures of the Python tests: generated prices written as the command reads them."""
import os
import subprocess

import numpy as np
import pandas as pd
import pytest

CLI = os.environ.get("BARWISE_CLI", "barwise")
MARKET_SERVER = os.environ.get("BARWISE_MARKET_SERVER", "barwise-market-server")


def random_bars(n, seed=1, start="2024-03-04 00:00", freq="H"):
    """A random walk of hourly bars quoted with 5 decimals, volume included."""
    rng = np.random.default_rng(seed)
    close = np.round(1.1 + np.cumsum(rng.normal(0, 0.001, n)), 5)
    open_ = np.round(np.concatenate([[1.1], close[:-1]]), 5)
    high = np.round(np.maximum(open_, close) + rng.uniform(0, 0.001, n), 5)
    low = np.round(np.minimum(open_, close) - rng.uniform(0, 0.001, n), 5)
    volume = rng.integers(100, 5000, n).astype(float)
    index = pd.date_range(start, periods=n, freq=freq, name="date")
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close, "volume": volume}, index=index)


def write_csv(frame, path):
    frame.to_csv(path, date_format="%Y-%m-%d %H:%M", float_format="%.5f")
    return path


def command_text(*args):
    done = subprocess.run([CLI, *args], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def command_failure(*args):
    """What barwise says on stderr when it refuses the arguments."""
    done = subprocess.run([CLI, *args], capture_output=True, text=True)
    assert done.returncode != 0, done.stdout[:200]
    return done.stderr


def command(*args):
    """barwise's output (CSV) read back as a DataFrame of its series, indexed by period."""
    from io import StringIO

    return pd.read_csv(StringIO(command_text(*args)), index_col="period", keep_default_na=False, na_values=[""], float_precision="round_trip")


def read_csv(path):
    """The prices of a CSV file as the command reads them: each number the nearest double to its text."""
    return pd.read_csv(path, index_col="date", parse_dates=True, float_precision="round_trip")


@pytest.fixture(scope="session")
def bars_file(tmp_path_factory):
    return write_csv(random_bars(400), tmp_path_factory.mktemp("data") / "walk.csv")


@pytest.fixture(scope="session")
def bars(bars_file):
    return read_csv(bars_file)
