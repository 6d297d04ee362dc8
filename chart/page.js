// Draws one indicator instance from the document barwise writes for it (the
// same document `barwise run --format json` prints): the prices, then every
// kind of object the instance created, each kind by its own drawing function.
'use strict';
(function () {
  const LWC = window.LightweightCharts;
  const data = JSON.parse(document.getElementById('barwise-data').textContent);
  const periods = data.periods;
  const source = data.source;

  // ---------------------------------------------------------------- time

  // The time axis uses the dates when every period has one and they rise by
  // whole seconds; otherwise (ticks, whose periods past the newest have no
  // date, or dates within one second) the period numbers stand in for them
  // and the labels still show the dates.
  function toSeconds(text) {
    const m = /^(\d{4})-(\d\d)-(\d\d)(?: (\d\d):(\d\d)(?::(\d\d)(\.\d+)?)?)?$/.exec(text || '');
    if (!m || m[7]) return null;
    return Date.UTC(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0)) / 1000;
  }
  const byDate = data.dates.map(toSeconds);
  const datesUsable = byDate.every((t, p) => t !== null && (p === 0 || t > byDate[p - 1]));
  const times = datesUsable ? byDate : data.dates.map((_, p) => p);
  const periodOfTime = new Map(times.map((t, p) => [t, p]));
  const dateText = (p) => (p === undefined ? '' : data.dates[p] || 'period ' + p);
  // Axis labels: the time of a tick, day and time of a bar within a day, else the day.
  const shortDate = (p) => {
    const d = data.dates[p];
    if (!d) return String(p);
    if (source.bar_size === 't1') return d.slice(11);
    return ['D1', 'W1', 'M1'].includes(source.bar_size) ? d.slice(0, 10) : d.slice(5, 16);
  };

  // ---------------------------------------------------------------- styles

  const lineStyles = {
    solid: LWC.LineStyle.Solid,
    dot: LWC.LineStyle.Dotted,
    dash: LWC.LineStyle.Dashed,
    dash_dot: LWC.LineStyle.LargeDashed,
    dash_dot_dot: LWC.LineStyle.SparseDotted,
  };
  const plainLevel = { color: '#9aa0a6', lineWidth: 1, lineStyle: LWC.LineStyle.Dashed };
  const upColor = '#26a69a';
  const downColor = '#ef5350';
  const background = '#ffffff';

  function rgba(hex, opacity) {
    const n = parseInt(hex.slice(1), 16);
    return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${opacity})`;
  }
  function decimals(series) {
    return series && series.precision !== null && series.precision !== undefined ? series.precision : source.precision;
  }
  function priceFormat(precision) {
    return { type: 'price', precision, minMove: Math.pow(10, -precision) };
  }
  const quiet = { lastValueVisible: false, priceLineVisible: false };

  // ---------------------------------------------------------------- chart

  const container = document.getElementById('chart');
  const chart = LWC.createChart(container, {
    autoSize: true,
    layout: { background: { color: background }, textColor: '#1f2328', panes: { separatorColor: '#d0d7de' } },
    grid: { vertLines: { color: '#f0f2f4' }, horzLines: { color: '#f0f2f4' } },
    crosshair: { mode: LWC.CrosshairMode.Normal },
    rightPriceScale: { borderColor: '#d0d7de' },
    timeScale: {
      borderColor: '#d0d7de',
      rightOffset: Math.max(4, Math.round(periods / 100)),  // room for the texts at the newest bar
      timeVisible: true,
      secondsVisible: source.bar_size === 't1',
      tickMarkFormatter: datesUsable ? undefined : (t) => shortDate(t),
    },
    localization: { timeFormatter: (t) => dateText(periodOfTime.get(t)) },
  });

  const pricePane = 0;
  const indicatorPane = data.placement === 'over_prices' ? pricePane : 1;

  // Everything drawn, in drawing order: what the legend lists and what a
  // reader of the page (its test) inspects.
  const drawn = [];
  function draw(entry, definition, options, pane) {
    entry.api = chart.addSeries(definition, Object.assign({}, quiet, options), pane);
    entry.pane = pane;
    drawn.push(entry);
    return entry;
  }

  // One point per period: the value, or a gap where there is none.
  function points(values, makePoint) {
    const out = [];
    for (let p = 0; p < values.length; ++p) {
      out.push(values[p] === null ? { time: times[p] } : makePoint(p, values[p]));
    }
    return out;
  }
  const colorAt = (series, p) => (series.colors && series.colors[p]) || series.color;

  // ---------------------------------------------------------------- kinds of objects

  // A channel group: the band between two bounds filled with the colour of
  // the first bound at each period. An area down from the upper bound in the
  // fill colour, then one down from the lower bound in the background colour,
  // leave the band filled; both go under everything drawn after them.
  function drawChannel(group, pane) {
    const opacity = group.opacity_percent / 100;
    const fillAt = (p) => rgba((group.colors && group.colors[p]) || group.fill, opacity);
    const upper = [], lower = [];
    for (let p = 0; p < group.top.length; ++p) {
      const a = group.top[p], b = group.bottom[p];
      if (a === null || b === null) {
        upper.push({ time: times[p] });
        lower.push({ time: times[p] });
        continue;
      }
      const fill = fillAt(p);
      upper.push({ time: times[p], value: Math.max(a, b), topColor: fill, bottomColor: fill });
      lower.push({ time: times[p], value: Math.min(a, b) });
    }
    const common = { lineVisible: false, crosshairMarkerVisible: false, priceFormat: priceFormat(source.precision) };
    const entry = draw({ kind: 'channel', id: group.name, label: group.label, group }, LWC.AreaSeries,
      Object.assign({ topColor: rgba(group.fill, opacity), bottomColor: rgba(group.fill, opacity) }, common), pane);
    entry.api.setData(upper);
    entry.mask = chart.addSeries(LWC.AreaSeries,
      Object.assign({ topColor: background, bottomColor: background }, quiet, common), pane);
    entry.mask.setData(lower);
  }

  // The price: candles of a bar source, a line of a tick source. An indicator
  // that replaces the source (its own candles) leaves the prices' candles hidden.
  function drawPrice() {
    const prices = data.prices;
    const close = prices.close;
    if (source.kind === 'bar') {
      const entry = draw({ kind: 'price', id: 'price', label: source.name }, LWC.CandlestickSeries, {
        upColor, downColor, borderVisible: false, wickUpColor: upColor, wickDownColor: downColor,
        priceFormat: priceFormat(source.precision), lastValueVisible: !data.replaces_source,
        visible: !data.replaces_source,
      }, pricePane);
      entry.api.setData(points(close, (p) => ({
        time: times[p], open: prices.open[p], high: prices.high[p], low: prices.low[p], close: close[p],
      })));
    } else {
      const entry = draw({ kind: 'price', id: 'price', label: source.name }, LWC.LineSeries, {
        color: '#5d6b7a', lineWidth: 1, priceFormat: priceFormat(source.precision), lastValueVisible: true,
      }, pricePane);
      entry.api.setData(points(close, (p, v) => ({ time: times[p], value: v })));
    }
  }

  // A candle group: its four output series drawn as candles, coloured by the
  // first of them that has colours per period (up and down colours without).
  function drawCandles(group, pane) {
    const find = (id) => data.series.find((s) => s.id === id);
    const [open, high, low, close] = [group.open, group.high, group.low, group.close].map(find);
    const entry = draw({ kind: 'candles', id: group.name, label: group.label, group },
      LWC.CandlestickSeries, {
        upColor, downColor, borderVisible: false, wickUpColor: upColor, wickDownColor: downColor,
        priceFormat: priceFormat(decimals(close)),
      }, pane);
    const colored = [open, high, low, close].find((s) => s.colors);
    const data4 = [];
    for (let p = 0; p < close.values.length; ++p) {
      const v = [open, high, low, close].map((s) => s.values[p]);
      if (v.includes(null)) {
        data4.push({ time: times[p] });
        continue;
      }
      const point = { time: times[p], open: v[0], high: v[1], low: v[2], close: v[3] };
      if (colored) point.color = point.wickColor = point.borderColor = colorAt(colored, p);
      data4.push(point);
    }
    entry.api.setData(data4);
  }

  // A line is drawn segment by segment, the segment from period t - 1 to t in
  // the colour of t; the library colours a segment by the point it starts
  // from, so each point takes the colour of the next one. No segment bridges
  // periods without a value, nor leads into a break.
  function segmentColors(series) {
    const out = new Array(series.values.length).fill(null);
    const breaks = new Set(series.breaks || []);
    let previous = -1;
    for (let p = 0; p < series.values.length; ++p) {
      if (series.values[p] === null) continue;
      const joined = p === previous + 1 && !breaks.has(p);
      if (previous >= 0) out[previous] = joined ? colorAt(series, p) : 'rgba(0, 0, 0, 0)';
      out[p] = colorAt(series, p);
      previous = p;
    }
    return out;
  }

  // Output series, by draw kind.
  const seriesKinds = {
    line(series, pane) {
      return draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.LineSeries, {
        color: series.color, lineWidth: series.width, lineStyle: lineStyles[series.line_style],
        priceFormat: priceFormat(decimals(series)), lastValueVisible: true,
      }, pane);
    },
    dot(series, pane) {
      return draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.LineSeries, {
        color: series.color, lineVisible: false, pointMarkersVisible: true, pointMarkersRadius: series.width + 1,
        priceFormat: priceFormat(decimals(series)),
      }, pane);
    },
    histogram(series, pane) {
      return draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.HistogramSeries, {
        color: series.color, base: 0, priceFormat: priceFormat(decimals(series)),
      }, pane);
    },
  };
  function drawSeries(series, pane) {
    const entry = (seriesKinds[series.draw_kind] || seriesKinds.line)(series, pane);
    const colors = series.draw_kind === 'line' ? segmentColors(series)
      : series.values.map((_, p) => colorAt(series, p));
    entry.api.setData(points(series.values, (p, v) => ({ time: times[p], value: v, color: colors[p] })));
    drawLevels(series, entry.api);
  }

  // Levels: horizontal lines on the series' scale, plain ones in the chart's look.
  function drawLevels(series, api) {
    for (const level of series.levels) {
      const look = level.styled
        ? { color: level.color, lineWidth: level.width, lineStyle: lineStyles[level.line_style] }
        : plainLevel;
      api.createPriceLine(Object.assign({ price: level.value, axisLabelVisible: true, title: '' }, look));
    }
  }

  // A text marker output: each marker at its price, above it, below it or on
  // it as the output's vertical alignment says. Texts in a glyph font that
  // stand for arrows are drawn as the library's arrows; any other text as
  // text. A hidden line through the markers' prices carries them (and keeps
  // them inside the price scale).
  const glyphShapes = { wingdings: { 217: 'arrowUp', 218: 'arrowDown' } };
  const markerPositions = { top: 'atPriceTop', bottom: 'atPriceBottom' };
  function drawMarkers(output, pane) {
    const glyphs = glyphShapes[output.font.toLowerCase()];
    const entry = draw({ kind: 'markers', id: output.label || output.name, output }, LWC.LineSeries, {
      color: output.color, lineVisible: false, pointMarkersVisible: false, crosshairMarkerVisible: false,
      priceFormat: priceFormat(source.precision),
    }, pane);
    const prices = new Array(periods).fill(null);
    for (const m of output.markers) prices[m.period] = m.price;
    entry.api.setData(points(prices, (p, v) => ({ time: times[p], value: v })));
    const position = markerPositions[output.vertical_alignment] || 'atPriceMiddle';
    entry.markers = LWC.createSeriesMarkers(entry.api, output.markers.map((m) => {
      const glyph = glyphs && glyphs[m.text];
      return glyph
        ? { time: times[m.period], position, price: m.price, color: output.color, shape: glyph, size: output.size / 14 }
        : { time: times[m.period], position, price: m.price, color: output.color, shape: 'circle', size: 0,
          text: m.text };
    }));
  }

  // Chart lines and labels stand at dates: each at the period whose candle
  // holds its date, the newest period for a date past it.
  const sortedDates = data.dates.map((d, p) => [d, p]).filter(([d]) => d !== null);
  function periodAt(date) {
    let low = 0, high = sortedDates.length - 1, found = 0;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (sortedDates[mid][0] <= date) {
        found = sortedDates[mid][1];
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return Math.min(found, Math.max(0, source.size - 1));
  }

  // A chart line: a straight line between two dates and prices, in its own
  // colour, width and style.
  function drawChartLine(line, pane) {
    const from = periodAt(line.start_date), to = periodAt(line.end_date);
    const entry = draw({ kind: 'chart_line', id: line.number, label: line.text, line, from, to }, LWC.LineSeries, {
      color: line.color, lineWidth: line.width, lineStyle: lineStyles[line.line_style],
      pointMarkersVisible: from === to, crosshairMarkerVisible: false, priceFormat: priceFormat(source.precision),
    }, pane);
    entry.api.setData(from === to ? [{ time: times[from], value: line.start_price }]
      : [{ time: times[from], value: line.start_price }, { time: times[to], value: line.end_price }]);
  }

  // Chart labels: texts at a date and price, carried by one hidden line.
  function drawChartLabels(labels, pane) {
    if (!labels.length) return;
    const entry = draw({ kind: 'chart_labels', id: 'labels', label: 'labels' }, LWC.LineSeries, {
      lineVisible: false, pointMarkersVisible: false, crosshairMarkerVisible: false,
      priceFormat: priceFormat(source.precision),
    }, pane);
    const placed = labels.map((l) => Object.assign({ period: periodAt(l.date) }, l))
      .sort((a, b) => a.period - b.period);
    const prices = new Array(periods).fill(null);
    for (const l of placed) if (prices[l.period] === null) prices[l.period] = l.price;
    entry.api.setData(points(prices, (p, v) => ({ time: times[p], value: v })));
    entry.markers = LWC.createSeriesMarkers(entry.api, placed.map((l) => ({
      time: times[l.period], position: 'atPriceMiddle', price: l.price, color: l.color, shape: 'circle', size: 0,
      text: l.text,
    })));
  }

  // ---------------------------------------------------------------- drawing

  // Channels first so that the prices and the lines lie over their fill.
  for (const group of data.channel_groups) drawChannel(group, indicatorPane);
  drawPrice();
  const inCandles = new Set();
  for (const group of data.candle_groups) {
    drawCandles(group, indicatorPane);
    for (const id of [group.open, group.high, group.low, group.close]) inCandles.add(id);
  }
  for (const series of data.series) if (!inCandles.has(series.id)) drawSeries(series, indicatorPane);
  for (const output of data.marker_outputs || []) drawMarkers(output, indicatorPane);
  for (const line of data.chart_lines || []) drawChartLine(line, indicatorPane);
  drawChartLabels(data.chart_labels || [], indicatorPane);

  if (indicatorPane !== pricePane && chart.panes().length > 1) {
    chart.panes()[pricePane].setStretchFactor(2);
    chart.panes()[indicatorPane].setStretchFactor(1);
  }
  chart.timeScale().fitContent();

  // ---------------------------------------------------------------- header and legend

  document.title = data.name || data.indicator;
  document.getElementById('title').textContent = data.name || data.indicator;
  document.getElementById('source').textContent =
    [source.instrument, source.name !== source.instrument ? source.name : '', source.bar_size,
      `${source.size} periods`].filter((x) => x).join(' · ');
  const notes = [];
  if (data.status) notes.push(data.status);
  if (data.stop_message) notes.push('stopped: ' + data.stop_message);
  if (!data.complete) notes.push('the server data did not all arrive');
  document.getElementById('status').textContent = notes.join(' · ');

  const legend = document.getElementById('legend');
  const format = (v, precision) => (v === null || v === undefined ? '–' : v.toFixed(precision));
  function legendItems(p) {
    const items = [];
    const close = data.prices.close[p];
    if (source.kind === 'bar') {
      const pr = data.prices;
      const text = p < source.size && close !== null
        ? ['open', 'high', 'low', 'close']
          .map((k) => `${k[0].toUpperCase()} ${format(pr[k][p], source.precision)}`).join(' ')
        : '–';
      items.push([null, text]);
    } else {
      items.push([null, `${source.name} ${format(p < source.size ? close : null, source.precision)}`]);
    }
    // A candle group's series make one item, the others one each.
    const grouped = new Set();
    for (const group of data.candle_groups) {
      const members = [group.open, group.high, group.low, group.close].map((id) => data.series.find((s) => s.id === id));
      members.forEach((s) => grouped.add(s));
      const colored = members.find((s) => s.colors);
      items.push([colored ? colorAt(colored, p) : null, [group.label || group.name]
        .concat(members.map((s) => `${s.label} ${format(s.values[p], decimals(s))}`)).join(' ')]);
    }
    for (const series of data.series) {
      if (grouped.has(series)) continue;
      items.push([colorAt(series, p), `${series.label} ${format(series.values[p], decimals(series))}`]);
    }
    for (const output of data.marker_outputs || []) {
      const m = output.markers.find((x) => x.period === p);
      if (m) items.push([output.color, `${output.label} ${m.hint || m.text}`]);
    }
    for (const line of data.chart_lines || []) {
      const spans = p >= periodAt(line.start_date) && p <= periodAt(line.end_date);
      if (line.text && spans) items.push([line.color, line.text]);
    }
    for (const group of data.channel_groups) {
      items.push([(group.colors && group.colors[p]) || group.fill,
        `${group.label} ${format(group.top[p], source.precision)} / ${format(group.bottom[p], source.precision)}`]);
    }
    return items;
  }
  let legendPeriod;
  function showLegend(p) {
    legendPeriod = p;
    legend.replaceChildren();
    const date = document.createElement('span');
    date.className = 'date';
    date.textContent = dateText(p);
    legend.append(date);
    for (const [color, text] of legendItems(p)) {
      const item = document.createElement('span');
      item.className = 'item';
      if (color) {
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.background = color;
        item.append(swatch);
      }
      item.append(text);
      legend.append(item);
    }
  }
  const newest = Math.max(0, source.size - 1);
  chart.subscribeCrosshairMove((param) => {
    const p = param.time === undefined ? undefined : periodOfTime.get(param.time);
    showLegend(p === undefined ? newest : p);
  });
  showLegend(newest);

  window.barwiseChart = {
    data, chart, drawn, times, ready: true,
    get legendPeriod() { return legendPeriod; },
  };
})();
