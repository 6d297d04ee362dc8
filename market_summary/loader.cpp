/*
 * Fetches per-bar summary rows over HTTP for indicators built on ServerDataIndicator and keeps
 * them in memory, keyed by the start of their bar. Prepare reads the settings. Update then looks
 * each bar up, and a miss outside the loaded range starts a request from that bar. A poll timer
 * leads back to commonAsyncOperationFinished, which parses the answer into the stored bars and
 * asks the host to recompute, so that Update finds them. The loading flag ties this together:
 * while it is set no second request starts and Update writes nothing. A second timer asks for the
 * newest bars again at the refresh interval.
 */
#include "market_summary/loader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <date/date.h>

#include "framework/conventions.h"
#include "framework/dates.h"
#include "framework/host_services.h"
#include "framework/texts.h"

namespace barwise {

namespace {

// The loader's own texts, the same for every server-data indicator.
const TextTable kLoaderTexts{
    {"err_not_supported_instrument", "The market-summary server supports only these instruments: {}"},
    {"err_no_session_id", "There is no trading session identifier: the market-summary server cannot be asked"},
    {"err_unsupported_timeframe", "The market-summary server does not support this bar size"},
    {"err_too_many_indi", "At most 20 server-data indicators can run at the same time"},
    {"err_update_required", "The market-summary server requires a newer version of this indicator"},
    {"err_no_offer_id", "The instrument table has no offer identifier for {}"},
    {"status_loading", "Loading server data..."},
    {"status_error", "Stopped after a market-summary server error"},
    {"status_no_answer", "No data from the market-summary server: {}"},
};

// The result is a view into the caller's text, so that text must outlive it. The casts matter
// because isspace is undefined for negative char values.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Tabs count as well as line ends. Through the unsigned cast, bytes from 128 up (UTF-8 text) do
// not count; as negative chars they would pass the test for 31 or less.
bool is_control(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 31 || u == 127;
}

// Succeeds only when the whole text is one finite number: "12x", an empty text and surrounding
// spaces fail. The isfinite test is needed because from_chars also accepts "inf" and "nan". On
// failure `out` may already have been overwritten, as with "12x".
bool read_number(std::string_view text, double& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(out);
}

// The row time from the first run of at least 15 digits: digits 4 to 15 are
// year, month, day, hour and minute, in UTC.
bool read_row_time(std::string_view id, double& out) {
    std::size_t i = 0;
    while (i < id.size()) {
        if (!std::isdigit(static_cast<unsigned char>(id[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < id.size() && std::isdigit(static_cast<unsigned char>(id[j]))) ++j;
        // The first three digits of the run are skipped. For "123202401050930", number(3, 4) gives
        // 2024, then come 01, 05, 09 and 30: 2024-01-05 09:30.
        if (j - i >= 15) {
            auto number = [&](std::size_t from, std::size_t count) {
                int v = 0;
                for (std::size_t k = i + from; k < i + from + count; ++k) v = v * 10 + (id[k] - '0');
                return v;
            };
            const int year = number(3, 4), month = number(7, 2), day = number(9, 2), hour = number(11, 2),
                      minute = number(13, 2);
            date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                     date::day{static_cast<unsigned>(day)}};
            // A first long run that is not a real date or time ends the search; later runs in the
            // text are not tried.
            if (!ymd.ok() || hour > 23 || minute > 59) return false;
            out = fields_to_date(year, month, day, hour, minute, 0);
            return true;
        }
        // The run was too short, so the search goes on behind it.
        i = j;
    }
    return false;
}

std::string whole(long long v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------- helpers

std::string loader_text(std::string_view key) { return lookup_text(&kLoaderTexts, key); }

bool CheckSymbol(std::string_view instrument) { return kSymbols.find(instrument) != std::string_view::npos; }

// Packs a time into a number that sorts like the time itself, from 2000 on: 2024-01-05 09:30
// becomes 2401050930. That exceeds a 32-bit int, hence the LL factors. Seconds are dropped, so
// times within one minute share a key. No date from 2000 on gives 0, which leaves 0 free to mean
// "nothing loaded" in vemra.lowestIdx.
long long timeToKey(double when) {
    const DateFields f = date_to_fields(when);
    return (f.year - 2000) * 100000000LL + f.month * 1000000LL + f.day * 10000LL + f.hour * 100LL + f.minute;
}

// Year to minute without separators, such as 202401050930. The request's time range and the trace
// lines both use this form.
std::string formatDate(double when) {
    const DateFields f = date_to_fields(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute);
    return text;
}

// Works byte by byte, so "EUR/USD" becomes "EUR%2FUSD" and a UTF-8 character becomes several
// escapes. The loop variable is unsigned so that c >> 4 stays within 0 to 15 as an index into
// kHex.
std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The property reads "host,port", with spaces allowed around each part. Each part falls back on
// its own: "example,99999" takes the host and keeps port 80, and an empty host keeps the default
// one while the port is still read.
ServerAddress server_address(const std::optional<std::string>& property, std::string_view default_host) {
    ServerAddress address{std::string(default_host), 80};
    if (!property) return address;
    const auto fields = HostServices::split_text(*property, ',');
    if (fields.empty()) return address;
    const std::string_view host = trimmed(fields[0]);
    if (!host.empty()) address.host = std::string(host);
    if (fields.size() >= 2) {
        const std::string_view port = trimmed(fields[1]);
        int value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec == std::errc() && ptr == port.data() + port.size() && value > 0 && value <= 65535)
            address.port = value;
    }
    return address;
}

int refresh_interval(const std::optional<std::string>& property) {
    double seconds = 0;
    if (!property || !read_number(trimmed(*property), seconds) || seconds <= 0) return 30;
    // Host timers count whole seconds; a year is more than any chart needs.
    return static_cast<int>(std::clamp(std::ceil(seconds), 1.0, 365.0 * 86400));
}

// Accepts a plain positive whole number only: "0", "-1", "1.5" and values too large to parse all
// give the HTTP client's own default limit.
std::size_t max_answer_bytes(const std::optional<std::string>& property) {
    const std::size_t fallback = HttpLimits{}.max_body_bytes;
    if (!property) return fallback;
    const std::string_view text = trimmed(*property);
    unsigned long long bytes = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec != std::errc() || ptr != text.data() + text.size() || bytes == 0) return fallback;
    return static_cast<std::size_t>(bytes);
}

// Case and surrounding spaces do not matter, so " Yes " is true. Any other word counts as false,
// as does an unset property.
bool property_flag(const std::optional<std::string>& property) {
    if (!property) return false;
    std::string v(trimmed(*property));
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

// Weekly bars are asked for as daily rows, which parseResponse adds up into their week. The times
// must already be in UTC. The result carries the session identifier, so it must not reach a trace
// or a status text.
std::string request_path(std::string_view sid, std::string_view interval, std::string_view offer_id,
                         double utc_from, double utc_to) {
    return "/vemrasa/servlet?RT=VEMRA&ver=2&sid=" + percent_encode(sid) + "&interval=" +
           percent_encode(interval == "W1" ? "D1" : interval) + "&offerID=" + percent_encode(offer_id) +
           "&timeFrom=" + formatDate(utc_from) + "&timeTo=" + formatDate(utc_to);
}

// A row needs exactly 34 fields, and the eight numbers are its last ones, 26 to 33. They are read
// into a local array first, so a row that fails on a number leaves all of `values` but utc_time as
// it was.
bool read_row(std::string_view row, RowValues& values) {
    const auto fields = HostServices::split_text(row, ';');
    if (fields.size() != 34) return false;
    if (!read_row_time(fields[0], values.utc_time)) return false;
    double n[8];
    for (int i = 0; i < 8; ++i)
        if (!read_number(fields[26 + i], n[i])) return false;
    values.id = fields[0];
    values.offer = fields[1];
    values.soa = n[0], values.soq = n[1], values.boa = n[2], values.boq = n[3];
    values.sca = n[4], values.scq = n[5], values.bca = n[6], values.bcq = n[7];
    return true;
}

// Gives the rows between the body tags as views into `body`, which must outlive them. Without an
// opening tag there are none. Any control character ends a row.
std::vector<std::string_view> answer_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    const std::size_t at = body.find("<body>");
    if (at == std::string_view::npos) return lines;
    std::size_t pos = at + 6;
    while (pos < body.size()) {
        ++pos;  // the line end
        const std::size_t start = pos;
        while (pos < body.size() && !is_control(body[pos])) ++pos;
        const std::string_view row = body.substr(start, pos - start);
        // Between the two characters of a CR LF pair lies an empty row, which is dropped here
        // together with other scraps of one or two characters.
        if (row.size() <= 2) continue;
        if (row.find("</body>") != std::string_view::npos) break;
        // A row that runs to the end of the text without a line end may have been cut off, so it
        // is not used.
        if (pos >= body.size()) break;
        lines.push_back(row);
    }
    return lines;
}

void declare_server_data(Declaration& d) {
    d.set_name(d.text("name"));
    d.set_description(d.text("desc"));
    d.set_required_source(SourceKind::Bar);
    d.set_placement(Placement::OwnPane);
    d.set_group_tag(d.text("group"));
}

void declare_histogram_style(Declaration& d, Color color) {
    d.add_color("clr", d.text("color"), "", color);
    d.add_integer("width", d.text("width"), "", 100, 1, 100);
}

// The identifiers "clr", "width" and "style" are the ones create_line looks up, so a rename must
// be made in both places.
void declare_line_style(Declaration& d, Color color) {
    d.add_color("clr", d.text("color"), "", color);
    d.add_integer("width", d.text("width"), "", 1, 1, 5);
    d.add_integer("style", "Line style", "Line style", static_cast<int>(LineStyle::Solid));
    d.set_flag("style", ParameterFlag::PlainLineStyle);
}

void declare_server_data_line(Declaration& d, Color color) {
    declare_server_data(d);
    d.add_group(kStyleGroup);
    declare_line_style(d, color);
}

// ---------------------------------------------------------------- the loader

void ServerDataIndicator::fail_with_loader(std::string_view key) const { fail(loader_text(key)); }

// The instrument is checked and the name set even when only the name is wanted. The bar size can
// be tested only after prepareCommon, which reads it from the source.
void ServerDataIndicator::Prepare(bool only_name) {
    if (!CheckSymbol(source().instrument()))
        fail(fill_placeholder(loader_text("err_not_supported_instrument"), kSymbols));
    set_name(std::string(traits_.display_name) + "(" + source().name() + ")");
    if (only_name) return;
    TradingDayOffset = services().trading_day_offset();
    TradingWeekOffset = services().trading_week_offset();
    prepareCommon();
    if (bar_size_ == "M1") {
        set_status("");
        StopInd = true;
        fail_with_loader("err_unsupported_timeframe");
    }
    create_series();
    // Forgetting the newest bar seen makes the first refresh ask for the last four bars and not
    // just one.
    LastTime.reset();
}

OutputSeries& ServerDataIndicator::create_histogram(std::string identifier, const std::string& name,
                                                   std::string_view color_id, std::string_view width_id) {
    OutputSeries& series = create_output(std::move(identifier), DrawKind::Histogram, name, name,
                                         param_color(color_id), source().first_period());
    series.set_width(param_int(width_id));
    series.set_precision(0);
    return series;
}

OutputSeries& ServerDataIndicator::create_line(std::string identifier, const std::string& name) {
    OutputSeries& series = create_styled_output(std::move(identifier), DrawKind::Line, name, name,
                                                StyleIds{"clr", "width", "style"}, source().first_period());
    series.set_precision(0);
    return series;
}

// Reads the settings, starts the refresh timer and resets the request state. The steps after a
// failed check use the value just checked, so they rely on fail not returning.
void ServerDataIndicator::prepareCommon() {
    HostServices& host = services();
    const auto address = host.trading_property(trading_property::kServerAddress);
    refresh_seconds_ = refresh_interval(host.trading_property(trading_property::kRefreshRate));
    RefreshTimerID = start_timer(2, refresh_seconds_);
    server_ = server_address(address, traits_.default_server);
    const Instrument* row = host.instrument(source().instrument());
    if (!row) fail(fill_placeholder(loader_text("err_no_offer_id"), source().instrument()));
    offerID_ = row->offer_id;
    bar_size_ = source().bar_size();
    loading = false;
    idTimer1.reset();
    loadingFrom = 0;
    max_answer_bytes_ = max_answer_bytes(host.trading_property(trading_property::kMaxAnswerBytes));
    // An instance that goes has no use for an answer still on its way: release
    // abandons the request at once (it ends on its own), so that a run that
    // waited for server data ends at its time-out and not a wait later.
    http_.emplace(HttpLimits{.max_body_bytes = max_answer_bytes_, .release_wait = std::chrono::milliseconds(0)});
    const auto sid = host.trading_property(trading_property::kSessionId);
    if (!sid || sid->empty()) fail_with_loader("err_no_session_id");
    sid_ = *sid;
    // Zero marks mean that nothing is loaded: any bar then counts as outside the range, and the
    // first lookup starts a request.
    vemra.lowestIdx = vemra.highestIdx = vemra.loadingFromIdx = 0;
    // Read here so that no update looks a property up.
    simulation_ = traits_.simulation_moves_end && property_flag(host.trading_property(trading_property::kSimulation));
    status_loading_ = loader_text("status_loading");
    status_error_ = loader_text("status_error");
    status_no_answer_ = loader_text("status_no_answer");
}

// After a stop only the error status is shown. A miss in getVemraCandle passes null to write for
// this bar, and from then on the loading test holds further bars back until the answer triggers a
// recompute.
void ServerDataIndicator::Update(int p, UpdateMode) {
    if (StopInd) {
        set_status(status_error_);
        return;
    }
    if (!source().has_data(p)) return;
    if (loading) return;  // the values written before stay until the answer is in
    write(p, getVemraCandle(p));
}

// Returns the stored record of the bar, or null when there is none, in which case it may also have
// started a request. The running instances are counted on the first call only, since IndCount
// keeps the result.
const ServerBar* ServerDataIndicator::getVemraCandle(int p) {
    if (!IndCount) {
        IndCount = CountInds();
        if (*IndCount > kMaxServerDataInstances) fail_with_loader("err_too_many_indi");
    }
    const ServerBar* record = nullptr;
    if (p >= source().first_period() && p < source().size()) {
        const double date = source().date(p);
        long long key = timeToKey(date);
        auto it = vemra.bars.find(key);
        // Rows are stored under the start of their bar; a chart whose dates are
        // not their bars' starts (an offset that does not fit them) would
        // otherwise miss its newest bar and ask for it again after every answer.
        if (it == vemra.bars.end() && bar_size_ != "t1") {
            key = timeToKey(candle_bounds(bar_size_, date, TradingDayOffset, TradingWeekOffset).start);
            it = vemra.bars.find(key);
        }
        // A miss inside the loaded range is final: the server was asked about that time and gave
        // no row. Only a miss before the lowest key or from the highest key on is worth a request.
        if (it != vemra.bars.end())
            record = &it->second;
        else if (key < vemra.lowestIdx || key >= vemra.highestIdx)
            downloadHistory(p);
    }
    if (record && traces()) trace("found candle " + formatDate(record->est_time));
    return record;
}

// An instance counts once if its name contains any of the known indicator names, however many of
// them match.
int ServerDataIndicator::CountInds() {
    int count = 0;
    for (const std::string& name : services().running_instances())
        if (std::any_of(std::begin(kServerDataNames), std::end(kServerDataNames),
                        [&](std::string_view text) { return name.find(text) != std::string::npos; }))
            ++count;
    return count;
}

// Chooses how far a request starting at bar p reaches. With 100 bars loaded from bar 40 on, a miss
// at bar 10 asks for bars 10 to 40; otherwise the request runs to the newest bar.
void ServerDataIndicator::downloadHistory(int p) {
    const PriceSource& src = source();
    const int n = src.size();
    int last = n - 1;
    if (p < n - 4 && vemra.lowestIdx != 0 && timeToKey(src.date(p)) < vemra.lowestIdx) {
        // Older history: up to the first bar of the loaded range, which is asked again.
        last = p;
        while (last < n - 1 && timeToKey(src.date(last)) < vemra.lowestIdx) ++last;
    }
    double end = src.date(last);
    if (simulation_) end += 356;
    sendHistoryRequest(p, end);
}

void ServerDataIndicator::sendHistoryRequest(int first, double end_date) {
    if (loading) return;  // dropped: the next miss or refresh asks again
    const PriceSource& src = source();
    const HostServices& host = services();
    const double from = host.convert_time(src.date(first), TimeZone::PriceData, TimeZone::Utc);
    // A week's rows are daily ones, so the range must reach the end of the last week; its start
    // date would leave out the days after it.
    const double end_local =
        bar_size_ == "W1" ? candle_bounds("W1", end_date, TradingDayOffset, TradingWeekOffset).end : end_date;
    const double to = host.convert_time(end_local, TimeZone::PriceData, TimeZone::Utc);
    const std::string path = request_path(sid_, bar_size_, offerID_, from, to);

    // Remembered until the answer is in: parseResponse uses the key to extend the loaded range,
    // and the completion step uses the index to choose where to recompute from.
    vemra.loadingFromIdx = timeToKey(src.date(first));
    loadingFrom = first;
    loading = true;
    set_status(status_loading_);
    // The session identifier is left blank so that it does not appear in the trace.
    if (traces()) trace("Load VEMRA Candles " + request_path("", bar_size_, offerID_, from, to));
    // The poll timer fires once a second, and at once when the request ends.
    idTimer1 = start_timer(1, 1);
    // The timer has to exist before the request starts, because the request is handed a waker for
    // that timer's id.
    http_->start(server_.host, server_.port, path, true, timer_waker(*idTimer1));
}

// Stores the rows of an answer under their bars' keys and returns how many rows were used, which
// can exceed the number of bars. Unreadable rows are counted for answer_problem and skipped.
int ServerDataIndicator::parseResponse(const std::string& body) {
    const PriceSource& src = source();
    const HostServices& host = services();
    std::unordered_set<long long> stored_now;
    long long response_lowest = 0;
    int n = 0;
    RowValues v;
    unreadable_rows_ = 0;
    for (const std::string_view row : answer_lines(body)) {
        if (!read_row(row, v)) {
            ++unreadable_rows_;
            continue;
        }

        const double est = host.convert_time(v.utc_time, TimeZone::Utc, TimeZone::PriceData);
        double bar_start;
        if (traits_.row_in_containing_bar) {
            bar_start = candle_bounds(bar_size_, est, TradingDayOffset, TradingWeekOffset).start;
        } else {
            // Here a row counts only if the chart has a bar whose span holds its time, the start
            // included and the end not. Comparing whole seconds keeps tiny rounding differences in
            // the fractional dates from moving a row across an edge.
            const int q = period_by_date(src, est, TradingDayOffset, TradingWeekOffset);
            const Candle bar = q >= 0 ? candle_bounds(bar_size_, src.date(q), TradingDayOffset, TradingWeekOffset)
                                      : Candle{0, 0};
            if (q < 0 || ole_to_seconds(est) < ole_to_seconds(bar.start) ||
                ole_to_seconds(est) >= ole_to_seconds(bar.end)) {
                if (traces()) trace("cannot find period for date " + formatDate(est));
                continue;
            }
            bar_start = bar.start;
        }
        const long long key = timeToKey(bar_start);

        // resV is the sum of the four amounts: 10, 5, 3 and 2 give 20. resT is the sum of the four
        // matching q values, which are not kept singly.
        ServerBar record{v.id, v.offer, est, v.boa + v.soa + v.bca + v.sca, v.boq + v.soq + v.bcq + v.scq,
                         v.boa, v.soa, v.bca, v.sca};
        // Only rows of the same answer add up. A bar stored by an earlier answer is replaced,
        // since adding a refreshed row to it would count the same data twice. Identifier, offer
        // and time of a summed bar are those of its last row.
        if (stored_now.contains(key)) {
            // A further row of this answer for the same bar (the days of a week) adds up.
            const ServerBar& before = vemra.bars[key];
            record.resV += before.resV, record.resT += before.resT;
            record.boa += before.boa, record.soa += before.soa, record.bca += before.bca, record.sca += before.sca;
        }
        vemra.bars[key] = std::move(record);
        stored_now.insert(key);
        vemra.highestIdx = std::max(vemra.highestIdx, key);
        response_lowest = n == 0 ? key : std::min(response_lowest, key);
        ++n;
        if (traces()) trace("loaded candle " + formatDate(est) + " idx " + whole(key));
    }
    if (n > 0) {
        // After a request for older history the range grows down to the oldest row received. If
        // nothing older came, it grows to the start that was asked for, or the same bars would be
        // asked for without end. With lowest 2401100000 and a request from 2401020000, rows from
        // 2401050000 on give 2401050000; rows from 2401100000 on only give 2401020000.
        if (vemra.lowestIdx == 0)
            vemra.lowestIdx = response_lowest;
        else if (vemra.loadingFromIdx < vemra.lowestIdx)
            vemra.lowestIdx = response_lowest < vemra.lowestIdx ? response_lowest : vemra.loadingFromIdx;
        if (traces())
            trace("Lowest idx=" + whole(vemra.lowestIdx) + " Highest idx=" + whole(vemra.highestIdx) +
                  " vemra.loadingFromIdx=" + whole(vemra.loadingFromIdx));
    }
    return n;
}

bool ServerDataIndicator::AsyncOperationFinished(int cookie, bool, const std::string&) {
    return commonAsyncOperationFinished(cookie);
}

// The cookie is the number given to start_timer: 1 for the poll timer, 2 for the refresh timer.
// True is returned only once a request has ended and its outcome has been handled.
bool ServerDataIndicator::commonAsyncOperationFinished(int cookie) {
    if (StopInd) {
        set_status(status_error_);
        return false;
    }
    if (cookie == 1) {
        // A tick while the request is still running does nothing; the timer simply fires again.
        if (!loading || http_->loading()) return false;
        int n = 0;
        // Why the chart has no server data, for the user; never holds the request itself.
        std::string outcome;
        if (http_->successful()) {
            const std::string& body = http_->body();
            if (traces()) trace("commonAsyncOperationFinished -> " + body);
            // StopInd is set before the failure is raised, so that later updates and timer events
            // find the indicator stopped.
            if (body.find(kUpdateRequiredText) != std::string::npos) {
                set_status("");
                StopInd = true;
                fail_with_loader("err_update_required");
            }
            if (body.find(kWrongIntervalText) != std::string::npos) {
                set_status("");
                StopInd = true;
                fail_with_loader("err_unsupported_timeframe");
            }
            n = parseResponse(body);
            outcome = answer_problem(body, n);
        } else {
            if (traces()) trace("error loading");
            // Where it asked, never what: the query holds the session identifier.
            outcome = http_->error() + " (" + server_.host + " port " + std::to_string(server_.port) + ")";
        }
        if (idTimer1) stop_timer(*idTimer1);
        idTimer1.reset();
        // Cleared before the recompute is requested, because Update writes nothing while it is
        // set.
        loading = false;
        set_status(outcome.empty() ? "" : fill_placeholder(status_no_answer_, outcome));
        // Without new rows there is no recompute: it would miss the same bars and start the same
        // request again. If only the newest bar was asked for and it is still the newest, the
        // recompute starts there (index 99 of 100 bars). If a bar was added meanwhile, it starts
        // at 0.
        if (n > 0) {
            const int from = loadingFrom == source().size() - 1 ? loadingFrom : 0;
            request_recompute(from);
            if (traces()) trace("updateFrom " + whole(from) + " loaded " + whole(n));
        }
        return true;
    }
    if (cookie == 2) {
        const int n = source().size();
        if (n >= 4) {
            const double newest = source().date(n - 1);
            // A new bar has appeared, or this is the first refresh: the last four bars are asked
            // for, so that those just closed get their final values. Otherwise the newest bar is
            // enough. Both starting points make downloadHistory run to the newest bar.
            if (!LastTime || *LastTime != newest) {
                downloadHistory(n - 4);
                LastTime = newest;
            } else {
                downloadHistory(n - 1);
            }
        }
        return false;
    }
    return false;
}

// Abandons a running request and stops both timers. The ids are cleared, so a second call does not
// stop a timer twice.
void ServerDataIndicator::ReleaseInstance() {
    if (loading && http_) http_->release();
    if (idTimer1) stop_timer(*idTimer1);
    if (RefreshTimerID) stop_timer(*RefreshTimerID);
    idTimer1.reset();
    RefreshTimerID.reset();
}

// An empty result means there is nothing to report, and the caller then clears the status.
// unreadable_rows_ belongs to the last parseResponse, so this must run after it for the same
// answer.
std::string ServerDataIndicator::answer_problem(const std::string& body, int n) const {
    if (body.find("<body>") == std::string::npos) return "no rows in the answer";
    if (n > 0) return "";
    if (unreadable_rows_ > 0)
        return "none of the answer's rows could be read (" + whole(unreadable_rows_) + " unreadable)";
    // With data loaded before, an answer without rows means bars the server has no summary for.
    return vemra.bars.empty() ? "no rows in the answer" : "";
}

// StopInd has to be tested too: a refusal by the server stops the indicator while loading is still
// set.
bool ServerDataIndicator::awaiting_data() const { return !StopInd && loading; }

}  // namespace barwise
