#pragma once

// The market-summary loader shared by the server-data indicators: the
// instrument check, the settings, the refresh and poll timers, the requests
// for ranges of bars, the parsing of the answer rows into a cache keyed by
// bar start, and the recompute that fills the chart from that cache.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/declaration.h"
#include "framework/instance.h"
#include "framework/module.h"
#include "host/http_client.h"

namespace barwise {

// The trading properties the loader reads.
namespace trading_property {
// "host" or "host,port".
inline constexpr std::string_view kServerAddress = "market_summary_server";
// Seconds between two refreshes of the newest bars.
inline constexpr std::string_view kRefreshRate = "market_summary_refresh";
// The trading session's identifier: a credential, never shown or logged.
inline constexpr std::string_view kSessionId = "session_id";
// "1", "true", "yes" or "on" when the host runs a trading simulation.
inline constexpr std::string_view kSimulation = "trading_simulation";
// The largest answer, in bytes, the loader reads; a larger one is a failed request.
inline constexpr std::string_view kMaxAnswerBytes = "market_summary_max_bytes";
}  // namespace trading_property

// The built-in server address of most server-data indicators.
inline constexpr std::string_view kDefaultServer = "localhost";

// The instruments the server knows.
inline constexpr std::string_view kSymbols =
    "EUR/USD, USD/JPY, GBP/USD, EUR/JPY, AUD/USD, GBP/JPY, USD/CAD, AUD/JPY, USD/CHF, EUR/CHF, NZD/USD, EUR/AUD, "
    "EUR/GBP and EUR/CAD";
inline constexpr std::string_view kUpdateRequiredText = "There is a required update available for this indicator";
inline constexpr std::string_view kWrongIntervalText = "Wrong or unsupported interval name";

// The instance-name texts by which the server-data indicators count one another.
inline constexpr std::string_view kServerDataNames[] = {"Transactions", "Real Volume", "On Balance Real Volume",
                                                        "Market Movers Index", "Directional Real Volume"};
inline constexpr int kMaxServerDataInstances = 20;

// The loader's messages and status texts, by key.
std::string loader_text(std::string_view key);

// An instrument is supported when its name occurs anywhere in kSymbols.
bool CheckSymbol(std::string_view instrument);

// (year - 2000) * 100000000 + month * 1000000 + day * 10000 + hour * 100 + minute.
long long timeToKey(double date);
// "YYYYMMDDHHMM".
std::string formatDate(double date);

// Leaves letters, digits and "-._~" as they are and writes every other byte as %XX.
std::string percent_encode(std::string_view value);

struct ServerAddress {
    std::string host;
    int port = 80;
};
// The server-address property: none, empty or no host gives the default host;
// no usable port gives 80.
ServerAddress server_address(const std::optional<std::string>& property, std::string_view default_host);
// The refresh-rate property in whole seconds; missing, not a number, 0 or less gives 30.
int refresh_interval(const std::optional<std::string>& property);
// The answer-size property in bytes; missing, not a whole number or 0 or less gives 32 MiB.
std::size_t max_answer_bytes(const std::optional<std::string>& property);
bool property_flag(const std::optional<std::string>& property);

// The path and query of a request; the values are percent-encoded.
std::string request_path(std::string_view sid, std::string_view interval, std::string_view offer_id,
                         double utc_from, double utc_to);

// The values one answer row gives.
struct RowValues {
    std::string id, offer;
    double utc_time = 0;
    double boa = 0, soa = 0, bca = 0, sca = 0;
    double boq = 0, soq = 0, bcq = 0, scq = 0;
};
// False for a row without its 34 fields, without a time in field 1, or with
// fields 27 to 34 that are not finite numbers.
bool read_row(std::string_view row, RowValues& values);

// The rows of an answer: each line after "<body>" of more than two
// characters, up to the one holding "</body>"; a line that runs into the end
// of the text was cut off in transit and is left out. None without "<body>".
std::vector<std::string_view> answer_lines(std::string_view body);

// The cached values of one bar.
struct ServerBar {
    std::string id, offer;
    double est_time = 0;  // the row's time in the price data's zone
    double resV = 0, resT = 0;
    double boa = 0, soa = 0, bca = 0, sca = 0;
};

// Where the server-data indicators differ.
struct LoaderTraits {
    std::string_view display_name;
    std::string_view default_server;
    // A row goes to the bar of the chart's size that contains it, chart period or not.
    bool row_in_containing_bar = false;
    // In a trading simulation the requested range ends 356 days later.
    bool simulation_moves_end = false;
    bool traces = false;
};

// What the server-data modules are to the host: each honours a name-only
// preparation, and none can run the generic contract without a server.
inline constexpr ModuleTraits kServerDataModuleTraits{
    .honours_name_only = true,
    .contract_exception = "reads its values from a market-summary server, which the fixture lacks"};
inline bool reads_server_data(const Module& module) {
    return module.traits.contract_exception == kServerDataModuleTraits.contract_exception;
}

// Name and description from "name" and "desc", a bar source, an own pane,
// and the group tag from "group".
void declare_server_data(Declaration& d);
// The histogram colour `clr` and width `width` (1 to 100) with the keys "color" and "width".
void declare_histogram_style(Declaration& d, Color color);
// The line colour `clr` and width `width` (1 to 5) with the keys "color" and
// "width", and the plain line-style selector `style`.
void declare_line_style(Declaration& d, Color color);
// The declaration of a server-data line: declare_server_data, then the group
// "Style" with declare_line_style.
void declare_server_data_line(Declaration& d, Color color);

// A server-data indicator: the loader's preparation, update frame, timers and
// release. A module adds its declaration, its series and what it writes at a
// period from the bar's record.
class ServerDataIndicator : public Instance {
public:
    explicit ServerDataIndicator(const LoaderTraits& traits) : traits_(traits) {}

