// VIDYA: the variable index dynamic average, an exponential average with
// factor 2 / (P + 1) scaled by the absolute Chande momentum of the last P changes.
#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Variable Index Dynamic Average"},
    {"description", "An exponential average that moves faster the more one-sided the last P changes were"},
    {"param_VIDYA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"V_color", "V_width", "V_style"};

class Vidya final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "P", 9, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_VIDYA_line_name"), kStyle, Color{0, 0, 255});
    }

    void Prepare(bool) override {
        p_ = param_int("P");
        k_ = 2.0 / (p_ + 1);
        price_ = &price();
        const int s = price_->first_period();
        set_name(instance_name(identifier(), ", ", {price_->name(), p_}));
        up_ = &create_internal(s + 1);
        down_ = &create_internal(s + 1);
        out_ = &create_styled_output("V", DrawKind::Line, name(), "V", kStyle, s + p_ + 1);
        // The first value is the price itself; the sums are read from the period after it.
        rises_ = WindowSum(context(), *up_, p_, out_->first_period() + 1, Neighbours::OftenEqual);
        falls_ = WindowSum(context(), *down_, p_, out_->first_period() + 1, Neighbours::OftenEqual);
    }

    void Update(int p, UpdateMode) override {
        if (p < up_->first_period()) return;
        write_rise_and_fall<Choice::Branch>(*price_, p, *up_, *down_);
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, p == f ? (*price_)[p] : adapted(p, rises_.sum(p), falls_.sum(p), (*out_)[p - 1]));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, up_->first_period());
        if (first > last) return;
        RunOutput up(*up_, first, last), down(*down_, first, last);
        for (int p = first; p <= last; ++p) write_rise_and_fall<Choice::Bits>(*price_, p, up, down);
        finish(up, down);
        const int f = out_->first_period();
        first = std::max(first, f);
        if (first > last) return;
        double before = (*out_)[first - 1];  // none at f
        RunOutput out(*out_, first, last);
        if (first == f) {
            before = (*price_)[f];
            out.set(f, before);
            ++first;
        }
        if (first <= last) {
            WindowSum::Run rises = rises_.run(first), falls = falls_.run(first);
            for (int p = first; p <= last; ++p) {
                before = adapted(p, rises.sum(p), falls.sum(p), before);
                out.set(p, before);
            }
            rises_.keep(rises);
            falls_.keep(falls);
        }
        out.finish();
    }

private:
    // The average at p from the one before, as fast as the window's moves lean one way.
    double adapted(int p, double rises, double falls, double prev) const {
        // No change in the window: no momentum, so no move at all.
        const double momentum = rises + falls != 0 ? std::fabs(rises - falls) / (rises + falls) : 0;
        const double factor = k_ * momentum;
        return factor * price_->values()[p] + (1 - factor) * prev;
    }

public:

private:
    int p_ = 0;
    double k_ = 0;
    const Series* price_ = nullptr;
    Series* up_ = nullptr;
    Series* down_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowSum rises_, falls_;
};

}  // namespace

const Module& vidya_module() {
    static const Module module = make_module<Vidya>("VIDYA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
