// PIVOT: support and resistance levels from the last completed bar of a longer
// bar size (the day by default), which the host keeps as a reference history.
// Shown as chart lines with labels across the current longer bar ("TODAY"), or
// also as line series over the whole chart ("HIST"), with optional mid-pivots.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "framework/conventions.h"
#include "framework/dates.h"
#include "framework/host_services.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Finds the reference bar for a chart period, turns its high, low and close into nine levels held
// in levels_, and shows them as series, chart objects or both. Prepare reads the settings, creates
// the series and requests the history. Update computes nothing until AsyncOperationFinished hears
// that the history is loaded and asks for a recompute from period 0. Update then runs
// reference_bar_of, pivot_value and compute_levels in that order, and at the newest period calls
// draw, which works from the levels just computed.
const TextTable kTexts{
    {"R_NAME", "Pivot Points"},
    {"R_DESCRIPTION", "Support and resistance levels from the previous bar of a longer bar size"},
    {"R_PARAMS", "Calculation"},
    {"R_STYLE", "Style"},
    {"R_PERIOD", "Bar size of the levels"},
    {"R_PERIOD1", "The bar size whose previous bar the levels are computed from"},
    {"R_MODE", "Calculation mode"},
    {"R_MODE1", "How the pivot and the levels are computed"},
    {"R_MODE_O1", "Pivot"},
    {"R_MODE_O2", "Camarilla"},
    {"R_MODE_O3", "Woodie"},
    {"R_MODE_O4", "Fibonacci"},
    {"R_MODE_O5", "Floor"},
    {"R_MODE_O6", "Fibonacci retracement"},
    {"R_SMODE", "Show"},
    {"R_SMODE1", "The current bar's levels only, or also the history of the levels over the chart"},
    {"R_SMODE_O1", "Today"},
    {"R_SMODE_O2", "History"},
    {"R_LABEL_LOC", "Label location"},
    {"R_LABEL_LOC_DESC", "Where the labels of the lines stand"},
    {"R_LABEL_LOC_1", "End"},
    {"R_LABEL_LOC_2", "Beginning"},
    {"R_LABEL_LOC_3", "Both"},
    {"R_P_name", "the pivot"},
    {"R_P_desc", "the pivot line"},
    {"R_S1_name", "S1"},
    {"R_S1_desc", "the first support line"},
    {"R_S2_name", "S2"},
    {"R_S2_desc", "the second support line"},
    {"R_S3_name", "S3"},
    {"R_S3_desc", "the third support line"},
    {"R_S4_name", "S4"},
    {"R_S4_desc", "the fourth support line"},
    {"R_R1_name", "R1"},
    {"R_R1_desc", "the first resistance line"},
    {"R_R2_name", "R2"},
    {"R_R2_desc", "the second resistance line"},
    {"R_R3_name", "R3"},
    {"R_R3_desc", "the third resistance line"},
    {"R_R4_name", "R4"},
    {"R_R4_desc", "the fourth resistance line"},
    {"R_SHOW_S1", "Show S1"},
    {"R_SHOW_S1_1", "Whether the first support level is shown"},
    {"R_SHOW_S2", "Show S2"},
    {"R_SHOW_S2_1", "Whether the second support level is shown"},
    {"R_SHOW_S3", "Show S3"},
    {"R_SHOW_S3_1", "Whether the third support level is shown"},
    {"R_SHOW_S4", "Show S4"},
    {"R_SHOW_S4_1", "Whether the fourth support level is shown"},
    {"R_SHOW_R1", "Show R1"},
    {"R_SHOW_R1_1", "Whether the first resistance level is shown"},
    {"R_SHOW_R2", "Show R2"},
    {"R_SHOW_R2_1", "Whether the second resistance level is shown"},
    {"R_SHOW_R3", "Show R3"},
    {"R_SHOW_R3_1", "Whether the third resistance level is shown"},
    {"R_SHOW_R4", "Show R4"},
    {"R_SHOW_R4_1", "Whether the fourth resistance level is shown"},
    {"R_SHOW_MIDPOINT", "Show mid-pivots"},
    {"R_SHOW_MIDPOINT_1", "Whether the mid-pivots between neighbouring levels are shown"},
    {"R_MIDPOINT_name", "the mid-pivots"},
    {"R_MIDPOINT_desc", "the mid-pivot lines"},
    {"R_SMODE_ERR", "Unknown show mode"},
    {"R_MODE_ERR", "Unknown calculation mode"},
    {"L_LABEL_LOC_ERR", "Unknown label location"},
    {"R_PERIOD_ERR1", "The chart's bar is longer than the bar size of the levels"},
    {"R_PERIOD_ERR2", "The levels cannot be computed from ticks"},
};