    void Prepare(bool only_name) final;
    void Update(int period, UpdateMode mode) final;
    bool AsyncOperationFinished(int cookie, bool success, const std::string& message) final;
    void ReleaseInstance() final;
    bool awaiting_data() const final;

protected:
    // The module's series, each from the source's first period on.
    virtual void create_series() = 0;
    // The values at p from the bar's record; none when the server sent no row for it.
    virtual void write(int period, const ServerBar* record) = 0;
    // A histogram from the source's first period on, its full name and label
    // `name`, with the colour and width parameters given, precision 0.
    OutputSeries& create_histogram(std::string identifier, const std::string& name,
                                   std::string_view color_id = "clr", std::string_view width_id = "width");
    // A line from the source's first period on, its full name and label `name`,
    // drawn with `clr`, `width` and `style`, precision 0.
    OutputSeries& create_line(std::string identifier, const std::string& name);

private:
    void prepareCommon();
    const ServerBar* getVemraCandle(int period);
    int CountInds();
    void downloadHistory(int period);
    void sendHistoryRequest(int first, double end_date);
    int parseResponse(const std::string& body);
    // Why an answer of n accepted rows leaves the chart without its data; "" when it does not.
    std::string answer_problem(const std::string& body, int n) const;
    bool commonAsyncOperationFinished(int cookie);
    [[noreturn]] void fail_with_loader(std::string_view key) const;
    // This module traces its loading and the host keeps the lines.
    bool traces() const { return traits_.traces && tracing(); }

    struct Cache {
        std::unordered_map<long long, ServerBar> bars;
        long long lowestIdx = 0, highestIdx = 0, loadingFromIdx = 0;
    };

    LoaderTraits traits_;
    // Settings.
    ServerAddress server_;
    std::size_t max_answer_bytes_ = 0;
    int refresh_seconds_ = 30;
    std::string sid_;
    std::string offerID_;
    std::string bar_size_;
    bool simulation_ = false;
    int TradingDayOffset = 0, TradingWeekOffset = 0;
    std::string status_loading_, status_error_, status_no_answer_;
    // State.
    bool loading = false;
    int loadingFrom = 0;
    std::optional<int> idTimer1;
    std::optional<int> RefreshTimerID;
    bool StopInd = false;
    std::optional<int> IndCount;
    std::optional<double> LastTime;
    int unreadable_rows_ = 0;  // in the last answer
    std::optional<HttpClient> http_;
    Cache vemra;
};

}  // namespace barwise
