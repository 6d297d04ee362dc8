// SAR: the parabolic stop and reverse. The stop trails the trend's extreme by
// an acceleration factor that grows with every new extreme, and the trend
// reverses when a bar crosses the stop. The whole state machine is carried
// from period to period, so each period is computed from the state of the one before.
#include <algorithm>

#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Parabolic SAR"},
    {"description", "A stop below the price in an up trend and above it in a down trend, reversing on a cross"},
    {"param_Step_name", "Step"},
    {"param_Step_description", "The factor a trend starts with and the amount it grows by at each new extreme"},
    {"param_Max_name", "Maximum"},
    {"param_Max_description", "The largest acceleration factor"},
    {"param_UP_line_name", "the stop above the price"},
    {"param_UP_line_desc", "the dots of the stop while the trend is down"},
    {"param_DOWN_line_name", "the stop below the price"},
    {"param_DOWN_line_desc", "the dots of the stop while the trend is up"},
};

constexpr StyleIds kUpStyle{"clrUp", "widthUP", ""};
constexpr StyleIds kDownStyle{"clrDown", "widthDOWN", ""};

constexpr double kLong = 1, kShort = -1;

class Sar final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kTrend);
        d.add_group(kCalculationGroup);
        d.add_real("Step", d.text("param_Step_name"), d.text("param_Step_description"), 0.02, 0.001, 1);
        d.add_real("Max", d.text("param_Max_name"), d.text("param_Max_description"), 0.2, 0.001, 10);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_UP_line_name", "param_UP_line_desc"), kUpStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_DOWN_line_name", "param_DOWN_line_desc"), kDownStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        step_ = param_real("Step");
        max_ = param_real("Max");
        bars_ = &source();
        first_ = bars_->first_period() + 1;
        set_name(instance_name(identifier(), ",", {bars_->name(), step_, max_}));
        state_ = CarriedState<State>(first_);
        up_ = &create_styled_output("UP", DrawKind::Dot, name() + ".Up", "UP", kUpStyle, first_);
        down_ = &create_styled_output("DN", DrawKind::Dot, name() + ".Dn", "DN", kDownStyle, first_);
    }

    void Update(int p, UpdateMode) override {
        if (p < first_) return;
        draw(p, state_.at(p, [this](int i, const State* before) { return advanced(i, before); }),
             static_cast<Series&>(*up_), static_cast<Series&>(*down_));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, first_);
        if (first > last) return;
        auto step = [this](int i, const State* before) { return advanced(i, before); };
        auto states = state_.run(first, last, step);
        RunOutput up(*up_, first, last), down(*down_, first, last);
        for (int p = first; p <= last; ++p) draw(p, states.next(p), up, down);
        state_.keep(states);
        finish(up, down);
    }

private:
    struct State;
    // Only the series of the period's trend holds the stop; a recomputed newest
    // period that flipped the trend must not keep the old trend's dot.
    template <class Out>
    static void draw(int p, const State& s, Out& up, Out& down) {
        Out& shown = s.position == kLong ? down : up;
        Out& other = s.position == kLong ? up : down;
        shown.set(p, s.stop);
        other.clear(p);
    }

    struct State {
        double position;    // +1 in an up trend, -1 in a down trend
        double trade_high;  // highest high of the current trend
        double trade_low;   // lowest low of the current trend
        double factor;      // acceleration factor of the current trend
        double next_stop;   // the stop computed at p for p + 1
        double stop;        // the stop at p
    };

    // The state of p from the state carried from p - 1; at the first period, a
    // down trend with the previous high as its stop.
    State advanced(int p, const State* before) const {
        const double high = bars_->high()[p], low = bars_->low()[p];
        const double prev_high = bars_->high()[p - 1], prev_low = bars_->low()[p - 1];
        State s = before ? *before : State{kShort, prev_high, prev_low, 0, prev_high, 0};
        // The carried extremes, which are those of p - 1 past the first period.
        const double h0 = s.trade_high, l0 = s.trade_low;
        s.trade_high = std::max(s.trade_high, high);
        s.trade_low = std::min(s.trade_low, low);

        if (s.position == kLong) {
            if (low < s.next_stop) {
                const double stop = std::max(h0, high);
                s = State{kShort, high, low, step_, 0, stop};
                s.next_stop = std::max({stop + s.factor * (s.trade_low - stop), high, prev_high});
            } else {
                s.stop = s.next_stop;
                if (s.trade_high > h0) s.factor = accelerated(s.factor);
                s.next_stop = std::min({s.stop + s.factor * (s.trade_high - s.stop), low, prev_low});
            }
        } else {
            if (high > s.next_stop) {
                const double stop = std::min(l0, low);
                s = State{kLong, high, low, step_, 0, stop};
                s.next_stop = std::min({stop + s.factor * (s.trade_high - stop), low, prev_low});
            } else {
                s.stop = s.next_stop;
                if (p > first_ && s.trade_low < l0) s.factor = accelerated(s.factor);
                s.next_stop = std::max({s.stop + s.factor * (s.trade_low - s.stop), high, prev_high});
            }
        }
        return s;
    }

    // The factor grows by a step while below the maximum, and is cut to it when the step takes it past.
    double accelerated(double factor) const {
        if (factor >= max_) return factor;
        return std::min(factor + step_, max_);
    }

    double step_ = 0, max_ = 0;
    int first_ = 0;
    const PriceSource* bars_ = nullptr;
    CarriedState<State> state_;
    OutputSeries* up_ = nullptr;    // the stop while the trend is down
    OutputSeries* down_ = nullptr;  // the stop while the trend is up
};

}  // namespace

const Module& sar_module() {
    static const Module module = make_module<Sar>("SAR", kTexts);
    return module;
}

}  // namespace barwise