// The order must match kModes, because Prepare casts an index in that table to this type.
enum class Mode { Pivot, Camarilla, Woodie, Fibonacci, Floor, FibonacciR };

// The values of the CalcMode parameter. Their positions also pick the texts: entry 0 is shown with
// R_MODE_O1, entry 5 with R_MODE_O6.
constexpr std::array<std::string_view, 6> kModes{"Pivot", "Camarilla", "Woodie", "Fibonacci", "Floor", "FibonacciR"};

// The level slots 1 to 8, in this order; their numbers name their chart objects.
struct Slot {
    std::string_view name;
    StyleIds style;
    std::string_view show;
    Color color;
    std::string_view ratio;  // the FibonacciR ratio, its display name under "TODAY"
};
// Init builds text keys from the slot names: S1 leads to R_S1_name, R_S1_desc, R_SHOW_S1 and
// R_SHOW_S1_1, so a renamed or added slot needs matching entries in kTexts.
constexpr std::array<Slot, 8> kSlots{{
    {"S1", {"clrS1", "widthS1", "styleS1"}, "showS1", {255, 0, 0}, "0.382"},
    {"S2", {"clrS2", "widthS2", "styleS2"}, "showS2", {224, 0, 0}, "0.236"},
    {"S3", {"clrS3", "widthS3", "styleS3"}, "showS3", {192, 0, 0}, "0"},
    {"S4", {"clrS4", "widthS4", "styleS4"}, "showS4", {160, 0, 0}, "-0.272"},
    {"R1", {"clrR1", "widthR1", "styleR1"}, "showR1", {0, 255, 0}, "0.618"},
    {"R2", {"clrR2", "widthR2", "styleR2"}, "showR2", {0, 224, 0}, "0.764"},
    {"R3", {"clrR3", "widthR3", "styleR3"}, "showR3", {0, 192, 0}, "1"},
    {"R4", {"clrR4", "widthR4", "styleR4"}, "showR4", {0, 160, 0}, "1.272"},
}};
// Indexes levels_, display_ and look_. The first eight follow the order of kSlots, and P comes
// last, so it has no entry in kSlots, shown_ or series_.
enum SlotIndex { S1, S2, S3, S4, R1, R2, R3, R4, P };
constexpr int kPivotNumber = 9;
// Large enough to keep the two label sets apart: end labels use 1 to 9 and 19 to 24, beginning
// labels 101 to 109 and 119 to 124.
constexpr int kBeginningLabel = 100;  // a label at a line's beginning: its line's number plus this

// Mid-pivot j lies halfway between two levels (P included) and is numbered 19 + j.
struct MidPivot {
    std::string_view name;
    SlotIndex a, b;
};
// The ends are indexes into levels_, so a mid-pivot can be drawn even when the levels at its ends
// are switched off.
constexpr std::array<MidPivot, 6> kMidPivots{{
    {"M0", S2, S3},
    {"M1", S1, S2},
    {"M2", P, S1},
    {"M3", P, R1},
    {"M4", R1, R2},
    {"M5", R2, R3},
}};
constexpr int kMidPivotNumber = 19;

constexpr StyleIds kPivotStyle{"clrP", "widthP", "styleP"};
constexpr StyleIds kMidPivotStyle{"clrMP", "widthMP", "styleMP"};

// The history's loading reports.
constexpr int kHistoryLoaded = 100;
// While this report is the latest, Update computes nothing; it resumes after kHistoryLoaded.
constexpr int kHistoryLoading = 101;

struct Look {
    Color color;
    LineStyle style;
    int width;
};

