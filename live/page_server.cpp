#include "live/page_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <sstream>

#include "formats/chart_page.h"
#include "formats/chart_assets.h"

namespace barwise::live {

namespace {

// Changes kept for a browser that falls behind, at most (their bytes are bounded too).
constexpr std::size_t kKeptEvents = 1024;
// A browser that catches up is sent the events it lacks this much at a time (or one larger event).
constexpr std::size_t kCatchUpBytes = 256 * 1024;

// The page's live part: it writes the rows of each event into the document
// the chart page drew from and runs the chart page's script again over it,
// keeping in view the part of the time axis the user looked at (moved along
// with new bars when it showed the newest one). `barwiseLive` tells a reader
// of the page (its test) how many changes it drew and the version it is at.
constexpr std::string_view kLiveScript = R"js(
'use strict';
(function () {
  const live = window.barwiseLive;
  live.updates = 0;
  const holder = document.getElementById('barwise-data');
  const doc = JSON.parse(holder.textContent);
  let pending = [];
  let scheduled = false;

  function grow(values, p) { while (values.length <= p) values.push(null); }
  function apply(row) {
    const p = row.period;
    if (p >= doc.periods) {
      doc.periods = p + 1;
      grow(doc.dates, p);
    }
    doc.dates[p] = row.date;
    if (row.prices) {
      for (const [k, v] of Object.entries(row.prices)) {
        if (!doc.prices[k]) doc.prices[k] = [];
        grow(doc.prices[k], p);
        doc.prices[k][p] = v;
      }
      doc.source.size = Math.max(doc.source.size, p + 1);
    }
    row.series.forEach((s, i) => {
      const into = doc.series[i];
      grow(into.values, p);
      into.values[p] = s.value;
      if (s.color !== null && !into.colors) into.colors = [];
      if (into.colors) {
        grow(into.colors, p);
        into.colors[p] = s.color;
      }
    });
    row.markers.forEach((m, i) => {
      const into = doc.marker_outputs[i];
      into.markers = into.markers.filter((x) => x.period !== p);
      if (m) into.markers.push(Object.assign({ period: p }, m));
      into.markers.sort((a, b) => a.period - b.period);
    });
    row.channels.forEach((c, i) => {
      const into = doc.channel_groups[i];
      for (const k of ['top', 'bottom']) {
        grow(into[k], p);
        into[k][p] = c[k];
      }
      if (c.color !== null && !into.colors) into.colors = [];
      if (into.colors) {
        grow(into.colors, p);
        into.colors[p] = c.color;
      }
    });
    for (const s of doc.series) grow(s.values, doc.periods - 1);
  }

  function redraw() {
    scheduled = false;
    const before = window.barwiseChart;
    const periodsBefore = doc.periods;
    for (const row of pending) apply(row);
    pending = [];
    let range = null;
    let shift = 0;
    if (before && before.chart) {
      range = before.chart.timeScale().getVisibleLogicalRange();
      const atEnd = range && range.to >= periodsBefore - 1.5;
      // A view of every period stays one (the page fits them all); another moves along with new bars.
      if (range && atEnd && range.from <= 0.5) range = null;
      else if (atEnd) shift = doc.periods - periodsBefore;
      before.chart.remove();
    }
    holder.textContent = JSON.stringify(doc);
    new Function(live.chartScript)();
    const after = window.barwiseChart;
    if (range && after && after.chart) {
      after.chart.timeScale().setVisibleLogicalRange({ from: range.from + shift, to: range.to + shift });
    }
    live.updates += 1;
  }

  const events = new EventSource('events?after=' + live.version);
  events.addEventListener('rows', (e) => {
    pending.push(...JSON.parse(e.data));
    live.version = Number(e.lastEventId);
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(redraw);
    }
  });
  events.addEventListener('reload', () => location.reload());
})();
)js";

// Before the first row there is nothing to draw: a page that reloads as soon as there is.
constexpr std::string_view kWaitingPage = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>barwise: waiting for the feed</title></head>
<body style="font: 13px system-ui, sans-serif; margin: 12px">
<p>Waiting for the first row of the feed&hellip;</p>
<script>
'use strict';
const events = new EventSource('events?after=@VERSION@');
events.addEventListener('reload', () => location.reload());
events.addEventListener('rows', () => location.reload());
</script>
</body>
</html>
)html";

// The chart page with the live part before the end of its body.
std::string live_page(const HostedInstance& instance, const PriceData& data, bool complete, const Concealer& conceal,
                      long long version) {
    std::ostringstream chart;
    write_chart(chart, instance, data, complete, conceal);
    std::string page = std::move(chart).str();
    const std::string live = "<script>\nwindow.barwiseLive = {version: " + std::to_string(version) +
                             ", chartScript: " + script_safe(json_text(kChartScript)) + "};\n</script>\n<script>" +
                             std::string(kLiveScript) + "</script>\n";
    const std::size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, live);
    return page;
}

// "host:port" forms a browser on this machine sends for a loopback server; a
// page of another site that renamed itself to this address sends its own name.
bool expected_host(std::string_view header, std::string_view host, int port) {
    if (host == "0.0.0.0" || host == "::") return true;  // the user chose to be reached by any name
    const std::string port_text = std::to_string(port);
    for (std::string_view name : {host, std::string_view("localhost"), std::string_view("127.0.0.1"),
                                  std::string_view("[::1]")}) {
        if (!header.starts_with(name)) continue;
        const std::string_view rest = header.substr(name.size());
        if (rest.empty() || (rest.front() == ':' && rest.substr(1) == port_text)) return true;
    }
    return false;
}

}  // namespace

LivePage::LivePage(std::mutex& state, const Concealer& conceal) : LivePage(state, conceal, Limits{}) {}

