#include "live/page_server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

#include "formats/chart_page.h"

namespace barwise::live {

namespace {

// Changes kept for a browser that falls behind, at most (their bytes are bounded too).
constexpr std::size_t kKeptEvents = 1024;
// A browser that catches up is sent the events it lacks this much at a time (or one larger event).
constexpr std::size_t kCatchUpBytes = 256 * 1024;

// The page's live part: it gathers the events of each change and hands them
// to the chart page's apply() on the next frame, which writes them into the
// page's document and draws what they changed. `barwiseLive` tells a reader
// of the page (its test) the change it received last (`version`) and the one
// it drew last (`drawn`).
constexpr std::string_view kLiveScript = R"js(
'use strict';
(function () {
  const live = window.barwiseLive;
  let pending = [];
  let scheduled = false;
  function draw() {
    scheduled = false;
    const changes = pending;
    pending = [];
    window.barwiseChart.apply(changes);
    live.drawn = live.version;
  }
  const events = new EventSource('events?after=' + live.version);
  // A change is drawn once its last event, the one with its number, came.
  function take(kind) {
    return (e) => {
      pending.push({ [kind]: JSON.parse(e.data) });
      const version = Number(e.lastEventId);
      if (!(version > live.version)) return;
      live.version = version;
      if (!scheduled) {
        scheduled = true;
        requestAnimationFrame(draw);
      }
    };
  }
  events.addEventListener('objects', take('objects'));
  events.addEventListener('rows', take('rows'));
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
                             ", drawn: " + std::to_string(version) + "};\n</script>\n<script>" + std::string(kLiveScript) + "</script>\n";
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
        // Sent as it is, not compressed: a browser inflates a compressed page in
        // small pieces, and the document inside it (megabytes for a long
        // history) then takes it half a minute to read rather than a second.
        auto text = std::make_shared<const std::string>(page());
        response.set_content_provider(
            text->size(), "text/html; charset=utf-8",
            [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(text->data() + offset, length);
            });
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

void LivePage::publish(const std::vector<std::pair<std::string_view, std::string>>& events) {
    {
        std::lock_guard lock(events_mutex_);
        ++version_;
        std::string text;
        for (std::size_t i = 0; i < events.size(); ++i) {
            // The number on the last: a browser draws the change once all of it came.
            if (i + 1 == events.size()) text += "id: " + std::to_string(version_) + "\n";
            text += "event: ";
            text += events[i].first;
            text += "\ndata: " + events[i].second + "\n\n";
        }
        events_.push_back(Event{version_, std::move(text)});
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
    breaks_sent_.clear();
    bookmarks_sent_.clear();
    publish("reload", "{}");
}

std::string LivePage::objects(const HostedInstance& instance, const Changes& changes) {
    std::ostringstream out;
    bool first = true;
    auto key = [&](std::string_view name) -> std::ostream& {
        out << (first ? "{\"" : ",\"") << name << "\":";
        first = false;
        return out;
    };
    auto numbers = [&](std::string_view name, const std::vector<int>& list) {
        if (list.empty()) return;
        key(name) << '[';
        for (std::size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i];
        out << ']';
    };
    if (changes.recalculated) key("recalculated") << "true";
    if (changes.status) key("status") << json_text(conceal_(instance.status()));

    // Lines and labels drawn: whole (they are few); removed: by number.
    auto drawn = [&](std::string_view name, const std::vector<int>& list, const auto& objects, auto write) {
        bool any = false;
        for (int number : list) {
            auto found = objects.find(number);
            if (found == objects.end()) continue;
            (any ? out << ',' : key(name) << '[');
            write(out, number, found->second, conceal_);
            any = true;
        }
        if (any) out << ']';
    };
    drawn("lines", changes.lines_drawn, instance.chart_lines(), write_json_chart_line);
    numbers("lines_removed", changes.lines_removed);
    drawn("labels", changes.labels_drawn, instance.chart_labels(), write_json_chart_label);
    numbers("labels_removed", changes.labels_removed);

    // A series' breaks where its periods were written, once it had one: a break set or cleared is such a write.
    const auto& outputs = instance.outputs();
    breaks_sent_.resize(outputs.size());
    bool any = false;
    for (std::size_t i = 0; i < outputs.size() && i < changes.series.size(); ++i) {
        const OutputSeries& s = *outputs[i];
        for (const PeriodRange& run : changes.series[i]) {
            const int from = std::max(run.first, 0), to = std::min(run.last, s.size() - 1);
            std::vector<int> at;
            for (int p = from; p <= to; ++p)
                if (s.has_break(p)) at.push_back(p);
            if (from > to || (at.empty() && !breaks_sent_[i])) continue;
            breaks_sent_[i] = true;
            (any ? out << ',' : key("breaks") << '[');
            out << "{\"series\":" << i << ",\"first\":" << from << ",\"last\":" << to << ",\"at\":[";
            for (std::size_t k = 0; k < at.size(); ++k) out << (k ? "," : "") << at[k];
            out << "]}";
            any = true;
        }
    }
    if (any) out << ']';

    // Bookmarks from the first that differs from what was sent (they are set at the newest peaks).
    bookmarks_sent_.resize(outputs.size());
    any = false;
    for (std::size_t i = 0; i < outputs.size() && i < changes.bookmarks.size(); ++i) {
        if (!changes.bookmarks[i]) continue;
        const std::vector<int>& now = outputs[i]->bookmarks();
        std::vector<int>& sent = bookmarks_sent_[i];
        const std::size_t common = std::min(now.size(), sent.size());
        const std::size_t from =
            static_cast<std::size_t>(std::mismatch(now.begin(), now.begin() + common, sent.begin()).first - now.begin());
        if (from == now.size() && from == sent.size()) continue;
        (any ? out << ',' : key("bookmarks") << '[');
        out << "{\"series\":" << i << ",\"from\":" << from << ",\"tail\":[";
        for (std::size_t k = from; k < now.size(); ++k)
            out << (k > from ? "," : "") << (now[k] < 0 ? std::string("null") : std::to_string(now[k]));
        out << "]}";
        sent.resize(from);
        sent.insert(sent.end(), now.begin() + static_cast<std::ptrdiff_t>(from), now.end());
        any = true;
    }
    if (any) out << ']';
    if (first) return {};
    out << '}';
    return std::move(out).str();
}

void LivePage::changed(const HostedInstance& instance, const PriceData& data, const std::vector<int>& periods,
                       const Changes& changes) {
    std::vector<std::pair<std::string_view, std::string>> events;
    std::string objects = this->objects(instance, changes);
    if (!objects.empty()) events.emplace_back("objects", std::move(objects));
    if (!periods.empty()) {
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
        events.emplace_back("rows", std::move(rows).str());
    }
    if (!events.empty()) publish(events);
}

void LivePage::ended(const HostedInstance& instance, const PriceData& data, bool complete) {
    // The final state, with its status and any stop message, drawn afresh.
    freeze(instance, data, complete, conceal_);
    publish("reload", "{}");
}

}  // namespace barwise::live