class Pivot final : public Instance {
public:
    // Declares the parameters under the ids that Prepare reads back. The choices are stored as
    // plain text, which Prepare checks again.
    static void Init(Declaration& d) {
        d.set_name(d.text("R_NAME"));
        d.set_description(d.text("R_DESCRIPTION"));
        d.set_required_source(SourceKind::Bar);
        d.set_placement(Placement::OverPrices);
        d.set_group_tag(std::string(group::kSupportResistance));

        d.add_group(d.text("R_PARAMS"));
        d.add_choice("BS", d.text("R_PERIOD"), d.text("R_PERIOD1"), "D1");
        d.set_flag("BS", ParameterFlag::BarSize);
        d.add_choice("CalcMode", d.text("R_MODE"), d.text("R_MODE1"), "Pivot");
        // The text keys count from 1 while the table counts from 0, hence i + 1.
        for (std::size_t i = 0; i < kModes.size(); ++i)
            d.add_alternative("CalcMode", d.text("R_MODE_O" + std::to_string(i + 1)), "", std::string(kModes[i]));

        d.add_group(d.text("R_STYLE"));
        d.add_choice("ShowMode", d.text("R_SMODE"), d.text("R_SMODE1"), "TODAY");
        d.add_alternative("ShowMode", d.text("R_SMODE_O1"), "", "TODAY");
        d.add_alternative("ShowMode", d.text("R_SMODE_O2"), "", "HIST");
        d.add_choice("LabelLoc", d.text("R_LABEL_LOC"), d.text("R_LABEL_LOC_DESC"), "E");
        d.add_alternative("LabelLoc", d.text("R_LABEL_LOC_1"), "", "E");
        d.add_alternative("LabelLoc", d.text("R_LABEL_LOC_2"), "", "B");
        d.add_alternative("LabelLoc", d.text("R_LABEL_LOC_3"), "", "A");
        declare_style(d, named_line("R_P_name", "R_P_desc"), kPivotStyle, Color{192, 192, 192});
        for (const Slot& slot : kSlots) {
            const std::string key = "R_" + std::string(slot.name);
            declare_style(d, named_line(key + "_name", key + "_desc"), slot.style, slot.color);
            const std::string show = "R_SHOW_" + std::string(slot.name);
            d.add_boolean(std::string(slot.show), d.text(show), d.text(show + "_1"), true);
        }
        d.add_boolean("ShowMP", d.text("R_SHOW_MIDPOINT"), d.text("R_SHOW_MIDPOINT_1"), false);
        declare_style(d, named_line("R_MIDPOINT_name", "R_MIDPOINT_desc"), kMidPivotStyle, Color{128, 128, 128}, 1,
                      LineStyle::Dot);
    }

