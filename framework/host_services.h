#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace barwise {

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

    // The time zone the price data's dates are given in (an IANA name).
    const std::string& price_zone() const { return price_zone_; }
    void set_price_zone(std::string zone) { price_zone_ = std::move(zone); }

private:
    std::map<std::string, std::string> properties_;
    std::string price_zone_ = "UTC";
    int day_offset_ = 0;
    int week_offset_ = 0;
};

}  // namespace barwise
