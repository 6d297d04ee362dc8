#pragma once

// The reference market-summary server: answers the loader's request with
// per-bar amounts and deal counts from a deterministic generator or from a
// CSV file, and can be told to misbehave in the ways the loader must survive.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace barwise::server {

// The eight numbers of a row: sell and buy amounts and deal counts of the two groups.
struct Amounts {
    double soa = 0, soq = 0, boa = 0, boq = 0, sca = 0, scq = 0, bca = 0, bcq = 0;
};

// The generator: the same numbers for the same offer and bar start (Unix seconds, UTC).
Amounts generated_amounts(std::string_view offer_id, long long bar_start_utc);

// Seconds of an interval code the server knows ("m1" .. "D1"); 0 for any other.
long long interval_seconds(std::string_view interval);

// How the server misbehaves; changeable while it runs.
struct Knobs {
    int delay_ms = 0;           // wait before answering
    bool fail_500 = false;      // answer with HTTP 500
    bool truncate = false;      // cut the body inside its last row, without "</body>"
    bool malformed = false;     // mix unreadable rows in
    bool out_of_range = false;  // add a row before and a row after the requested range
    bool crlf = true;           // line ends CR LF, otherwise LF
    bool no_body = false;       // answer with a page that has no "<body>"
    bool no_rows = false;       // answer with a body that holds no rows
    bool unreadable = false;    // cut every row to 33 fields
    bool closed_weekends = false;  // no rows for bars that begin on a Saturday or Sunday (UTC)
    int required_version = 2;   // a lower `ver` gets the update-required text
};

// One request as the server understood it (for the tests that drive it in-process).
struct SeenRequest {
    std::string ver, sid, interval, offer_id, time_from, time_to;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::set<std::string> sessions{};
    std::string csv_path{};  // rows "interval,offerID,YYYYMMDDHHMM,soa,soq,boa,boq,sca,scq,bca,bcq"
    Knobs knobs{};
};

// True for "localhost" and loopback address literals.
bool is_loopback(const std::string& host);

class MarketSummaryServer {
public:
    // Refuses (std::runtime_error) a host that is not a loopback address and an unreadable CSV.
    explicit MarketSummaryServer(Options options);
    ~MarketSummaryServer();

    // Binds and answers on a thread of its own; returns the port.
    int start();
    // Binds and answers on the calling thread until stop(); `on_bound` gets the port.
    void run(void (*on_bound)(int port));
    void stop();

    void set_knobs(const Knobs& knobs);
    std::vector<SeenRequest> requests() const;
    void clear_requests();

    // The answer body for a query, as the HTTP handler sends it; status 200 unless set.
    std::string answer(const SeenRequest& request, int& status) const;

private:
    int bind();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace barwise::server