    // Checks the settings, then names the instance, then creates series and requests history. A
    // name-only call stops after the naming, so it creates no series and makes no request.
    void Prepare(bool only_name) override {
        offset_ = services().trading_day_offset();
        week_offset_ = services().trading_week_offset();
        const int precision = source().precision();
        // One unit of the last decimal, the least move of the pivot that counts as a new level:
        // precision 4 gives 0.0001, precision 0 gives 1.
        eps_ = precision > 0 ? std::pow(10.0, -precision) : 1;
        bs_ = param_text("BS");
        const double today = now();
        // Both lengths are measured on candles taken at the present moment, so they can be
        // compared in seconds; an hourly bar of 3600 fits into a daily one of 86400.
        curr_len_ = length(candle_bounds(source().bar_size(), today, 0, week_offset_));
        bs_len_ = length(candle_bounds(bs_, today, 0, week_offset_));
        same_size_bar_ = source().bar_size() == bs_;
        candle_of_ = CandleFinder(bs_, offset_, week_offset_);

        const std::string& show_mode = param_text("ShowMode");
        if (show_mode != "TODAY" && show_mode != "HIST") fail(text("R_SMODE_ERR") + ": " + show_mode);
        hist_ = show_mode == "HIST";
        const std::string& calc_mode = param_text("CalcMode");
        // An unknown name ends the call here; the cast below therefore gets an index from 0 to 5.
        const auto* known = std::find(kModes.begin(), kModes.end(), calc_mode);
        if (known == kModes.end()) fail(text("R_MODE_ERR") + ": " + calc_mode);
        mode_ = static_cast<Mode>(known - kModes.begin());
        const std::string& label_loc = param_text("LabelLoc");
        if (label_loc != "E" && label_loc != "B" && label_loc != "A") fail(text("L_LABEL_LOC_ERR") + ": " + label_loc);
        // E leaves only the end label, B only the beginning label, and A passes both tests.
        label_at_end_ = label_loc != "B";
        label_at_beginning_ = label_loc != "E";

        set_name(instance_name(identifier(), ",", {source().name(), calc_mode}));
        // A name-only call fails on a bar size that can't work. A full call goes on instead, and
        // Update reports the same two cases as a status.
        if (only_name) {
            if (curr_len_ > bs_len_) fail_with("R_PERIOD_ERR1");
            if (bs_ == "t1") fail_with("R_PERIOD_ERR2");
            return;
        }

        // Ratios serve as names only under TODAY. Under HIST, display_ also supplies the ids of
        // the output series, which stay S1 to R4 in every mode.
        const bool ratio_names = mode_ == Mode::FibonacciR && !hist_;
        for (std::size_t k = 0; k < kSlots.size(); ++k) {
            const Slot& slot = kSlots[k];
            display_[k] = std::string(ratio_names ? slot.ratio : slot.name);
            shown_[k] = param_bool(slot.show);
            look_[k] = look(slot.style);
        }
        display_[P] = ratio_names ? "0.5" : "P";
        look_[P] = look(kPivotStyle);
        show_mid_pivots_ = param_bool("ShowMP");
        mid_pivot_look_ = look(kMidPivotStyle);

        // Under HIST the pivot is a visible output, otherwise an internal series. Update needs it
        // in both cases, as it compares the pivot with that of the period before.
        if (hist_)
            pivot_ = &create_styled_output("P", DrawKind::Line, name() + ".P", "P", kPivotStyle, 0);
        else
            pivot_ = &create_internal(0);
        high_ = &create_internal(0);
        low_ = &create_internal(0);
        // A slot that is switched off keeps a null pointer in series_, which Update skips.
        if (hist_)
            for (std::size_t k = 0; k < kSlots.size(); ++k)
                if (shown_[k])
                    series_[k] = &create_styled_output(display_[k], DrawKind::Line, name() + "." + display_[k],
                                                       display_[k], kSlots[k].style, 0);

        // One that can never compute asks for nothing the host may not have (bars of ticks).
        if (!never_works())
            history_ = &request_history(
                HistoryRequest{source().instrument(), bs_, source().is_bid(), 10, kHistoryLoaded, kHistoryLoading});
        // Holds Update back until the history is reported loaded. An instance that made no request
        // also stays in this state, but awaiting_data doesn't count it as waiting.
        loading_ = true;
    }

    void Update(int p, UpdateMode) override {
        // Tests whether the answer is known yet, not what it is. It is worked out at the first
        // update and kept, so the status text is set once; the test of *can_work_ below reads the
        // answer itself.
        if (!can_work_) {
            can_work_ = !never_works();
            if (curr_len_ > bs_len_)
                set_status(text("R_PERIOD_ERR1"));
            else if (bs_ == "t1")
                set_status(text("R_PERIOD_ERR2"));
        }
        if (!*can_work_) return;
        const double candle = candle_of_(source().date(p)).start;
        if (loading_) return;
        const int found = reference_bar_of(ole_to_seconds(candle));
        // Without an earlier reference bar the period gets no values.
        if (found < 0) return;
        // Remembered as the place where the next walk through the history may resume.
        pday_ = found;

        const PriceSource& h = *history_;
        const double high = h.high()[found], low = h.low()[found], close = h.close()[found];
        pivot_->set(p, pivot_value(found, high, low, close));
        high_->set(p, high);
        low_->set(p, low);
        // Overwrites levels_ for this period; the series below and draw both read it, so it has to
        // run first.
        compute_levels((*pivot_)[p], (*high_)[p], (*low_)[p]);

        if (hist_) {
            // A changed pivot marks a new longer bar, and the break keeps the old and new levels
            // from being joined. With precision 4, a move from 1.1000 to 1.1005 breaks the line.
            // When chart and levels share a bar size, nearly every period could change the pivot,
            // so no breaks are set.
            const bool breaks =
                pivot_->has_value(p - 1) && std::fabs((*pivot_)[p - 1] - (*pivot_)[p]) > eps_ && !same_size_bar_;
            for (std::size_t k = 0; k < kSlots.size(); ++k) {
                // Zero stands for "no level", as for R4 and S4 in Floor mode.
                if (!series_[k] || levels_[k] == 0) continue;
                series_[k]->set(p, levels_[k]);
                if (breaks) series_[k]->mark_break(p);
            }
        }
        // The chart objects show only the current longer bar, so older periods of a recompute draw
        // nothing.
        if (p == source().size() - 1) draw(p);
    }