LivePage::LivePage(std::mutex& state, const Concealer& conceal, Limits limits)
    : state_(state), conceal_(conceal), limits_(limits), server_(std::make_unique<BoundedServer>(limits.server)) {}

LivePage::~LivePage() { stop(); }

int LivePage::start(const std::string& host, int port) {
    host_ = host;
    BoundedServer& server = *server_;
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (expected_host(request.get_header_value("Host"), host_, port_)) return BoundedServer::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content("not a name of this server\n", "text/plain");
        return BoundedServer::HandlerResponse::Handled;
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(page(), "text/html; charset=utf-8");
    });
    // The page has no icon: said at once, rather than as a missing page.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.Get("/data.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(document(), "application/json");
    });
    server.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
        // A browser that reconnects says the last event it had.
        const std::string said = request.has_header("Last-Event-ID") ? request.get_header_value("Last-Event-ID")
                                                                      : request.get_param_value("after");
        long long after = -1;
        auto [end, error] = std::from_chars(said.data(), said.data() + said.size(), after);
        {
            std::lock_guard lock(events_mutex_);
            if (error != std::errc{} || end != said.data() + said.size() || after < 0 || after > version_)
                after = version_;
            if (watchers_ >= kMaxWatchers) {
                // Said, and the connection ends: it holds nothing while the browser waits to try again.
                response.status = 503;
                response.set_header("Connection", "close");
                response.set_content("too many pages follow this instance\n", "text/plain");
                return;
            }
            ++watchers_;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, after](std::size_t, httplib::DataSink& sink) mutable {
                std::string out;
                {
                    std::unique_lock lock(events_mutex_);
                    // A comment now and then finds a browser that has gone.
                    events_changed_.wait_for(lock, std::chrono::seconds(15),
                                             [&] { return stopping_ || version_ > after; });
                    if (stopping_) return false;
                    if (version_ == after) {
                        out = ": still here\n\n";
                    } else if (events_.empty() || events_.front().version > after + 1) {
                        out = "event: reload\ndata: {}\n\n";
                        after = version_;
                    } else {
                        // The events it lacks, a piece at a time: the next call sends the next piece.
                        auto e = events_.begin() + (after + 1 - events_.front().version);
                        do {
                            out += e->text;
                            after = e->version;
                        } while (++e != events_.end() && out.size() + e->text.size() <= kCatchUpBytes);
                    }
                }
                return sink.write(out.data(), out.size());
            },
            [this](bool) {
                std::lock_guard lock(events_mutex_);
                --watchers_;
            });
    });
    port_ = server.start(host, port);
    return port_;
}

void LivePage::stop() {
    {
        std::lock_guard lock(events_mutex_);
        stopping_ = true;
    }
    events_changed_.notify_all();
    if (server_) server_->stop();
}

std::string LivePage::page() const {
    std::lock_guard lock(state_);
    long long version;
    {
        std::lock_guard events(events_mutex_);
        version = version_;
    }
    if (instance_) return live_page(*instance_, *data_, true, conceal_, version);
    if (!frozen_page_.empty()) return frozen_page_;
    std::string waiting(kWaitingPage);
    waiting.replace(waiting.find("@VERSION@"), 9, std::to_string(version));
    return waiting;
}

std::string LivePage::document() const {
    std::lock_guard lock(state_);
    if (!instance_) return frozen_document_.empty() ? "null\n" : frozen_document_;
    std::ostringstream out;
    write_json(out, *instance_, *data_, true, conceal_);
    return std::move(out).str();
}

void LivePage::publish(const std::string& kind, const std::string& data) {
    {
        std::lock_guard lock(events_mutex_);
        ++version_;
        events_.push_back(
            Event{version_, "id: " + std::to_string(version_) + "\nevent: " + kind + "\ndata: " + data + "\n\n"});
        kept_bytes_ += events_.back().text.size();
        // The oldest go first; an event larger than all that may be kept is not kept either.
        while (!events_.empty() && (events_.size() > kKeptEvents || kept_bytes_ > limits_.kept_event_bytes)) {
            kept_bytes_ -= events_.front().text.size();
            events_.pop_front();
        }
    }
    events_changed_.notify_all();
}

void LivePage::freeze(const HostedInstance& instance, const PriceData& data, bool complete,
                      const Concealer& conceal) {
    long long version;
    {
        std::lock_guard events(events_mutex_);
        version = version_ + 1;  // the reload that tells the pages
    }
    frozen_page_ = live_page(instance, data, complete, conceal, version);
    std::ostringstream document;
    write_json(document, instance, data, complete, conceal);
    frozen_document_ = std::move(document).str();
    instance_ = nullptr;
    data_ = nullptr;
}

void LivePage::show(const HostedInstance& instance, const PriceData& data, bool complete, const Concealer& conceal) {
    std::lock_guard lock(state_);
    freeze(instance, data, complete, conceal);
    publish("reload", "{}");
}

void LivePage::started(const HostedInstance& instance, const PriceData& data) {
    instance_ = &instance;
    data_ = &data;
    publish("reload", "{}");
}

void LivePage::changed(const HostedInstance& instance, const PriceData& data, const std::vector<int>& periods) {
    std::ostringstream rows;
    rows << '[';
    for (std::size_t i = 0; i < periods.size(); ++i) {
        std::ostringstream row;
        write_json_row(row, instance, data, periods[i], conceal_);
        std::string text = row.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        rows << (i ? "," : "") << text;
    }
    rows << ']';
    publish("rows", std::move(rows).str());
}

void LivePage::ended(const HostedInstance& instance, const PriceData& data, bool complete) {
    // The final state, with its status and any stop message, drawn afresh.
    freeze(instance, data, complete, conceal_);
    publish("reload", "{}");
}

}  // namespace barwise::live
