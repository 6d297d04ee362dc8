/*
 * Checks incoming bars and stores them as parallel series, one entry per period in each. A new
 * period is checked for sound prices and a later date, then pushed onto dates_ and all seven
 * series; a change of the newest period is checked the same way for prices, must keep its date,
 * and overwrites in place. Refusals are thrown as Stop before the first write, so a refused bar
 * leaves the stored data as it was.
 */
#include "framework/price_source.h"

#include <cmath>

#include "framework/dates.h"
#include "framework/failure.h"
#include "framework/format.h"

namespace barwise {

namespace {

// Why one price of a bar is refused, or nothing.
std::optional<std::string> value_fault(const char* what, double v) {
    // NaN is tested first, since it would pass the magnitude test below, and infinity before the
    // bound so that it gets its own wording.
    if (std::isnan(v)) return std::string("the ") + what + " is missing (not a number)";
    if (std::isinf(v)) return std::string("the ") + what + " is not finite";
    if (std::fabs(v) > kMaxPriceMagnitude)
        return std::string("the ") + what + " " + format_round_trip(v) + " is larger in magnitude than " +
               format_round_trip(kMaxPriceMagnitude);
    return std::nullopt;
}

void refuse_unless_later(const PeriodValues& dates, double date) {
    // Written as a negation so that a NaN date is refused as well as an equal or earlier one. The
    // first period has nothing to be compared with.
    if (!dates.empty() && !(date > dates.back()))
        throw Stop("a new period must be later than the newest: " + format_date(date) + " is not later than " +
                   format_date(dates.back()));
}

}  // namespace

// Returns the reason a bar is refused, or nothing when it is usable. Of a tick only the close is
// looked at; the volume counts only when has_volume is set. The quick test and the detailed ones
// below must agree: a fault added to one alone would go unreported or be let through.
std::optional<std::string> bar_fault(const Bar& bar, SourceKind kind, bool has_volume) {
    // Every bar read passes here: the usual one in a few comparisons, its reasons only for a bar refused
    // (a NaN compares false, an infinity is beyond the bound).
    auto usable = [](double v) { return std::fabs(v) <= kMaxPriceMagnitude; };
    const bool sound = kind == SourceKind::Tick
                           ? usable(bar.close)
                           : usable(bar.open) && usable(bar.high) && usable(bar.low) && usable(bar.close) &&
                                 (!has_volume || usable(bar.volume)) && bar.high >= bar.low;
    if (sound) [[likely]]
        return std::nullopt;
    if (kind == SourceKind::Tick) return value_fault("price", bar.close);
    // The first fault in this order is the one reported, so high and low are known to be finite
    // when they are compared below.
    for (auto [what, v] : {std::pair{"open", bar.open}, {"high", bar.high}, {"low", bar.low}, {"close", bar.close}})
        if (auto fault = value_fault(what, v)) return fault;
    if (has_volume)
        if (auto fault = value_fault("volume", bar.volume)) return fault;
    if (bar.high < bar.low)
        return "high " + format_round_trip(bar.high) + " is below low " + format_round_trip(bar.low);
    return std::nullopt;
}

// A tick source never has volume, whatever the caller passes. The names are built from info_,
// since info has been moved from by then.
PriceData::PriceData(SourceKind kind, SourceInfo info, bool has_volume)
    : kind_(kind), info_(std::move(info)), has_volume_(kind == SourceKind::Bar && has_volume) {
    name_components();
}

std::shared_ptr<PriceData> PriceData::ticks(SourceInfo info) {
    return std::shared_ptr<PriceData>(new PriceData(SourceKind::Tick, std::move(info), false));
}

std::shared_ptr<PriceData> PriceData::bars(SourceInfo info, bool has_volume) {
    return std::shared_ptr<PriceData>(new PriceData(SourceKind::Bar, std::move(info), has_volume));
}

void PriceData::name_components() {
    // A tick source is its own single series; a bar source names each component.
    if (kind_ == SourceKind::Tick) {
        close_.set_name(info_.name);
        return;
    }
    // With the name "EUR/USD" the open series becomes "EUR/USD.open".
    const std::string& n = info_.name;
    open_.set_name(n + ".open");
    high_.set_name(n + ".high");
    low_.set_name(n + ".low");
    close_.set_name(n + ".close");
    volume_.set_name(n + ".volume");
    median_.set_name(n + ".median");
    typical_.set_name(n + ".typical");
}

void PriceData::append(const Bar& bar) {
    if (auto fault = bar_fault(bar, kind_, has_volume_)) throw Stop(*fault);
    refuse_unless_later(dates_, bar.date);
    // High 12, low 6 and close 6 give a median of 9 and a typical of 8.
    const double median = (bar.high + bar.low) / 2, typical = (bar.high + bar.low + bar.close) / 3;
    // A new period holds its prices from the start: nothing was there to change.
    dates_.push_back(bar.date);
    close_.push_back(bar.close);
    if (kind_ == SourceKind::Tick) {
        // The unused series grow too, so that one period number is valid in every series.
        for (Series* s : {&open_, &high_, &low_, &volume_, &median_, &typical_}) s->push_back(kNoValue);
        return;
    }
    open_.push_back(bar.open);
    high_.push_back(bar.high);
    low_.push_back(bar.low);
    volume_.push_back(has_volume_ ? bar.volume : kNoValue);
    median_.push_back(median);
    typical_.push_back(typical);
}

// Adds a period that has a date but kNoValue in every series; the date must still be later than
// the newest.
void PriceData::append_without_price(double date) {
    refuse_unless_later(dates_, date);
    dates_.push_back(date);
    for (Series* s : {&open_, &high_, &low_, &close_, &volume_, &median_, &typical_}) s->push_back(kNoValue);
}

void PriceData::reserve(int n) {
    dates_.reserve(static_cast<std::size_t>(n));
    for (Series* s : {&open_, &high_, &low_, &close_, &volume_, &median_, &typical_}) s->reserve(n);
}

void PriceData::change_last(const Bar& bar) {
    if (dates_.empty()) throw Stop("no period to change");
    // The date must match exactly, as it is what ties the change to the newest period.
    if (bar.date != dates_.back())
        throw Stop("a change of the newest period keeps its date, " + format_date(dates_.back()) + ", not " +
                   format_date(bar.date));
    if (auto fault = bar_fault(bar, kind_, has_volume_)) throw Stop(*fault);
    write(size() - 1, bar);
}

// Overwrites period p, which must exist, with a bar already checked. Series the source does not
// use are left at the kNoValue they were appended with.
void PriceData::write(int p, const Bar& bar) {
    close_.set(p, bar.close);
    if (kind_ == SourceKind::Tick) return;
    open_.set(p, bar.open);
    high_.set(p, bar.high);
    low_.set(p, bar.low);
    if (has_volume_) volume_.set(p, bar.volume);
    // Derived from the prices just written, by the same formulas as in append; the two places must
    // stay alike, or a changed bar would differ from the same bar appended whole.
    median_.set(p, (bar.high + bar.low) / 2);
    typical_.set(p, (bar.high + bar.low + bar.close) / 3);
}

}  // namespace barwise