    bool AsyncOperationFinished(int cookie, bool, const std::string&) override {
        if (cookie == kHistoryLoaded) {
            // Forgets both remembered positions, since an index found in the earlier history may
            // name another bar now. A size of -1 can't equal a real one, so the next lookup
            // searches afresh.
            pday_ = -1;
            found_for_.history_size = -1;
            loading_ = false;
            // Comes after loading_ is cleared, so the recomputed periods aren't turned away by
            // Update.
            request_recompute(0);
        } else if (cookie == kHistoryLoading) {
            loading_ = true;
        }
        return false;
    }

    // An instance that can never compute waits for nothing.
    bool awaiting_data() const override { return loading_ && !never_works(); }

private:
    // The chart's bar is longer than a BS bar, or BS is ticks.
    bool never_works() const { return curr_len_ > bs_len_ || bs_ == "t1"; }

    static long long length(const Candle& candle) { return ole_to_seconds(candle.end) - ole_to_seconds(candle.start); }

    Look look(const StyleIds& ids) const {
        return Look{param_color(ids.color), static_cast<LineStyle>(param_int(ids.style)), param_int(ids.width)};
    }

    // The reference bar of a candle, found once for all the periods of the
    // candle while the history holds the same bars.
    int reference_bar_of(long long candle) {
        const int size = history_->size();
        // The size is part of the key because a bar added to the history can change the answer for
        // the same candle.
        if (candle != found_for_.candle || size != found_for_.history_size)
            found_for_ = FoundBar{candle, size, reference_bar(candle)};
        return found_for_.bar;
    }

    // The last reference bar that starts before the candle, among those that
    // take part (below a week, only bars in trading time); -1 when none. The
    // walk resumes at the bar found last, so a run in period order reads the
    // history once.
    int reference_bar(long long candle) const {
        const PriceSource& h = *history_;
        const int n = h.size();
        // No bar can start before a candle that precedes the whole history.
        if (n == 0 || candle < ole_to_seconds(h.date(0))) return -1;
        // Resumes on the bar found last, not after it, so that bar is the answer again when no
        // later one qualifies. If it doesn't start before this candle, as when a recompute goes
        // back to period 0, the walk begins at the first bar.
        int i = pday_ >= 0 && pday_ < n && ole_to_seconds(h.date(pday_)) < candle ? pday_ : 0;
        int found = -1;
        for (; i < n; ++i) {
            const double date = h.date(i);
            // Bars outside trading time are passed over without ending the walk. If a Sunday bar
            // counts as non-trading, Monday's candle takes the last trading bar before it. Bar
            // sizes longer than a day skip this test.
            if (bs_len_ <= kSecondsPerDay && is_non_trading(date, offset_)) continue;
            // A bar that starts with the candle is the one still forming, so it is excluded.
            // Stopping here relies on the history being in date order.
            if (ole_to_seconds(date) >= candle) break;
            found = i;
        }
        return found;
    }

    // With high 110, low 100 and close 106, Camarilla gives 106, FibonacciR gives 105 and the
    // default formula about 105.33. Woodie leaves the close out unless there is no next bar: a
    // next open of 107 gives (110 + 100 + 214) / 4 = 106.
    double pivot_value(int found, double high, double low, double close) const {
        switch (mode_) {
            case Mode::Camarilla:
                return close;
            case Mode::Woodie: {
                // The open of the bar after the one found, whatever its date; its close at the end.
                const PriceSource& h = *history_;
                const double next_open = found + 1 < h.size() ? h.open()[found + 1] : close;
                return (high + low + next_open * 2) / 4;
            }
            case Mode::FibonacciR:
                return (high + low) / 2;
            default:
                return (high + close + low) / 3;
        }
    }

