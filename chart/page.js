// Draws one indicator instance from the document barwise writes for it (the
// same document `barwise run --format json` prints): the prices, then every
// kind of object the instance created, each kind by its own drawing function,
// and a legend at the top of each pane. What is drawn per period comes from
// each drawn entry's pointAt(p), the chart point of period p, so that a
// period can be drawn again alone.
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
  // "YYYY-MM-DD[ HH:MM[:SS]]" as seconds since 1970; null for a date with a
  // fraction of a second, or none. Read by hand: a million dates are many
  // for a regular expression.
  function number(text, at, count) {
    let n = 0;
    for (let i = at; i < at + count; ++i) {
      const digit = text.charCodeAt(i) - 48;
      if (!(digit >= 0 && digit <= 9)) return NaN;
      n = n * 10 + digit;
    }
    return n;
  }
  function toSeconds(text) {
    if (typeof text !== 'string') return null;
    const n = text.length;
    if (n !== 10 && n !== 16 && n !== 19) return null;
    if (text[4] !== '-' || text[7] !== '-' || (n > 10 && (text[10] !== ' ' || text[13] !== ':'))) return null;
    if (n === 19 && text[16] !== ':') return null;
    const fields = [number(text, 0, 4), number(text, 5, 2), number(text, 8, 2),
      n > 10 ? number(text, 11, 2) : 0, n > 10 ? number(text, 14, 2) : 0, n === 19 ? number(text, 17, 2) : 0];
    if (fields.some(Number.isNaN)) return null;
    return Date.UTC(fields[0], fields[1] - 1, fields[2], fields[3], fields[4], fields[5]) / 1000;
  }
  const byDate = data.dates.map(toSeconds);
  const datesUsable = byDate.every((t, p) => t !== null && (p === 0 || t > byDate[p - 1]));
  const times = datesUsable ? byDate : data.dates.map((_, p) => p);
  // The period at a time of the axis (they rise with the periods); undefined for none.
  function periodOfTime(t) {
    let low = 0, high = times.length - 1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (times[mid] === t) return mid;
      if (times[mid] < t) low = mid + 1;
      else high = mid - 1;
    }
    return undefined;
  }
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
      // A margin of a few bars at the default spacing, whatever the length of
      // the history: room for the last-value labels and the texts at the newest bar.
      rightOffsetPixels: 60,
      timeVisible: true,
      secondsVisible: source.bar_size === 't1',
      tickMarkFormatter: datesUsable ? undefined : (t) => shortDate(t),
    },
    localization: { timeFormatter: (t) => dateText(periodOfTime(t)) },
  });

  const pricePane = 0;
  const indicatorPane = data.placement === 'over_prices' ? pricePane : 1;

  // Everything drawn, in drawing order: what the legends list and what a
  // reader of the page (its test) inspects. An entry drawn per period has
  // pointAt(p), its chart point at period p (a gap where it has no value).
  const drawn = [];
  function draw(entry, definition, options, pane) {
    entry.api = chart.addSeries(definition, Object.assign({}, quiet, options), pane);
    entry.pane = pane;
    drawn.push(entry);
    return entry;
  }
  // The points of every period.
  function pointsOf(pointAt) {
    const out = new Array(periods);
    for (let p = 0; p < periods; ++p) out[p] = pointAt(p);
    return out;
  }
  function drawPeriods(entry) {
    entry.api.setData(pointsOf(entry.pointAt));
    return entry;
  }
  const gap = (p) => ({ time: times[p] });
  // A value at its period: only null is no value (0 is one).
  const valued = (v) => v !== null && v !== undefined;
  const colorAt = (series, p) => (series.colors && series.colors[p]) || series.color;

  // ---------------------------------------------------------------- kinds of objects

  // A channel group: the band between two bounds filled with the colour of
  // the first bound at each period. An area down from the upper bound in the
  // fill colour, then one down from the lower bound in the background colour,
  // leave the band filled; both go under everything drawn after them.
  function drawChannel(group, pane) {
    const opacity = group.opacity_percent / 100;
    const fillAt = (p) => rgba((group.colors && group.colors[p]) || group.fill, opacity);
    const bounded = (p) => valued(group.top[p]) && valued(group.bottom[p]);
    const common = { lineVisible: false, crosshairMarkerVisible: false, priceFormat: priceFormat(source.precision) };
    const entry = draw({ kind: 'channel', id: group.name, label: group.label, group }, LWC.AreaSeries,
      Object.assign({ topColor: rgba(group.fill, opacity), bottomColor: rgba(group.fill, opacity) }, common), pane);
    entry.pointAt = (p) => {
      if (!bounded(p)) return gap(p);
      const fill = fillAt(p);
      return { time: times[p], value: Math.max(group.top[p], group.bottom[p]), topColor: fill, bottomColor: fill };
    };
    entry.maskPointAt = (p) => (bounded(p) ? { time: times[p], value: Math.min(group.top[p], group.bottom[p]) } : gap(p));
    drawPeriods(entry);
    entry.mask = chart.addSeries(LWC.AreaSeries,
      Object.assign({ topColor: background, bottomColor: background }, quiet, common), pane);
    entry.mask.setData(pointsOf(entry.maskPointAt));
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
      entry.pointAt = (p) => (valued(close[p])
        ? { time: times[p], open: prices.open[p], high: prices.high[p], low: prices.low[p], close: close[p] }
        : gap(p));
      drawPeriods(entry);
    } else {
      const entry = draw({ kind: 'price', id: 'price', label: source.name }, LWC.LineSeries, {
        color: '#5d6b7a', lineWidth: 1, priceFormat: priceFormat(source.precision), lastValueVisible: true,
      }, pricePane);
      entry.pointAt = (p) => (valued(close[p]) ? { time: times[p], value: close[p] } : gap(p));
      drawPeriods(entry);
    }
  }

  // A candle group: its four output series drawn as candles, coloured by the
  // first of them that has colours per period (up and down colours without).
  const seriesById = new Map(data.series.map((s) => [s.id, s]));
  const membersOf = (group) => [group.open, group.high, group.low, group.close].map((id) => seriesById.get(id));
  function drawCandles(group, pane) {
    const members = membersOf(group);
    const entry = draw({ kind: 'candles', id: group.name, label: group.label, group },
      LWC.CandlestickSeries, {
        upColor, downColor, borderVisible: false, wickUpColor: upColor, wickDownColor: downColor,
        priceFormat: priceFormat(decimals(members[3])), lastValueVisible: true,
      }, pane);
    const colored = members.find((s) => s.colors);
    entry.pointAt = (p) => {
      const [o, h, l, c] = members.map((s) => s.values[p]);
      if (![o, h, l, c].every(valued)) return gap(p);
      const point = { time: times[p], open: o, high: h, low: l, close: c };
      if (colored) point.color = point.wickColor = point.borderColor = colorAt(colored, p);
      return point;
    };
    drawPeriods(entry);
  }

  // A line is drawn segment by segment, the segment from period t - 1 to t in
  // the colour of t; the library colours a segment by the point it starts
  // from, so each point takes the colour of the next one. No segment bridges
  // periods without a value, nor leads into a break: one that would is
  // transparent.
  const unjoined = 'rgba(0, 0, 0, 0)';
  function segmentColorAt(series, p, breaks, lastValued) {
    if (p === lastValued) return colorAt(series, p);
    const next = p + 1;
    return valued(series.values[next]) && !breaks.has(next) ? colorAt(series, next) : unjoined;
  }

  // Output series, by draw kind; each shows its last value on the price scale.
  const seriesKinds = {
    line(series, pane) {
      const entry = draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.LineSeries, {
        color: series.color, lineWidth: series.width, lineStyle: lineStyles[series.line_style],
        priceFormat: priceFormat(decimals(series)), lastValueVisible: true,
      }, pane);
      const breaks = new Set(series.breaks || []);
      let lastValued = series.values.length - 1;
      while (lastValued >= 0 && !valued(series.values[lastValued])) --lastValued;
      entry.colorAt = (p) => segmentColorAt(series, p, breaks, lastValued);
      return entry;
    },
    dot(series, pane) {
      return draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.LineSeries, {
        color: series.color, lineVisible: false, pointMarkersVisible: true, pointMarkersRadius: series.width + 1,
        priceFormat: priceFormat(decimals(series)), lastValueVisible: true,
      }, pane);
    },
    histogram(series, pane) {
      return draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.HistogramSeries, {
        color: series.color, base: 0, priceFormat: priceFormat(decimals(series)), lastValueVisible: true,
      }, pane);
    },
  };
  // The chart point of a series' period: its value in the colour of that period
  // (of the segment after it, for a line).
  function seriesPointAt(entry, p) {
    const v = entry.series.values[p];
    if (!valued(v)) return gap(p);
    const color = entry.colorAt ? entry.colorAt(p) : colorAt(entry.series, p);
    // The series' own colour is the library's default: a million points are lighter without it.
    return color === entry.series.color ? { time: times[p], value: v } : { time: times[p], value: v, color };
  }
  function drawSeries(series, pane) {
    const entry = (seriesKinds[series.draw_kind] || seriesKinds.line)(series, pane);
    entry.pointAt = (p) => seriesPointAt(entry, p);
    drawPeriods(entry);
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
    const entry = draw({ kind: 'markers', id: output.label || output.name, label: output.label || output.name, output },
      LWC.LineSeries, {
        color: output.color, lineVisible: false, pointMarkersVisible: false, crosshairMarkerVisible: false,
        priceFormat: priceFormat(source.precision),
      }, pane);
    entry.markerAt = new Map(output.markers.map((m) => [m.period, m]));
    entry.pointAt = (p) => {
      const m = entry.markerAt.get(p);
      return m ? { time: times[p], value: m.price } : gap(p);
    };
    drawPeriods(entry);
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
  function periodAt(date) {
    let low = 0, high = periods - 1, found = 0;
    while (low <= high) {
      const mid = (low + high) >> 1;
      // Periods past the newest bar of a tick source have no date: they lie past any date.
      if (data.dates[mid] !== null && data.dates[mid] <= date) {
        found = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return Math.min(found, Math.max(0, source.size - 1));
  }

  // A chart line: a straight line between two dates and prices, in its own
  // colour, width and style, its end price shown on the scale.
  function drawChartLine(line, pane) {
    const from = periodAt(line.start_date), to = periodAt(line.end_date);
    const entry = draw({ kind: 'chart_line', id: line.number, label: line.text, line, from, to }, LWC.LineSeries, {
      color: line.color, lineWidth: line.width, lineStyle: lineStyles[line.line_style],
      pointMarkersVisible: from === to, crosshairMarkerVisible: false, priceFormat: priceFormat(source.precision),
      lastValueVisible: true,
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
    const carried = new Map();
    for (const l of placed) if (!carried.has(l.period)) carried.set(l.period, l.price);
    entry.pointAt = (p) => (carried.has(p) ? { time: times[p], value: carried.get(p) } : gap(p));
    drawPeriods(entry);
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
  // Every period when they fit at the library's narrowest spacing, else the newest that do.
  chart.timeScale().fitContent();

  // ---------------------------------------------------------------- header and legends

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

  const format = (v, precision) => (valued(v) ? v.toFixed(precision) : '–');
  // What the legends show at period p, as [pane, colour, text] items: the
  // date and the prices in the price pane, each thing the indicator drew in
  // the pane it is drawn in.
  function legendItems(p) {
    const items = [];
    const close = data.prices.close[p];
    if (source.kind === 'bar') {
      const pr = data.prices;
      const text = p < source.size && valued(close)
        ? ['open', 'high', 'low', 'close']
          .map((k) => `${k[0].toUpperCase()} ${format(pr[k][p], source.precision)}`).join(' ')
        : '–';
      items.push([pricePane, null, text]);
    } else {
      items.push([pricePane, null, `${source.name} ${format(p < source.size ? close : null, source.precision)}`]);
    }
    // The cloud's fill after what is drawn over it.
    const channels = drawn.filter((entry) => entry.kind === 'channel');
    for (const entry of drawn.filter((x) => x.kind !== 'channel').concat(channels)) {
      const pane = entry.pane;
      if (entry.kind === 'candles') {
        const members = membersOf(entry.group);
        const colored = members.find((s) => s.colors);
        items.push([pane, colored ? colorAt(colored, p) : null, [entry.group.label || entry.group.name]
          .concat(members.map((s) => `${s.label} ${format(s.values[p], decimals(s))}`)).join(' ')]);
      } else if (entry.kind === 'series') {
        const s = entry.series;
        items.push([pane, colorAt(s, p), `${s.label} ${format(s.values[p], decimals(s))}`]);
      } else if (entry.kind === 'markers') {
        // Named whether or not the period has a marker.
        const m = entry.markerAt.get(p);
        items.push([pane, entry.output.color, `${entry.label} ${m ? m.hint || m.text : '–'}`]);
      } else if (entry.kind === 'chart_line') {
        if (entry.line.text && p >= entry.from && p <= entry.to) items.push([pane, entry.line.color, entry.line.text]);
      } else if (entry.kind === 'channel') {
        const g = entry.group;
        items.push([pane, (g.colors && g.colors[p]) || g.fill,
          `${g.label} ${format(g.top[p], source.precision)} / ${format(g.bottom[p], source.precision)}`]);
      }
    }
    return items;
  }

  // One legend box at the top of each pane, inside the pane's cell once the
  // library has laid it out (on a later frame), so that it stays there as the
  // panes are resized and goes with the chart when the chart is removed.
  // (A box an earlier drawing of this page left unplaced goes first.)
  for (const left of container.querySelectorAll(':scope > .legend')) left.remove();
  const legends = chart.panes().map(() => {
    const box = document.createElement('div');
    box.className = 'legend';
    box.style.visibility = 'hidden';
    container.append(box);
    return box;
  });
  function placeLegends() {
    let placed = true;
    chart.panes().forEach((pane, i) => {
      const row = pane.getHTMLElement();
      const cell = row && row.querySelector('td:nth-child(2)');
      if (!cell) {
        placed = false;
      } else if (legends[i].parentElement !== cell) {
        cell.append(legends[i]);
        legends[i].style.visibility = '';
      }
    });
    return placed;
  }
  let legendPeriod;
  function showLegend(p) {
    legendPeriod = p;
    for (const box of legends) box.replaceChildren();
    const date = document.createElement('span');
    date.className = 'date';
    date.textContent = dateText(p);
    legends[pricePane].append(date);
    for (const [pane, color, text] of legendItems(p)) {
      const item = document.createElement('span');
      item.className = 'item';
      if (color) {
        const swatch = document.createElement('span');
        swatch.className = 'swatch';
        swatch.style.background = color;
        item.append(swatch);
      }
      item.append(text);
      legends[pane].append(item);
    }
  }
  const newest = Math.max(0, source.size - 1);
  chart.subscribeCrosshairMove((param) => {
    const p = param.time === undefined ? undefined : periodOfTime(param.time);
    showLegend(p === undefined ? newest : p);
  });
  showLegend(newest);

  // Ready for a reader once the legends stand in their panes (a few frames at most).
  const state = {
    data, chart, drawn, times, legends, ready: false,
    get legendPeriod() { return legendPeriod; },
  };
  window.barwiseChart = state;
  let frames = 0;
  (function settle() {
    if (placeLegends() || ++frames > 120) state.ready = true;
    else requestAnimationFrame(settle);
  })();
})();
