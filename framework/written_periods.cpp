#include "framework/written_periods.h"

#include <algorithm>

namespace barwise {

namespace {
// Parked runs past this many are joined where they touch, and the bound
// doubles over what stays apart: a module that writes far and wide between
// two takes keeps only as many runs as are apart, joined a logarithmic number of times.
constexpr std::size_t kMostParked = 64;
// A write next to one of the last runs parked reopens it, so that a module
// writing two places in turn (a marker two bars back, then the newest
// period) keeps two runs rather than a run per write.
constexpr std::size_t kReopened = 4;
}  // namespace

void WrittenPeriods::add(int p) {
    if (count_ > 0) {
        if (p == first_ + count_) {
            ++count_;
            return;
        }
        if (p == first_ - 1) {
            --first_;
            ++count_;
            return;
        }
    }
    park();
    const std::size_t look = std::min(parked_.size(), kReopened);
    for (std::size_t i = parked_.size(); i-- > parked_.size() - look;) {
        const PeriodRange run = parked_[i];
        if (p < run.first - 1 || p > run.last + 1) continue;
        parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
        first_ = std::min(run.first, p);
        count_ = std::max(run.last, p) - first_ + 1;
        return;
    }
    first_ = p;
    count_ = 1;
}

void WrittenPeriods::add(int first, int last) {
    if (last < first) return;
    if (count_ > 0 && first <= first_ + count_ && last >= first_ - 1) {
        const int from = std::min(first, first_);
        count_ = std::max(last, first_ + count_ - 1) - from + 1;
        first_ = from;
        return;
    }
    park();
    first_ = first;
    count_ = last - first + 1;
}

void WrittenPeriods::park() {
    if (count_ == 0) return;
    parked_.push_back({first_, first_ + count_ - 1});
    count_ = 0;
    if (parked_.size() > most_parked_) {
        parked_ = joined(std::move(parked_));
        most_parked_ = std::max(kMostParked, 2 * parked_.size());
    }
}

std::vector<PeriodRange> WrittenPeriods::take() {
    park();
    std::vector<PeriodRange> runs = joined(std::move(parked_));
    parked_.clear();
    most_parked_ = kMostParked;
    return runs;
}

void WrittenPeriods::shrink(int size) {
    if (first_ + count_ <= size && parked_.empty()) return;
    if (first_ >= size) count_ = 0;
    else count_ = std::min(count_, size - first_);
    std::erase_if(parked_, [size](const PeriodRange& run) { return run.first >= size; });
    for (PeriodRange& run : parked_) run.last = std::min(run.last, size - 1);
}

std::vector<PeriodRange> joined(std::vector<PeriodRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const PeriodRange& a, const PeriodRange& b) { return a.first < b.first; });
    std::vector<PeriodRange> out;
    for (const PeriodRange& run : ranges) {
        if (run.last < run.first) continue;
        if (!out.empty() && run.first <= out.back().last + 1) out.back().last = std::max(out.back().last, run.last);
        else out.push_back(run);
    }
    return out;
}

}  // namespace barwise