    // The examples below take high 110, low 100 and pivot 105, so the range r is 10.
    void compute_levels(double pivot, double high, double low) {
        const double r = high - low;
        // Written as the level table reads, from R4 down to S4.
        auto row = [&](double r4, double r3, double r2, double r1, double s1, double s2, double s3, double s4) {
            // Reorders the arguments into SlotIndex order, supports first and the pivot last.
            // Swapping two here would swap their colors, switches and names on the chart.
            levels_ = {s1, s2, s3, s4, r1, r2, r3, r4, pivot};
        };
        switch (mode_) {
            case Mode::Pivot:
                // R1 to R4 come to 110, 115, 125 and 135, S1 to S4 to 100, 95, 85 and 75.
                row(pivot + r * 3, pivot + r * 2, pivot + r, pivot * 2 - low, pivot * 2 - high, pivot - r,
                    pivot - r * 2, pivot - r * 3);
                break;
            case Mode::Camarilla:
                // The pivot is the close here. R1 to R4 lie about 0.92, 1.83, 2.75 and 5.5 above
                // it, and the supports mirror them.
                row(pivot + r * 1.1 / 2, pivot + r * 1.1 / 4, pivot + r * 1.1 / 6, pivot + r * 1.1 / 12,
                    pivot - r * 1.1 / 12, pivot - r * 1.1 / 6, pivot - r * 1.1 / 4, pivot - r * 1.1 / 2);
                break;
            case Mode::Woodie:
                // R3 is 110 + 2 * 5 = 120 and R4 lies one range higher at 130; S3 is 90 and S4 is
                // 80.
                row(high + (2 * (pivot - low) + r), high + 2 * (pivot - low), pivot + r, pivot * 2 - low,
                    pivot * 2 - high, pivot - r, low - 2 * (high - pivot), low - (r + 2 * (high - pivot)));
                break;
            case Mode::Fibonacci:
                // Multiples of the range on both sides of the pivot: R1 is 108.82, R3 is 115 and
                // S1 is 101.18.
                row(pivot + 1.618 * (high - low), pivot + 1 * (high - low), pivot + 0.618 * (high - low),
                    pivot + 0.382 * (high - low), pivot - 0.382 * (high - low), pivot - 0.618 * (high - low),
                    pivot - 1 * (high - low), pivot - 1.618 * (high - low));
                break;
            case Mode::Floor:
                // This mode has no fourth levels; the zeros make Update and draw leave them out.
                // R3 is 120 and S3 is 90.
                row(0, high + (pivot - low) * 2, pivot + r, pivot * 2 - low, pivot * 2 - high, pivot - r,
                    low - (high - pivot) * 2, 0);
                break;
            case Mode::FibonacciR:
                // Measured up from the low, not from the pivot: S3 is the low, R3 the high, R1 is
                // 106.18, and S4 lies below the range at 97.28.
                row(low + (high - low) * 1.272, low + (high - low) * 1, low + (high - low) * 0.764,
                    low + (high - low) * 0.618, low + (high - low) * 0.382, low + (high - low) * 0.236,
                    low + (high - low) * 0, low + (high - low) * -0.272);
                break;
        }
    }

