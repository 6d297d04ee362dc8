#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace barwise {

// A row of the instrument table.
struct Instrument {
    std::string name;      // "EUR/USD"
    std::string offer_id;  // the market-summary server's identifier of the instrument
    double pip_size = 0.0001;
    int precision = 5;
};

// The zones the time conversion knows: the price data's and UTC.
enum class TimeZone { PriceData = 1, Utc = 2 };

// The host's trading services that some modules read: trading properties and
// the trading-day and trading-week offsets (see candle_bounds for their meaning).
class HostServices {
public:
    virtual ~HostServices() = default;

    std::optional<std::string> trading_property(std::string_view name) const {
        auto it = properties_.find(std::string(name));
        if (it == properties_.end()) return std::nullopt;
        return it->second;
    }
    void set_trading_property(std::string name, std::string value) { properties_[std::move(name)] = std::move(value); }

    int trading_day_offset() const { return day_offset_; }
    int trading_week_offset() const { return week_offset_; }
    void set_trading_offsets(int day_offset, int week_offset) {
        day_offset_ = day_offset;
        week_offset_ = week_offset;
    }

    // A date the host gives as now in place of its clock's, for a reproducible run.
    std::optional<double> fixed_now() const { return fixed_now_; }
    void set_fixed_now(double date) { fixed_now_ = date; }

    // The time zone the price data's dates are given in (an IANA name).
    const std::string& price_zone() const { return price_zone_; }
    void set_price_zone(std::string zone) { price_zone_ = std::move(zone); }

    // The instrument table: a built-in table of common currency pairs until replaced.
    const Instrument* instrument(std::string_view name) const;
    const std::vector<Instrument>& instruments() const { return instruments_; }
    // Adds rows, a row of the same name replacing the one there.
    void set_instrument(Instrument row);
    // Reads rows from a file, one "name;offer_id;pip_size;precision" a line
    // ("#" starts a comment); a bad line is a Stop naming its number.
    void load_instruments(const std::string& path);

    // The names of the running indicator instances, as the host lists them.
    std::vector<std::string> running_instances() const { return list_ ? list_() : std::vector<std::string>{}; }
    void set_running_instances(std::function<std::vector<std::string>()> list) { list_ = std::move(list); }

    // Converts an OLE date between the price data's zone and UTC, with the
    // system's time-zone rules; a time that a clock change skips or repeats
    // takes the earlier reading. An unknown zone name is a Stop.
    double convert_time(double date, TimeZone from, TimeZone to) const;

    // The trading server's current time as an OLE date in a zone: the system
    // clock, or the clock a host sets (the engine sets its own now).
    double server_time(TimeZone zone) const;
    // `utc_now` gives the current time (UTC) as an OLE date.
    void set_server_clock(std::function<double()> utc_now) { server_clock_ = std::move(utc_now); }

    // The fields of a text between separators, in order ("" gives none).
    static std::vector<std::string> split_text(std::string_view text, char separator);

private:
    std::vector<Instrument> instruments_ = builtin_instruments();
    std::function<std::vector<std::string>()> list_;
    std::function<double()> server_clock_;
    static std::vector<Instrument> builtin_instruments();
    std::map<std::string, std::string> properties_;
    std::string price_zone_ = "UTC";
    int day_offset_ = 0;
    int week_offset_ = 0;
    std::optional<double> fixed_now_;
};

}  // namespace barwise
