// Draws one indicator instance from the document barwise writes for it (the
// same document `barwise run --format json` prints): the prices, then every
// kind of object the instance created, each kind by its own drawing function,
// and a legend at the top of each pane. What is drawn per period comes from
// each drawn entry's pointAt(p), the chart point of period p, so that a
// period can be drawn again alone: the live page hands each change of the
// instance to apply(), which writes it into the document and draws again
// only what changed, through the library's incremental calls.
'use strict';
(function () {
  const LWC = window.LightweightCharts;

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
  function priceFormat(precision) {
    return { type: 'price', precision, minMove: Math.pow(10, -precision) };
  }
  const quiet = { lastValueVisible: false, priceLineVisible: false };
  // A value at its period: only null is no value (0 is one).
  const valued = (v) => v !== null && v !== undefined;
  const colorAt = (series, p) => (series.colors && series.colors[p]) || series.color;
  // A line's segment that must not show: it bridges periods without a value, or leads into a break.
  const unjoined = 'rgba(0, 0, 0, 0)';
  // Texts in a glyph font that stand for the library's arrows.
  const glyphShapes = { wingdings: { 217: 'arrowUp', 218: 'arrowDown' } };
  const markerPositions = { top: 'atPriceTop', bottom: 'atPriceBottom' };

  // The first index of a sorted array whose period (or number) is at least p.
  function lowerBound(list, p, periodOf = (x) => x) {
    let low = 0, high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (periodOf(list[mid]) < p) low = mid + 1;
      else high = mid;
    }
    return low;
  }
  function grow(values, p) {
    while (values.length <= p) values.push(null);
  }
  // list[from, to) replaced by items, in place (a spread of many items overflows the stack).
  function replaceRange(list, from, to, items) {
    if (items.length < 4096) return list.splice(from, to - from, ...items);
    const tail = list.slice(to);
    list.length = from;
    for (const x of items) list.push(x);
    for (const x of tail) list.push(x);
  }
  // Whether the library holds this point already (null: it holds a gap there).
  function samePoint(point, held) {
    const keys = Object.keys(point).filter((k) => k !== 'time');
    if (!held) return keys.length === 0;
    const heldKeys = Object.keys(held).filter((k) => k !== 'time');
    return keys.length === heldKeys.length && keys.every((k) => held[k] === point[k]);
  }
  // Past this many points of one series to draw again, setting all of its points costs less.
  const fewPoints = 64;

  function drawChart(data) {
    const source = data.source;
    let periods = data.periods;

    const byDate = data.dates.map(toSeconds);
    const datesUsable = byDate.every((t, p) => t !== null && (p === 0 || t > byDate[p - 1]));
    const times = datesUsable ? byDate : data.dates.map((_, p) => p);
    const timeOf = (p) => (datesUsable ? toSeconds(data.dates[p]) : p);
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
    function decimals(series) {
      return series && series.precision !== null && series.precision !== undefined ? series.precision : source.precision;
    }

    // -------------------------------------------------------------- chart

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
    // Everything drawn with a point (or a gap) at every period: the entry, its
    // library series and the point it holds at each, what a change draws
    // again. Live, a long series of values goes on in chunks, each a library
    // series of its own from the period where the one before ends (which both
    // hold): the library draws a series whole again whenever one of its points
    // changes, so a change near the newest bar redraws a short chunk rather
    // than the history.
    const perPeriod = [];
    function drawPeriods(entry, api = entry.api, pointAt = entry.pointAt) {
      api.setData(pointsOf(pointAt));
      perPeriod.push({ entry, api, pointAt, chunks: [{ api, start: 0 }],
        chunked: ['price', 'series', 'candles', 'channel'].includes(entry.kind) });
      return entry;
    }
    const gap = (p) => ({ time: times[p] });

    // -------------------------------------------------------------- kinds of objects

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
      drawPeriods(entry, entry.mask, entry.maskPointAt);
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
      entry.pointAt = (p) => {
        const [o, h, l, c] = members.map((s) => s.values[p]);
        if (![o, h, l, c].every(valued)) return gap(p);
        const point = { time: times[p], open: o, high: h, low: l, close: c };
        // Found at each period: a member may get its colours per period only later, from a live change.
        const colored = members.find((s) => s.colors);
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
    function segmentColorAt(series, p, breaks, lastValued) {
      if (p === lastValued) return colorAt(series, p);
      const next = p + 1;
      return valued(series.values[next]) && !breaks.has(next) ? colorAt(series, next) : unjoined;
    }
    function lastValuedOf(series) {
      let p = series.values.length - 1;
      while (p >= 0 && !valued(series.values[p])) --p;
      return p;
    }

    // Output series, by draw kind; each shows its last value on the price scale.
    const seriesKinds = {
      line(series, pane) {
        const entry = draw({ kind: 'series', id: series.id, label: series.label, series }, LWC.LineSeries, {
          color: series.color, lineWidth: series.width, lineStyle: lineStyles[series.line_style],
          priceFormat: priceFormat(decimals(series)), lastValueVisible: true,
        }, pane);
        entry.breaks = new Set(series.breaks || []);
        entry.lastValued = lastValuedOf(series);
        entry.colorAt = (p) => segmentColorAt(series, p, entry.breaks, entry.lastValued);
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
    const markerEntries = [];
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
      entry.shownOf = (m) => {
        const glyph = glyphs && glyphs[m.text];
        return glyph
          ? { time: times[m.period], position, price: m.price, color: output.color, shape: glyph, size: output.size / 14 }
          : { time: times[m.period], position, price: m.price, color: output.color, shape: 'circle', size: 0,
            text: m.text };
      };
      // The library's markers, in the order of the output's.
      entry.shown = output.markers.map(entry.shownOf);
      entry.markers = LWC.createSeriesMarkers(entry.api, entry.shown);
      markerEntries.push(entry);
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
    const lineEntries = new Map();  // by number
    function chartLineLook(line, from, to) {
      return {
        color: line.color, lineWidth: line.width, lineStyle: lineStyles[line.line_style],
        pointMarkersVisible: from === to, crosshairMarkerVisible: false, priceFormat: priceFormat(source.precision),
        lastValueVisible: true,
      };
    }
    // Its points as [period, price], one where both ends stand at one period.
    function chartLinePoints(line) {
      const from = periodAt(line.start_date), to = periodAt(line.end_date);
      return { from, to, points: from === to ? [[from, line.start_price]] : [[from, line.start_price], [to, line.end_price]] };
    }
    function drawChartLine(line, pane) {
      const { from, to, points } = chartLinePoints(line);
      const entry = draw({ kind: 'chart_line', id: line.number, label: line.text, line, from, to, points },
        LWC.LineSeries, chartLineLook(line, from, to), pane);
      entry.api.setData(points.map(([p, value]) => ({ time: times[p], value })));
      lineEntries.set(line.number, entry);
    }

    // Chart labels: texts at a date and price, carried by one hidden line.
    let labelsEntry = null;
    function placeLabels(labels) {
      const placed = labels.map((l) => Object.assign({ period: periodAt(l.date) }, l))
        .sort((a, b) => a.period - b.period);
      const carried = new Map();
      for (const l of placed) if (!carried.has(l.period)) carried.set(l.period, l.price);
      return { placed, carried };
    }
    const labelShown = (l) => ({
      time: times[l.period], position: 'atPriceMiddle', price: l.price, color: l.color, shape: 'circle', size: 0,
      text: l.text,
    });
    // (A live change that brings the first labels makes their carrier with no
    // point: each label's point goes to a period the axis has already.)
    function drawChartLabels(labels, pane, live = false) {
      if (!labels.length) return;
      const entry = draw({ kind: 'chart_labels', id: 'labels', label: 'labels' }, LWC.LineSeries, {
        lineVisible: false, pointMarkersVisible: false, crosshairMarkerVisible: false,
        priceFormat: priceFormat(source.precision),
      }, pane);
      const { placed, carried } = placeLabels(labels);
      entry.carried = live ? new Map() : carried;
      entry.pointAt = (p) => (entry.carried.has(p) ? { time: times[p], value: entry.carried.get(p) } : gap(p));
      if (!live) drawPeriods(entry);
      entry.shown = live ? [] : placed.map(labelShown);
      entry.markers = LWC.createSeriesMarkers(entry.api, entry.shown);
      labelsEntry = entry;
    }

    // -------------------------------------------------------------- drawing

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

    // -------------------------------------------------------------- header and legends

    document.title = data.name || data.indicator;
    document.getElementById('title').textContent = data.name || data.indicator;
    function showHeader() {
      document.getElementById('source').textContent =
        [source.instrument, source.name !== source.instrument ? source.name : '', source.bar_size,
          `${source.size} periods`].filter((x) => x).join(' · ');
      const notes = [];
      if (data.status) notes.push(data.status);
      if (data.stop_message) notes.push('stopped: ' + data.stop_message);
      if (!data.complete) notes.push('the server data did not all arrive');
      document.getElementById('status').textContent = notes.join(' · ');
    }
    showHeader();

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
    let newest = Math.max(0, source.size - 1);
    // Whether the pointer is on a bar: else the legend shows the newest, whichever that is.
    let pointing = false;
    chart.subscribeCrosshairMove((param) => {
      const p = param.time === undefined ? undefined : periodOfTime(param.time);
      pointing = p !== undefined;
      showLegend(p === undefined ? newest : p);
    });
    showLegend(newest);

    // -------------------------------------------------------------- live changes

    // A per-period colour. The first one a series gets gives its earlier values
    // the colour they showed, its own (a group's: its fill, the closest the
    // document says of its first bound's).
    function setColor(into, p, color, values, own) {
      if (color !== null && !into.colors) into.colors = values.map((v) => (valued(v) ? own : null));
      if (into.colors) {
        grow(into.colors, p);
        into.colors[p] = color;
      }
    }

    // A text marker of a row, kept in the output's markers (ordered by period)
    // and in the library's list alongside; the output is marked to be set again.
    function writeMarker(i, p, m) {
      const output = data.marker_outputs[i];
      const entry = markerEntries[i];
      const had = entry.markerAt.get(p);
      if (!m && !had) return;
      if (m && had && had.price === m.price && had.text === m.text && had.hint === m.hint) return;
      const at = lowerBound(output.markers, p, (x) => x.period);
      const marker = m && Object.assign({ period: p }, m);
      if (had && marker) {
        output.markers[at] = marker;
        entry.shown[at] = entry.shownOf(marker);
      } else if (had) {
        output.markers.splice(at, 1);
        entry.shown.splice(at, 1);
      } else {
        output.markers.splice(at, 0, marker);
        entry.shown.splice(at, 0, entry.shownOf(marker));
      }
      if (marker) entry.markerAt.set(p, marker);
      else entry.markerAt.delete(p);
      entry.markersChanged = true;
    }

    // One JSON row (as `barwise run --follow --format json` prints it) into the document.
    function writeRow(row) {
      const p = row.period;
      if (p >= periods) periods = data.periods = p + 1;
      grow(data.dates, p);
      data.dates[p] = row.date;
      if (row.prices) {
        for (const [k, v] of Object.entries(row.prices)) {
          const into = data.prices[k];
          grow(into, p);
          into[p] = v;
        }
        source.size = Math.max(source.size, p + 1);
      }
      row.series.forEach((s, i) => {
        const into = data.series[i];
        grow(into.values, p);
        into.values[p] = s.value;
        setColor(into, p, s.color, into.values, into.color);
      });
      row.markers.forEach((m, i) => writeMarker(i, p, m));
      row.channels.forEach((c, i) => {
        const into = data.channel_groups[i];
        for (const k of ['top', 'bottom']) {
          grow(into[k], p);
          into[k][p] = c[k];
        }
        setColor(into, p, c.color, into.top, into.fill);
      });
    }

    // What the rows do not carry: chart lines and labels drawn or removed,
    // the breaks of a range of a series' periods, bookmarks from the first
    // that changed, the status text. `touched` gathers what is to be drawn again.
    function writeObjects(o, touched) {
      if (o.recalculated) touched.recalculated = true;
      if (o.status !== undefined) data.status = o.status;
      const byNumber = (list, number) => list.findIndex((x) => x.number === number);
      const put = (list, item) => {
        const at = byNumber(list, item.number);
        if (at >= 0) list[at] = item;
        else list.splice(lowerBound(list, item.number, (x) => x.number), 0, item);
      };
      const take = (list, number) => {
        const at = byNumber(list, number);
        if (at >= 0) list.splice(at, 1);
      };
      for (const l of o.lines || []) put(data.chart_lines, l), touched.lines.add(l.number);
      for (const n of o.lines_removed || []) take(data.chart_lines, n), touched.lines.add(n);
      for (const l of o.labels || []) put(data.chart_labels, l), (touched.labels = true);
      for (const n of o.labels_removed || []) take(data.chart_labels, n), (touched.labels = true);
      for (const b of o.breaks || []) {
        const series = data.series[b.series];
        const list = series.breaks;
        const from = lowerBound(list, b.first), to = lowerBound(list, b.last + 1);
        const entry = drawn.find((x) => x.kind === 'series' && x.series === series);
        if (entry && entry.breaks) {
          // A break that comes or goes changes the segment into its period.
          const now = new Set(b.at);
          for (const q of list.slice(from, to)) if (!now.has(q)) entry.breaks.delete(q), touched.segments.push([entry, q - 1]);
          for (const q of b.at) if (!entry.breaks.has(q)) entry.breaks.add(q), touched.segments.push([entry, q - 1]);
        }
        replaceRange(list, from, to, b.at);
      }
      for (const b of o.bookmarks || []) {
        const list = data.series[b.series].bookmarks;
        replaceRange(list, b.from, list.length, b.tail);
      }
    }

    // The chunks of a drawing that hold period p, the newest first: one, or two where they meet.
    const chunkEnd = (part, i) => (i + 1 < part.chunks.length ? part.chunks[i + 1].start : periods - 1);
    function chunksAt(part, p) {
      const at = [];
      for (let i = part.chunks.length - 1; i >= 0 && p <= chunkEnd(part, i); --i) {
        if (p >= part.chunks[i].start) at.push(part.chunks[i]);
      }
      return at;
    }
    // A chunk's points, from its first period to its last (or `end`).
    function setChunk(part, i, end = chunkEnd(part, i)) {
      const out = [];
      for (let p = part.chunks[i].start; p <= end; ++p) out.push(part.pointAt(p));
      part.chunks[i].api.setData(out);
    }
    // A new chunk from period `start` on, drawn just over the one before, which leaves it the last value on the scale.
    function addChunk(part, start) {
      const last = part.chunks[part.chunks.length - 1].api;
      const api = chart.addSeries(LWC[last.seriesType() + 'Series'], last.options(), last.getPane().paneIndex());
      api.setSeriesOrder(last.seriesOrder() + 1);
      last.applyOptions({ lastValueVisible: false });
      part.chunks.push({ api, start });
      return api;
    }
    // Periods a chunk holds past its start before a new one starts, and the
    // periods before the newest that the first live chunk takes from the
    // history (a reader of the page, its test, may make them small).
    const { periods: chunkPeriods, taken: takenPeriods } = window.barwiseChunks || { periods: 2048, taken: 512 };
    // The history's series gives up its newest periods to a first live chunk.
    function split(part, known) {
      const start = known - 1 - takenPeriods;
      const history = part.chunks[0].api;
      let held = 0;
      for (let p = start + 1; p < known; ++p) if (history.dataByIndex(p) !== null) ++held;
      if (held) history.pop(held);
      addChunk(part, start);
      setChunk(part, 1, known - 1);
    }

    // Draws a drawing's points at these periods (oldest first) again where they
    // differ from what the library holds; `known` periods it held before, those
    // after it appends. Many points of one chunk are set whole.
    function redrawPoints(part, at, known) {
      if (part.chunked && part.chunks.length === 1 && known > chunkPeriods + takenPeriods && at.length &&
          at[0] >= known - takenPeriods) {
        split(part, known);
      }
      const points = [];
      for (const p of at) {
        const point = part.pointAt(p);
        if (p < known && samePoint(point, chunksAt(part, p)[0].api.dataByIndex(p))) continue;
        points.push([p, point]);
      }
      if (points.length > fewPoints) {
        const set = new Set(points.flatMap(([p]) => chunksAt(part, p).map((c) => part.chunks.indexOf(c))));
        for (const i of set) setChunk(part, i);
        return;
      }
      for (const [p, point] of points) {
        let last = part.chunks[part.chunks.length - 1];
        if (p >= known) {
          if (part.chunked && p - last.start > chunkPeriods) {
            addChunk(part, p - 1).update(part.pointAt(p - 1));
            last = part.chunks[part.chunks.length - 1];
          }
          last.api.update(point);
          continue;
        }
        // Every period but the newest is earlier than a chunk's last, or one of a chunk done with.
        for (const chunk of chunksAt(part, p)) chunk.api.update(point, chunk !== last || p < known - 1);
      }
    }

    // A chart line drawn again (or removed) after a change of it, or of the newest period its dates stand at.
    const spareLines = [];  // library series of removed lines, empty, for lines drawn later
    function redrawChartLine(number) {
      const line = data.chart_lines.find((l) => l.number === number);
      let entry = lineEntries.get(number);
      const clear = (old) => {
        for (const [p] of old) entry.api.update({ time: times[p] }, true);
      };
      if (!line) {
        if (!entry) return;
        clear(entry.points);
        drawn.splice(drawn.indexOf(entry), 1);
        lineEntries.delete(number);
        spareLines.push(entry.api);
        return;
      }
      const { from, to, points } = chartLinePoints(line);
      if (!entry) {
        entry = { kind: 'chart_line', id: number, pane: indicatorPane, points: [] };
        const spare = spareLines.pop();
        if (spare) {
          entry.api = spare;
          entry.api.applyOptions(chartLineLook(line, from, to));
          drawn.push(entry);
        } else {
          draw(entry, LWC.LineSeries, chartLineLook(line, from, to), indicatorPane);
        }
        lineEntries.set(number, entry);
      } else if (['color', 'width', 'line_style'].some((k) => entry.line[k] !== line[k]) || (entry.from === entry.to) !== (from === to)) {
        entry.api.applyOptions(chartLineLook(line, from, to));
      }
      // Every end stands at a period the axis has: updates in place, wherever they are.
      clear(entry.points.filter(([p]) => !points.some(([q]) => q === p)));
      for (const [p, value] of points) {
        if (!entry.points.some(([q, v]) => q === p && v === value)) entry.api.update({ time: times[p], value }, true);
      }
      Object.assign(entry, { label: line.text, line, from, to, points });
    }

    // The chart labels placed again: their carrier's points where they moved, their markers where any changed.
    function redrawChartLabels() {
      const labels = data.chart_labels;
      if (!labelsEntry) drawChartLabels(labels, indicatorPane, true);
      if (!labelsEntry) return;
      const { placed, carried } = placeLabels(labels);
      const before = labelsEntry.carried;
      labelsEntry.carried = carried;
      const at = [...new Set([...before.keys(), ...carried.keys()])].filter((p) => before.get(p) !== carried.get(p))
        .sort((a, b) => a - b);
      redrawPoints({ pointAt: labelsEntry.pointAt, chunks: [{ api: labelsEntry.api, start: 0 }] }, at, periods);
      const shown = placed.map(labelShown);
      if (JSON.stringify(shown) !== JSON.stringify(labelsEntry.shown)) {
        labelsEntry.shown = shown;
        labelsEntry.markers.setMarkers(shown);
      }
    }

    // The whole chart drawn anew from the document: after a recalculation, or
    // when the time axis must change what it counts in. The view stays as the
    // user had it, moved along with new bars when it showed the newest.
    function redraw(range, periodsBefore) {
      chart.remove();
      const next = drawChart(data);
      if (range && range.to >= periodsBefore - 1.5 && range.from <= 0.5) return next;  // every period: fitted again
      if (range) {
        const shift = range.to >= periodsBefore - 1.5 ? periods - periodsBefore : 0;
        next.chart.timeScale().setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
      }
      return next;
    }

    // Applies changes in order, each {rows} (JSON rows) or {objects} (as the
    // live page's events carry them), and draws what they changed; the chart
    // state that shows them (this one, or a new one after a redraw).
    function apply(changes) {
      const periodsBefore = periods, sizeBefore = source.size, chunksBefore = state.chunks;
      const range = chart.timeScale().getVisibleLogicalRange();
      const touched = { recalculated: false, lines: new Set(), labels: false, segments: [] };
      const written = new Set();
      for (const change of changes) {
        if (change.objects) writeObjects(change.objects, touched);
        for (const row of change.rows || []) {
          writeRow(row);
          written.add(row.period);
        }
      }
      for (const s of data.series) {
        grow(s.values, periods - 1);
        if (s.colors) grow(s.colors, periods - 1);
      }
      for (const g of data.channel_groups) {
        for (const k of ['top', 'bottom']) grow(g[k], periods - 1);
        if (g.colors) grow(g.colors, periods - 1);
      }
      grow(data.dates, periods - 1);
      for (let p = periodsBefore; p < periods; ++p) written.add(p);
      const at = [...written].sort((a, b) => a - b);

      // The time of each period written: new ones are added to the axis; one
      // that moved (a period past the newest bar when a new bar came at
      // another date than the one foreseen) has each series set again; one
      // that leaves the dates unusable for the axis draws the chart anew.
      let moved = false, usable = true;
      for (const p of at) {
        const t = timeOf(p);
        if (p < periodsBefore && t !== times[p]) moved = true;
        times[p] = t;
      }
      for (const p of at) {
        const t = times[p];
        if (t === null || (p > 0 && !(times[p - 1] < t)) || (p + 1 < periods && !(t < times[p + 1]))) usable = false;
      }
      if (touched.recalculated || !usable) return redraw(range, periodsBefore);

      // The lines' segments depend on the period after each and on the last valued one.
      const segments = new Map();
      for (const [entry, p] of touched.segments) {
        if (!segments.has(entry)) segments.set(entry, new Set());
        segments.get(entry).add(p);
      }
      for (const entry of drawn) {
        if (!entry.colorAt) continue;
        const more = segments.get(entry) || new Set();
        more.add(entry.lastValued);
        entry.lastValued = lastValuedOf(entry.series);
        more.add(entry.lastValued);
        for (const p of at) more.add(p - 1);
        segments.set(entry, more);
      }
      for (const part of perPeriod) {
        if (moved) {
          part.chunks.forEach((_, i) => setChunk(part, i));
          continue;
        }
        let periodsOf = at;
        const more = segments.get(part.entry);
        if (more) {
          periodsOf = [...new Set([...at, ...more])].filter((p) => p >= 0 && p < periods).sort((a, b) => a - b);
        }
        redrawPoints(part, periodsOf, periodsBefore);
      }
      for (const entry of markerEntries) {
        if (!entry.markersChanged) continue;
        entry.markersChanged = false;
        entry.markers.setMarkers(entry.shown);
      }
      // Chart lines and labels stand at the newest period when their dates lie past it: a new bar moves them.
      const numbers = source.size !== sizeBefore ? new Set([...touched.lines, ...lineEntries.keys()]) : touched.lines;
      for (const number of numbers) redrawChartLine(number);
      if (touched.labels || (source.size !== sizeBefore && labelsEntry)) redrawChartLabels();

      newest = Math.max(0, source.size - 1);
      showHeader();
      showLegend(pointing ? legendPeriod : newest);
      // A view of every period stays one; one that showed the newest moves along
      // with new bars; another stays where it was (the library's own moves
      // follow its last points, which a new chunk or periods set again shift).
      const chunks = state.chunks;
      const atEnd = range && range.to >= periodsBefore - 1.5;
      if (range && periods > periodsBefore && atEnd && range.from <= 0.5) {
        chart.timeScale().fitContent();
      } else if (range && (periods > periodsBefore || moved || chunks !== chunksBefore)) {
        const shift = atEnd ? periods - periodsBefore : 0;
        chart.timeScale().setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
      }
      return state;
    }

    // Ready for a reader once the legends stand in their panes (a few frames at most).
    // The library's points of an entry (or of its channel's mask), across its chunks, by time.
    function pointsDrawn(entry, mask = false) {
      const api = mask ? entry.mask : entry.api;
      const part = perPeriod.find((x) => x.api === api);
      if (!part) return api.data();
      const seen = new Set();
      const out = [];
      for (const chunk of part.chunks) {
        for (const x of chunk.api.data()) if (!seen.has(x.time)) seen.add(x.time), out.push(x);
      }
      return out;
    }

    const state = {
      data, chart, drawn, times, legends, ready: false, apply, pointsDrawn,
      get chunks() { return perPeriod.reduce((n, part) => n + part.chunks.length, 0); },
      get legendPeriod() { return legendPeriod; },
    };
    window.barwiseChart = state;
    let frames = 0;
    (function settle() {
      if (placeLegends() || ++frames > 120) state.ready = true;
      else requestAnimationFrame(settle);
    })();
    return state;
  }

  drawChart(JSON.parse(document.getElementById('barwise-data').textContent));
})();
