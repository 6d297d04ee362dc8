#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/series.h"

namespace barwise {

enum class SourceKind { Tick, Bar };

// The properties of a price source that do not change per period.
struct SourceInfo {
    std::string name = "X";
    std::string instrument = "EUR/USD";
    std::string bar_size = "H1";  // "t1" for ticks
    double pip_size = 0.0001;
    int precision = 5;
    bool alive = false;
    bool bid = true;
};

struct Bar {
    double date = 0;  // OLE date of the candle's start
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// The largest magnitude a price or a volume may have, so that no indicator's
// sums or squares of prices overflow.
inline constexpr double kMaxPriceMagnitude = 1e100;

// Why a bar cannot enter price data of this kind, or nothing when it can: each
// price it carries (a tick only its close) and, where the data keeps it, the
// volume finite and within kMaxPriceMagnitude; a bar's high not below its low.
// One rule for every way prices come in (files, feeds, frames, programs):
// PriceData applies it to each bar appended or changed.
std::optional<std::string> bar_fault(const Bar& bar, SourceKind kind, bool has_volume);

// The prices themselves: a tick series or the components of a bar series, with
// the date of each period. Owned by whoever feeds the host (a file loader, a
// live feed); instances read it through PriceSource views.
class PriceData {
public:
    static std::shared_ptr<PriceData> ticks(SourceInfo info);
    static std::shared_ptr<PriceData> bars(SourceInfo info, bool has_volume = true);

    SourceKind kind() const { return kind_; }
    const SourceInfo& info() const { return info_; }
    SourceInfo& info() { return info_; }
    bool has_volume() const { return has_volume_; }
    int size() const { return static_cast<int>(dates_.size()); }
    double date(int p) const { return static_cast<std::size_t>(p) < dates_.size() ? dates_[p] : kNoValue; }
    std::span<const double> dates() const { return dates_; }

    // Feeding. For a tick source only date and close are used. A bar that
    // bar_fault refuses, a new period not later than the newest, or a change of
    // the newest period to another date, is refused (Stop) and leaves the data
    // as it was.
    void append(const Bar& bar);
    void change_last(const Bar& bar);
    void append_tick(double date, double price) { append(Bar{date, price, price, price, price, 0}); }
    // A period that carries no price (yet): every component reads as no value there.
    void append_without_price(double date);
    // Room for n periods, so that feeding a known number of bars does not reallocate.
    void reserve(int n);

    const Series& tick() const { return close_; }
    const Series& open() const { return open_; }
    const Series& high() const { return high_; }
    const Series& low() const { return low_; }
    const Series& close() const { return close_; }
    const Series& volume() const { return volume_; }
    const Series& median() const { return median_; }
    const Series& typical() const { return typical_; }

private:
    PriceData(SourceKind kind, SourceInfo info, bool has_volume);
    void write(int p, const Bar& bar);
    void name_components();

    SourceKind kind_;
    SourceInfo info_;
    bool has_volume_;
    PeriodValues dates_;
    Series open_, high_, low_, close_, volume_, median_, typical_;
};

// What an instance reads: a tick source (one series) or a bar source, over the
// host's price data. A nested instance created over a series sees that series
// as its tick source, with the dates and properties of the owner's data.
class PriceSource {
public:
    PriceSource() = default;
    // The bar source itself.
    explicit PriceSource(const PriceData& data) : data_(&data), tick_(&data.close()), bar_(data.kind() == SourceKind::Bar) {}
    // A tick source over one series; dates and properties from data.
    PriceSource(const PriceData& data, const Series& series) : data_(&data), tick_(&series), bar_(false) {}

    bool is_bar_source() const { return bar_; }
    // The one series of a tick source; the close of a bar source.
    const Series& tick() const { return *tick_; }
    const Series& open() const { return data_->open(); }
    const Series& high() const { return data_->high(); }
    const Series& low() const { return data_->low(); }
    const Series& close() const { return data_->close(); }
    const Series& volume() const { return data_->volume(); }
    const Series& median() const { return data_->median(); }
    const Series& typical() const { return data_->typical(); }

    int first_period() const { return tick_->first_period(); }
    int size() const { return data_->size(); }
    double date(int p) const { return data_->date(p); }
    bool has_data(int p) const { return tick_->has_value(p); }
    // Shown inside instance names: the source's name, or the series' own name.
    const std::string& name() const { return bar_ ? data_->info().name : tick_->name(); }
    const std::string& instrument() const { return data_->info().instrument; }
    const std::string& bar_size() const { return data_->info().bar_size; }
    bool supports_volume() const { return bar_ && data_->has_volume(); }
    double pip_size() const { return data_->info().pip_size; }
    int precision() const { return data_->info().precision; }
    bool is_alive() const { return data_->info().alive; }
    bool is_bid() const { return data_->info().bid; }

    const PriceData& data() const { return *data_; }

private:
    const PriceData* data_ = nullptr;
    const Series* tick_ = nullptr;
    bool bar_ = false;
};

}  // namespace barwise
