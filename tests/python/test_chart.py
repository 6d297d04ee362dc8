"""barwise.chart: the command's chart page, inline in a notebook and as a file."""
import html
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import barwise
from conftest import CLI, command_text

HERE = Path(__file__).resolve().parent


def commands_page(bars_file, tmp_path, id, *args):
    out = tmp_path / "command.html"
    subprocess.run([CLI, "chart", id, "--data", str(bars_file), "--out", str(out), *args], check=True, capture_output=True)
    return out.read_text(encoding="utf-8")


@pytest.mark.parametrize("id,params,args", [("MACD", {}, []), ("FRACTAL", {"ShowPrice": True}, ["--param", "ShowPrice=true"]),
                                            ("PIVOT", {}, [])])
def test_the_page_is_the_commands(bars, bars_file, tmp_path, id, params, args):
    chart = barwise.chart(id, bars, name="walk", **params)
    assert chart.page == commands_page(bars_file, tmp_path, id, *args)
    saved = chart.save(tmp_path / "saved.html")
    assert Path(saved).read_text(encoding="utf-8") == chart.page
    # Inline: the page as a document of its own, in a frame whose script cannot reach the notebook.
    frame = chart._repr_html_()
    assert re.fullmatch(r'<iframe title="[^"]*" srcdoc="[^"]*" sandbox="allow-scripts" style="[^"]*"></iframe>', frame)
    assert html.unescape(re.search(r'srcdoc="([^"]*)"', frame).group(1)) == chart.page


def test_an_instance_charts_what_it_has_computed(bars, tmp_path):
    live = barwise.Instance("MVA", bars.iloc[:-1], N=5)
    live.append(tuple([bars.index[-1], *bars.iloc[-1]]))
    assert live.chart().page == barwise.chart("MVA", bars, N=5).page


NOTEBOOK = """\
import barwise, pandas as pd
bars = pd.read_csv({path!r}, index_col="date", parse_dates=True, float_precision="round_trip")
barwise.chart("MACD", bars, name="walk")
"""


@pytest.mark.skipif(shutil.which("node") is None, reason="no node on PATH (scripts/setup installs it)")
def test_a_notebook_run_headless_shows_the_chart(bars_file, tmp_path):
    nbformat = pytest.importorskip("nbformat")
    notebook = tmp_path / "chart.ipynb"
    nbformat.write(nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(NOTEBOOK.format(path=str(bars_file)))]),
                   notebook)
    # The kernel imports the barwise this test does, from the notebook's own directory.
    package = str(Path(barwise.__file__).resolve().parent.parent)
    env = dict(os.environ, JUPYTER_RUNTIME_DIR=str(tmp_path / "runtime"), IPYTHONDIR=str(tmp_path / "ipython"),
               PYTHONPATH=os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]), PYDEVD_DISABLE_FILE_VALIDATION="1")
    run = subprocess.run([sys.executable, "-m", "nbconvert", "--to", "html", "--execute", "--ExecutePreprocessor.timeout=120",
                          str(notebook)], capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    exported = tmp_path / "chart.html"
    frames = re.findall(r'<iframe title="[^"]*" srcdoc="([^"]*)"', exported.read_text(encoding="utf-8"))
    assert len(frames) == 1, "the cell's output holds the chart"
    assert html.unescape(frames[0]) == commands_page(bars_file, tmp_path, "MACD")
    document = tmp_path / "macd.json"
    document.write_text(command_text("run", "MACD", "--data", str(bars_file), "--format", "json"))
    drawn = subprocess.run(["node", str(HERE / "notebook_page.mjs"), str(exported), str(document),
                            str(tmp_path / "notebook.png")], capture_output=True, text=True, timeout=180)
    assert drawn.returncode == 0, drawn.stdout + drawn.stderr
