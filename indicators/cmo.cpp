// CMO: the Chande momentum oscillator, the balance of the rises and the falls
// of the last P differences, from -100 (only falls) to 100 (only rises).
#include <algorithm>
#include <climits>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Chande Momentum Oscillator"},
    {"description", "The summed rises less the summed falls over the summed moves of the last P periods"},
    {"param_CMO_line_name", "the CMO line"},
    {"assert_P_at_least_1", "The number of periods must be at least 1"},
};

constexpr StyleIds kStyle{"CMO_color", "CMO_width", "CMO_style"};

class Cmo final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "P", 9, std::nullopt, std::nullopt);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_CMO_line_name"), kStyle, Color{0, 0, 255});
    }

    void Prepare(bool) override {
        // P has no declared bounds, so nothing else keeps the window inside the series.
        p_ = param_int("P");
        if (p_ < 1) fail_with("assert_P_at_least_1");
        price_ = &price();
        const int s = price_->first_period();
        set_name(instance_name(identifier(), ", ", {price_->name(), p_}));
        up_ = &create_internal(s + 1);
        down_ = &create_internal(s + 1);
        // A P beyond any history leaves the line empty instead of overflowing.
        const int first = static_cast<int>(std::min<long long>(1LL * s + p_ + 1, INT_MAX));
        out_ = &create_styled_output("CMO", DrawKind::Line, name(), "CMO", kStyle, first);
        rises_ = WindowSum(context(), *up_, p_, first, Neighbours::OftenEqual);
        falls_ = WindowSum(context(), *down_, p_, first, Neighbours::OftenEqual);
        out_->set_precision(2);
        out_->add_level(100);
        out_->add_level(0);
        out_->add_level(-100);
    }

    void Update(int p, UpdateMode) override {
        if (p < up_->first_period()) return;
        write_rise_and_fall<Choice::Branch>(*price_, p, *up_, *down_);
        if (p < out_->first_period()) return;
        out_->set(p, balance(rises_.sum(p), falls_.sum(p)));
    }

    // In one loop: the windows read each rise and fall just written.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, up_->first_period());
        if (first > last) return;
        const int shown = std::max(first, out_->first_period());
        RunOutput up(*up_, first, last), down(*down_, first, last), out(*out_, shown, last);
        int p = first;
        for (; p <= last && p < shown; ++p) write_rise_and_fall<Choice::Bits>(*price_, p, up, down);
        if (p <= last) {
            WindowSum::Run rises = rises_.run(p), falls = falls_.run(p);
            for (; p <= last; ++p) {
                write_rise_and_fall<Choice::Bits>(*price_, p, up, down);
                out.set(p, balance(rises.sum(p), falls.sum(p)));
            }
            rises_.keep(rises);
            falls_.keep(falls);
        }
        finish(up, down, out);
    }

private:
    // No move in the window: no balance either way.
    static double balance(double rises, double falls) {
        return rises + falls == 0 ? 0 : (rises - falls) / (rises + falls) * 100;
    }

    int p_ = 0;
    const Series* price_ = nullptr;
    Series* up_ = nullptr;
    Series* down_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowSum rises_, falls_;
};

}  // namespace

const Module& cmo_module() {
    static const Module module = make_module<Cmo>("CMO", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
