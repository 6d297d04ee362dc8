#include "framework/price_source.h"

#include <cmath>

#include "framework/failure.h"

namespace barwise {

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
    const double median = (bar.high + bar.low) / 2, typical = (bar.high + bar.low + bar.close) / 3;
    const bool finite = std::isfinite(bar.close) &&
                        (kind_ == SourceKind::Tick ||
                         (std::isfinite(bar.open) && std::isfinite(bar.high) && std::isfinite(bar.low) &&
                          std::isfinite(median) && std::isfinite(typical) && (!has_volume_ || std::isfinite(bar.volume))));
    if (!finite || (!dates_.empty() && !(bar.date > dates_.back()))) {
        // Refused as a write of that period refuses it, with the same message.
        append_without_price(bar.date);
        write(size() - 1, bar);
        return;
    }
    // A new period holds its prices from the start: nothing was there to change.
    dates_.push_back(bar.date);
    close_.push_back(bar.close);
    if (kind_ == SourceKind::Tick) {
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

void PriceData::append_without_price(double date) {
    if (!dates_.empty() && !(date > dates_.back())) throw Stop("a new period must be later than the newest");
    dates_.push_back(date);
    for (Series* s : {&open_, &high_, &low_, &close_, &volume_, &median_, &typical_}) s->push_back(kNoValue);
}

void PriceData::reserve(int n) {
    dates_.reserve(static_cast<std::size_t>(n));
    for (Series* s : {&open_, &high_, &low_, &close_, &volume_, &median_, &typical_}) s->reserve(n);
}

void PriceData::change_last(const Bar& bar) {
    if (dates_.empty()) throw Stop("no period to change");
    write(size() - 1, bar);
}

void PriceData::write(int p, const Bar& bar) {
    close_.set(p, bar.close);
    if (kind_ == SourceKind::Tick) return;
    open_.set(p, bar.open);
    high_.set(p, bar.high);
    low_.set(p, bar.low);
    if (has_volume_) volume_.set(p, bar.volume);
    median_.set(p, (bar.high + bar.low) / 2);
    typical_.set(p, (bar.high + bar.low + bar.close) / 3);
}

}  // namespace barwise
