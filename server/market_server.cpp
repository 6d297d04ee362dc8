/*
 * Answers market-summary requests over HTTP on a loopback address, with rows that are generated or
 * read from a CSV file, and can spoil its answers on demand. The constructor checks the host,
 * loads the CSV and registers the route; then start() listens on a thread of its own, or run() on
 * the caller's. Each request is recorded and possibly delayed before answer() validates it, builds
 * the rows and applies the knobs. Handlers and callers run on different threads, so the live knobs
 * and the recorded requests are shared under one mutex.
 */
#include "server/market_server.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <httplib.h>

namespace barwise::server {

namespace {

constexpr std::string_view kUpdateRequired = "There is a required update available for this indicator";
constexpr std::string_view kWrongInterval = "Wrong or unsupported interval name";
// More rows than any chart asks for at once; a larger range is cut at the end.
constexpr long long kMaxRows = 100'000;

// Advances the caller's state and returns a mixed value, so a given starting state yields the same
// sequence each time. The arithmetic relies on unsigned wraparound.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year. Years then begin in March and a
    // leap day falls on their last day, where it shifts no other month. For 1970-01-01 the year
    // becomes 1969, the day of that year 306, and the result 0.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps the year within the 400-year era between 0
    // and 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Undoes days_from_civil() through the same March-based years. Day 0 gives year 1969 and day 306
// of it, month index 10, hence January; the last line adds the year back for January and February,
// giving 1970.
void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// "YYYYMMDDHHMM" (UTC) to Unix seconds; false when it is not such a time.
bool parse_stamp(std::string_view text, long long& out) {
    // The length and digit checks come first so that the conversions below cannot fail or read
    // past the text.
    if (text.size() != 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    auto num = [&](int at, int n) { return std::stoi(std::string(text.substr(at, n))); };
    const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2);
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return false;
    out = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
    return true;
}

std::string stamp(long long secs) {
    // Rounds toward earlier days, so the remainder stays between 0 and 86,399 for times before
    // 1970 as well. One second before the epoch is day -1 with 86,399 left, stamped 196912312359;
    // the seconds are dropped.
    long long day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rest = secs - day * 86400;
    int y, m, d;
    civil_from_days(day, y, m, d);
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", y, m, d, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60));
    return text;
}

// 1970-01-01 was a Thursday.
bool on_weekend(long long secs) {
    const long long day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    // Day 0 gives 3, a Thursday. The second remainder lifts negative results: day -4 gives -1,
    // then 6, a Sunday.
    const long long weekday = ((day + 3) % 7 + 7) % 7;  // 0 Monday
    return weekday >= 5;
}

// The double remainder makes this round down for negative times as well: -10 with a step of 60
// gives -60. The step must be positive.
long long floor_to(long long t, long long step) { return t - ((t % step) + step) % step; }
// A time already on a step stays put: with a step of 60, 120 gives 120 and 100 gives 120 too.
long long ceil_to(long long t, long long step) { return floor_to(t + step - 1, step); }

std::string number(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A row of 34 fields: the id holds "100" and the bar time, field 2 the offer,
// fields 3 to 26 a summary the loader does not read, 27 to 34 the amounts.
std::string row(std::string_view offer, long long secs, const Amounts& a) {
    std::string out = "R100" + stamp(secs) + "00;" + std::string(offer);
    for (int i = 0; i < 24; ++i) out += i % 3 == 2 ? ";1.00000" : ";0";
    const double values[] = {a.soa, a.soq, a.boa, a.boq, a.sca, a.scq, a.bca, a.bcq};
    // The values alternate between an amount, written with two decimals, and a count, written with
    // none; the array above must keep that order.
    for (int i = 0; i < 8; ++i) {
        out += ';';
        out += number(values[i], i % 2 == 0 ? 2 : 0);
    }
    return out;
}

// Empty fields are kept, so "a,,b" gives three and an empty text gives one. read_csv() depends on
// this when it counts the fields.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(sep, start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// The ordering is what lets this pair serve as a map key. Under each key the rows are sorted by
// bar time, which answer() uses to pick out a range.
struct CsvKey {
    std::string interval, offer;
    bool operator<(const CsvKey& o) const { return std::tie(interval, offer) < std::tie(o.interval, o.offer); }
};
using CsvRows = std::map<CsvKey, std::map<long long, Amounts>>;

// Takes the whole file or throws, naming the path and line. Blank lines and lines starting with #
// are skipped but still counted, so the number matches the file.
CsvRows read_csv(const std::string& path) {
    CsvRows rows;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        auto f = split(line, ',');
        long long secs = 0;
        // The field count is tested first, so f[2] is read only when it exists.
        if (f.size() != 11 || !parse_stamp(f[2], secs))
            throw std::runtime_error(path + ":" + std::to_string(n) +
                                     ": expected interval,offerID,YYYYMMDDHHMM and eight numbers");
        Amounts a;
        double* out[] = {&a.soa, &a.soq, &a.boa, &a.boq, &a.sca, &a.scq, &a.bca, &a.bcq};
        try {
            for (int i = 0; i < 8; ++i) *out[i] = std::stod(f[3 + i]);
        } catch (const std::exception&) {
            throw std::runtime_error(path + ":" + std::to_string(n) + ": not a number");
        }
        // A second line for the same interval, offer and time replaces the first.
        rows[{f[0], f[1]}][secs] = a;
    }
    return rows;
}

}  // namespace

// Depends on nothing but the offer and the bar's start, so asking again, or asking for an
// overlapping range, gives the same figures for the same bar.
Amounts generated_amounts(std::string_view offer_id, long long bar_start_utc) {
    std::uint64_t state = 1469598103934665603ull;
    for (unsigned char c : offer_id) state = (state ^ c) * 1099511628211ull;
    state ^= static_cast<std::uint64_t>(bar_start_utc);
    // Drawn in hundredths: from 100,000.00 to 4,999,999.99. The deals below run from 1 to 400.
    auto amount = [&] { return static_cast<double>(10'000'000 + splitmix(state) % 490'000'000) / 100; };
    auto deals = [&] { return static_cast<double>(1 + splitmix(state) % 400); };
    Amounts a;
    // Each call moves the shared state on, so the order of these calls decides which figure goes
    // where; swapping two of them changes the data.
    a.soa = amount(), a.soq = deals(), a.boa = amount(), a.boq = deals();
    a.sca = amount(), a.scq = deals(), a.bca = amount(), a.bcq = deals();
    return a;
}

// Returns 0 for an unknown name, which answer() has to rule out before it divides by the step.
long long interval_seconds(std::string_view interval) {
    static const std::map<std::string_view, long long> known{
        {"m1", 60},     {"m5", 300},    {"m15", 900},   {"m30", 1800},  {"H1", 3600},   {"H2", 7200},
        {"H3", 10800},  {"H4", 14400},  {"H6", 21600},  {"H8", 28800},  {"D1", 86400},
    };
    auto it = known.find(interval);
    return it == known.end() ? 0 : it->second;
}

// Accepts the name "localhost" and literal addresses only. Other host names are not resolved and
// count as not loopback.
bool is_loopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

struct MarketSummaryServer::Impl {
    Options options;
    CsvRows csv;
    bool use_csv = false;
    httplib::Server http;
    std::thread thread;
    // Guards knobs and seen. options and csv are filled in the constructor and only read
    // afterwards, so the handlers use them without it.
    mutable std::mutex mutex;
    // The live copy, which set_knobs() replaces; options.knobs only supplies the starting values.
    Knobs knobs;
    std::vector<SeenRequest> seen;
    std::atomic<bool> stopping{false};
    std::atomic<bool> listen_ended{false};
};

MarketSummaryServer::MarketSummaryServer(Options options) : impl_(std::make_unique<Impl>()) {
    if (!is_loopback(options.host))
        throw std::runtime_error("the reference server listens only on a loopback address, not " + options.host);
    if (!options.csv_path.empty()) {
        impl_->csv = read_csv(options.csv_path);
        impl_->use_csv = true;
    }
    impl_->knobs = options.knobs;
    // Moved last, because the checks above still read from options.
    impl_->options = std::move(options);

    Impl& impl = *impl_;
    impl.http.Get("/vemrasa/servlet", [this, &impl](const httplib::Request& req, httplib::Response& res) {
        // Taken down before anything is checked, so requests() also shows those that are refused.
        SeenRequest seen{req.get_param_value("ver"),      req.get_param_value("sid"),
                         req.get_param_value("interval"), req.get_param_value("offerID"),
                         req.get_param_value("timeFrom"), req.get_param_value("timeTo")};
        // Copied under the lock so that the delay runs without it; otherwise one slow answer would
        // hold up the others and set_knobs(). The delay is rounded up to steps of 10 ms, so 25
        // takes 30.
        Knobs knobs;
        {
            std::lock_guard lock(impl.mutex);
            impl.seen.push_back(seen);
            knobs = impl.knobs;
        }
        // Waits in small steps so that stopping the server is never held up.
        for (int waited = 0; waited < knobs.delay_ms && !impl.stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (req.get_param_value("RT") != "VEMRA") {
            res.status = 404;
            res.set_content("unknown request", "text/plain");
            return;
        }
        int status = 200;
        std::string body = answer(seen, status);
        res.status = status;
        res.set_content(body, "text/html");
    });
}

// Needed even when nobody called stop(): destroying a std::thread that is still joinable
// terminates the program.
MarketSummaryServer::~MarketSummaryServer() { stop(); }

std::string MarketSummaryServer::answer(const SeenRequest& request, int& status) const {
    // Read afresh after the delay, so a set_knobs() made while a request waits already applies to
    // its answer.
    Knobs knobs;
    {
        std::lock_guard lock(impl_->mutex);
        knobs = impl_->knobs;
    }
    const std::string eol = knobs.crlf ? "\r\n" : "\n";
    status = 200;
    // Comes before the knobs, so an unknown session gets 403 even when each request is meant to
    // fail with 500.
    if (!impl_->options.sessions.contains(request.sid)) {
        status = 403;
        return "unknown session";
    }
    if (knobs.fail_500) {
        status = 500;
        return "internal error";
    }
    // A missing or unreadable version stays 0 and so counts as older than any positive required
    // version.
    int ver = 0;
    try {
        ver = std::stoi(request.ver);
    } catch (const std::exception&) {
    }
    // This refusal and the one for the interval are pages with status 200, so a client has to read
    // the text to notice them.
    if (ver < knobs.required_version) return "<body>" + eol + std::string(kUpdateRequired) + eol + "</body>" + eol;
    const long long step = interval_seconds(request.interval);
    if (step == 0) return "<body>" + eol + std::string(kWrongInterval) + eol + "</body>" + eol;
    if (knobs.no_body) return "<html>" + eol + "no rows here" + eol + "</html>" + eol;
    long long from = 0, to = 0;
    if (!parse_stamp(request.time_from, from) || !parse_stamp(request.time_to, to) || to < from) {
        status = 400;
        return "timeFrom and timeTo must be YYYYMMDDHHMM, timeFrom first";
    }

    std::vector<std::string> rows;
    // For H1 from 10:20 to 13:40, first is 11:00 and after is 14:00. The out-of-range rows then
    // fall at 10:00 and 14:00, just outside what was asked.
    const long long first = ceil_to(from, step), after = floor_to(to, step) + step;
    if (knobs.out_of_range) rows.push_back(row(request.offer_id, first - step, generated_amounts(request.offer_id, first - step)));
    // CSV rows are sent at the times the file gives, both ends of the range included. The step,
    // the current time, the row limit and the weekend knob play no part here, and an unknown
    // interval and offer pair gives no rows.
    if (impl_->use_csv) {
        auto it = impl_->csv.find({request.interval, request.offer_id});
        if (it != impl_->csv.end())
            for (auto r = it->second.lower_bound(from); r != it->second.end() && r->first <= to; ++r)
                rows.push_back(row(request.offer_id, r->first, r->second));
    } else {
        // No rows for bars that have not begun yet.
        const long long now = static_cast<long long>(std::time(nullptr));
        const long long last = std::min(to, now);
        // The count rises for skipped weekend bars as well, so the limit applies to the bars
        // visited, not to the rows sent.
        long long t = first;
        for (long long count = 0; t <= last && count < kMaxRows; t += step, ++count)
            if (!knobs.closed_weekends || !on_weekend(t))
                rows.push_back(row(request.offer_id, t, generated_amounts(request.offer_id, t)));
    }
    if (knobs.no_rows) rows.clear();
    if (knobs.unreadable)
        for (auto& r : rows) r.erase(r.rfind(';'));
    if (knobs.out_of_range) rows.push_back(row(request.offer_id, after, generated_amounts(request.offer_id, after)));
    // The bad rows are made from a good one, so there must be one to copy.
    if (knobs.malformed && !rows.empty()) {
        const std::string good = rows.front();
        std::vector<std::string> mixed;
        mixed.push_back(good.substr(0, good.rfind(';')));                              // 33 fields
        mixed.push_back(good.substr(0, good.rfind(';')) + ";x12");                     // not a number
        mixed.push_back("R100" + std::string(8, '2') + good.substr(good.find(';')));  // no 15-digit time
        // The month sits at positions 8 and 9, after "R100" and the four digits of the year.
        std::string bad_month = good;
        bad_month.replace(8, 2, "13");                                                // month 13
        mixed.push_back(bad_month);
        mixed.push_back(good.substr(0, good.rfind(';')) + ";nan");                    // not finite
        mixed.push_back("");
        // Placed in the middle, so with two or more rows there are readable ones on both sides and
        // a reader has to carry on past the bad ones.
        rows.insert(rows.begin() + static_cast<long>(rows.size() / 2), mixed.begin(), mixed.end());
    }

    std::string body = "<html>" + eol + "<body>" + eol;
    for (const auto& r : rows) body += r + eol;
    if (knobs.truncate) {
        // Inside the last row's last number: the transfer is complete, the text is not.
        body.resize(body.size() - eol.size());
        body.resize(body.size() > 3 ? body.size() - 3 : 0);
        return body;
    }
    body += "</body>" + eol + "</html>" + eol;
    return body;
}

// Kept apart from listening so that the port, which the system picks when 0 was asked for, is
// known before the listen loop takes over the thread.
int MarketSummaryServer::bind() {
    Impl& impl = *impl_;
    int port = impl.options.port;
    if (port == 0) {
        port = impl.http.bind_to_any_port(impl.options.host);
        if (port < 0) throw std::runtime_error("cannot bind " + impl.options.host);
    } else if (!impl.http.bind_to_port(impl.options.host, port)) {
        throw std::runtime_error("cannot bind " + impl.options.host + ":" + std::to_string(port));
    }
    return port;
}

int MarketSummaryServer::start() {
    // A failed bind throws here, before there is a thread to clean up.
    const int port = bind();
    impl_->thread = std::thread([&impl = *impl_] {
        impl.http.listen_after_bind();
        impl.listen_ended = true;
    });
    // Gives the listen loop up to about two seconds to come up, so that a caller can normally
    // connect as soon as this returns.
    for (int i = 0; i < 2000 && !impl_->http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void MarketSummaryServer::run(void (*on_bound)(int port)) {
    // The callback runs after the bind and before the blocking call, the only moment when the port
    // is known and this thread is still free.
    on_bound(bind());
    impl_->http.listen_after_bind();
}

void MarketSummaryServer::stop() {
    // Set first, so that handlers in the middle of a delay give up within about 10 ms and do not
    // hold up the join.
    impl_->stopping = true;
    // Also makes a second call harmless, such as the destructor's after an explicit stop().
    if (!impl_->thread.joinable()) return;
    // A stop before the listen loop has begun does not end it, so repeat until it has ended.
    while (!impl_->listen_ended) {
        impl_->http.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->thread.join();
}

void MarketSummaryServer::set_knobs(const Knobs& knobs) {
    std::lock_guard lock(impl_->mutex);
    impl_->knobs = knobs;
}

// Returns a copy made under the lock, so the caller can go through it while new requests arrive.
std::vector<SeenRequest> MarketSummaryServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

void MarketSummaryServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->seen.clear();
}

}  // namespace barwise::server