    // The chart objects across the longer bar that holds period p, from p's
    // levels; drawn again only when the bar or a level moved, since every
    // change of the newest period of the same bar would draw them the same.
    void draw(int p) {
        const Candle bar = candle_of_(source().date(p));
        // The levels are compared exactly, so even a change too small to show in the rounded text
        // moves the lines.
        if (drawn_for_ && drawn_for_->start == bar.start && drawn_for_->levels == levels_) return;
        drawn_for_ = Drawn{bar.start, levels_};
        draw_level(kPivotNumber, bar, levels_[P], "P", display_[P], look_[P]);
        for (std::size_t k = 0; k < kSlots.size(); ++k) {
            // Object numbers start at 1, so S1 is 1 and R4 is 8, just below the pivot's 9.
            const int number = static_cast<int>(k) + 1;
            // A switched-off or zero level is removed by number, which also clears what an earlier
            // draw left under it.
            if (shown_[k] && levels_[k] != 0)
                draw_level(number, bar, levels_[k], display_[k], display_[k], look_[k]);
            else
                remove_level(number);
        }
        if (!show_mid_pivots_) return;
        for (std::size_t j = 0; j < kMidPivots.size(); ++j) {
            const MidPivot& m = kMidPivots[j];
            const int number = kMidPivotNumber + static_cast<int>(j);
            // With P at 105 and S1 at 100, M2 stands at 102.5.
            const double a = levels_[m.a], b = levels_[m.b];
            const std::string name(m.name);
            // Removed, not left standing at an older bar's value, when an end is 0.
            if (a != 0 && b != 0)
                draw_level(number, bar, (a + b) / 2, name, name, mid_pivot_look_);
            else
                remove_level(number);
        }
    }

    // A line from the bar's start to its end at v, reading "name(v)", and its labels.
    void draw_level(int number, const Candle& bar, double v, const std::string& line_name, const std::string& label,
                    const Look& look) {
        // Only the text carries the rounded value; the line itself stands at v unrounded.
        draw_chart_line(number, ChartLine{bar.start, v, bar.end, v, look.color, look.style, look.width,
                                          line_name + "(" + rounded(v) + ")"});
        // The end label shares the line's number, while the beginning label has its own, so both
        // can stand at once.
        if (label_at_end_) draw_chart_label(number, ChartLabel{bar.end, v, label, look.color});
        if (label_at_beginning_)
            draw_chart_label(number + kBeginningLabel, ChartLabel{bar.start, v, label, look.color});
    }

    // Clears both possible labels whatever LabelLoc says, so callers needn't know which were
    // drawn.
    void remove_level(int number) {
        remove_chart_line(number);
        remove_chart_label(number);
        remove_chart_label(number + kBeginningLabel);
    }

    // v rounded half up to the source's decimals, as text.
    std::string rounded(double v) const {
        // With precision 4, 1.23456 becomes 12345.6, then 12346 after adding a half and taking the
        // floor, and ends as 1.2346.
        const double scale = std::pow(10.0, source().precision());
        return format_real(std::floor(v * scale + 0.5) / scale);
    }

    static constexpr long long kSecondsPerDay = 86400;

    int offset_ = 0, week_offset_ = 0;
    double eps_ = 1;
    std::string bs_;
    long long curr_len_ = 0, bs_len_ = 0;  // in seconds
    bool same_size_bar_ = false;
    CandleFinder candle_of_;  // the BS bar that holds a date
    bool hist_ = false;
    Mode mode_ = Mode::Pivot;
    bool label_at_end_ = true, label_at_beginning_ = false;
    bool show_mid_pivots_ = false;

    std::array<std::string, 9> display_;
    // One shorter than display_ and look_, because the pivot has no switch and is drawn whenever
    // draw goes ahead.
    std::array<bool, 8> shown_{};
    std::array<Look, 9> look_{};
    Look mid_pivot_look_{};

    bool loading_ = false;
    // Empty until the first update, then fixed.
    std::optional<bool> can_work_;
    // The history index found last, or -1 when a walk must start at the first bar.
    int pday_ = -1;
    struct FoundBar {
        long long candle = 0;
        int history_size = -1;  // none found yet
        int bar = -1;
    } found_for_;
    Series* pivot_ = nullptr;
    Series* high_ = nullptr;
    Series* low_ = nullptr;
    std::array<OutputSeries*, 8> series_{};
    std::array<double, 9> levels_{};  // S1 to R4, then P: of the period computed last
    struct Drawn {
        double start;
        std::array<double, 9> levels;
    };
    std::optional<Drawn> drawn_for_;  // what the chart objects show
    // Stays null when the bar sizes can't work; Update returns on can_work_ before it would be
    // read.
    const PriceSource* history_ = nullptr;
};

}  // namespace

// The module is built on the first call, and later calls return the same object. The name-only
// trait goes with the early return in Prepare.
const Module& pivot_module() {
    static const Module module = make_module<Pivot>("PIVOT", kTexts, {.honours_name_only = true});
    return module;
}

}  // namespace barwise
