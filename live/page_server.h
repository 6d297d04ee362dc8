#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "live/bounded_server.h"
#include "live/feed.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"

namespace barwise::live {

// A local web server that shows one instance in the chart page, kept up to
// date as a followed feed changes it: the page learns of each change over
// server-sent events and redraws in place. Any number of browsers may watch.
//
//   GET /            the chart page, with the script that follows the events
//   GET /data.json   the JSON document of the instance as it is now
//   GET /events      the changes after ?after=VERSION, one numbered change at a
//                    time: "rows" (a JSON array of the rows that changed, as
//                    write_json_row writes them), before them "objects" when
//                    the change holds what rows do not (chart lines and labels,
//                    breaks, bookmarks, the status text, a recalculation), the
//                    change's number on its last event; "reload" when the page
//                    is too far behind to catch up, or the instance is shown anew
class LivePage final : public FollowWatcher {
public:
    // The most browsers following the events at once; more are told to try later.
    static constexpr int kMaxWatchers = 32;

    struct Limits {
        // One worker for each browser that follows the events, and some for pages.
        ServerLimits server{.workers = kMaxWatchers + 8};
        // The changes kept for a browser that falls behind, in bytes of events:
        // one further behind reloads the page.
        std::size_t kept_event_bytes = 8 << 20;
    };

    // `state` guards the instance while it is live: the page holds it to read.
    // `conceal` hides secrets in what the live instance shows.
    LivePage(std::mutex& state, const Concealer& conceal);
    LivePage(std::mutex& state, const Concealer& conceal, Limits limits);
    ~LivePage() override;

    // Listens on host:port (port 0: any free one) in a thread of its own; the port, or -1.
    int start(const std::string& host, int port);
    void stop();

    // An instance computed once: shown as it is, with no changes to follow.
    void show(const HostedInstance& instance, const PriceData& data, bool complete, const Concealer& conceal);

    // FollowWatcher
    void started(const HostedInstance& instance, const PriceData& data) override;
    void changed(const HostedInstance& instance, const PriceData& data, const std::vector<int>& periods,
                 const Changes& changes) override;
    void ended(const HostedInstance& instance, const PriceData& data, bool complete) override;

private:
    struct Event {
        long long version;
        std::string text;  // the whole event as it is sent
    };
    std::string page() const;
    std::string document() const;
    // One change, its events (kind and data) in order, numbered as one.
    void publish(const std::vector<std::pair<std::string_view, std::string>>& events);
    void publish(std::string_view kind, std::string data) { publish({{kind, std::move(data)}}); }
    // What of a change the rows do not carry, as the "objects" event's data; empty for nothing.
    std::string objects(const HostedInstance& instance, const Changes& changes);
    // Renders what the page shows once the instance is no longer live.
    void freeze(const HostedInstance& instance, const PriceData& data, bool complete, const Concealer& conceal);

    std::mutex& state_;
    const Concealer& conceal_;
    const Limits limits_;
    std::unique_ptr<BoundedServer> server_;
    std::atomic<int> port_ = -1;  // known once the server listens, which it already does
    std::string host_;

    // Under state_: the live instance, or what it showed last.
    const HostedInstance* instance_ = nullptr;
    const PriceData* data_ = nullptr;
    std::string frozen_page_, frozen_document_;
    // Per output series: whether it had a break (from then on each change of
    // its periods says its breaks there), and its bookmarks as last sent (a
    // change sends them from the first that differs).
    std::vector<bool> breaks_sent_;
    std::vector<std::vector<int>> bookmarks_sent_;

    // Under events_mutex_.
    mutable std::mutex events_mutex_;
    std::condition_variable events_changed_;
    std::deque<Event> events_;
    std::size_t kept_bytes_ = 0;  // of events_
    long long version_ = 0;
    int watchers_ = 0;
    bool stopping_ = false;
};

}  // namespace barwise::live
