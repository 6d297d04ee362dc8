// ZIGZAG: straight legs joining the significant highs and lows of the
// completed bars, up legs in one colour and down legs in another. Candidate
// highs and lows are marked in two maps as bars complete; the turning points
// (peaks) are numbered bookmarks on the output; each new completed bar
// re-examines the newest three peaks and redraws the legs after the fourth-last.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "ZigZag"},
    {"description", "Straight legs joining the significant highs and lows"},
    {"param_Depth_name", "Depth"},
    {"param_Depth_description", "The number of bars a high or low must lead to be marked"},
    {"param_Deviation_name", "Deviation"},
    {"param_Deviation_description", "How many pips a bar may lie from the window's extreme and still mark it"},
    {"param_Backstep_name", "Backstep"},
    {"param_Backstep_description", "The number of bars over which a new extreme clears weaker marks"},
    {"param_Zig_name", "the up legs"},
    {"param_Zig_desc", "the legs that rise to a high"},
    {"param_Zag_name", "the down legs"},
    {"param_Zag_desc", "the legs that fall to a low"},
    {"param_ZigZag_line_name", "the zigzag line"},
};

constexpr StyleIds kStyle{"Zig_color", "widthZigZag", "styleZigZag"};

// What the scan looks for next; stored at each peak as it was registered.
enum Search { kSearchLawn = -1, kSearchBoth = 0, kSearchPeak = 1 };

// A turning point; period < 0 for none.
struct Peak {
    int period = -1;
    double price = 0;
    explicit operator bool() const { return period >= 0; }
    friend bool operator==(const Peak&, const Peak&) = default;
};

// Where a scan stands: what it looks for, its current and previous peaks, and
// how many peaks are registered.
struct ScanState {
    int search = kSearchBoth;
    Peak current, previous;
    int peaks = 0;
    friend bool operator==(const ScanState&, const ScanState&) = default;
};

// A period a scan visited, where the scan stood after it, and how many legs it had drawn by then.
struct Step {
    int period;
    ScanState after;
    std::size_t legs;
};

// One side of the candidates: the highs or the lows, with their map and the
// extreme of the previous window.
struct Side {
    bool highs;
    const Series* prices = nullptr;
    Series* map = nullptr;
    std::optional<double> last = std::nullopt;
    // a lies beyond b on this side: above for highs, below for lows.
    bool beyond(double a, double b) const { return highs ? a > b : a < b; }
};

// A map entry that was never written is no mark.
double entry(const double* map, int i) { return is_value(map[i]) ? map[i] : 0; }

// The periods marked in either map, a bit each, so that a scan visits only
// them: at a period with neither mark no state of the scan changes anything.
class MarkedPeriods {
public:
    // Room for periods 0 to n - 1, all unmarked at first.
    void reserve(int n) {
        const std::size_t words = static_cast<std::size_t>(n) / 64 + 1;
        if (words_.size() < words) words_.resize(words, 0);
    }
    void clear() { std::fill(words_.begin(), words_.end(), 0); }

    void set(int i, bool marked) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        std::uint64_t& word = words_[static_cast<std::size_t>(i / 64)];
        word = marked ? word | bit : word & ~bit;
    }

    // The first marked period from i to last, or one past last when none is.
    int next(int i, int last) const {
        if (i > last) return i;
        std::size_t w = static_cast<std::size_t>(i / 64);
        const std::size_t last_word = static_cast<std::size_t>(last / 64);
        std::uint64_t word = words_[w] & (~std::uint64_t{0} << (i % 64));
        while (word == 0) {
            if (++w > last_word) return last + 1;
            word = words_[w];
        }
        return std::min(static_cast<int>(w * 64) + std::countr_zero(word), last + 1);
    }

private:
    std::vector<std::uint64_t> words_;
};

// The legs of one scan, drawn into the output when the scan ends. A scan
// redraws every leg after the fourth-last peak, almost always as the scan
// before drew it; a leg drawn again with the same ends and colour over periods
// that nothing else has written since already holds its points, so only its
// two ends are written again. Every other leg is drawn in full, and the output
// ends exactly as drawing each leg as it came would have left it.
class Legs {
public:
    // A leg from a to b (a <= b) in `color`, after which period a takes `start_color`.
    void draw(int a, int b, double va, double vb, Color color, Color start_color) {
        scan_.push_back(Leg{a, b, va, vb, color, start_color});
    }
    // The legs of this scan so far.
    std::size_t count() const { return scan_.size(); }
    // Draws again the legs the scan before drew from its leg number `from` to before `to`.
    void repeat(std::size_t from, std::size_t to) {
        scan_.insert(scan_.end(), before_.begin() + static_cast<std::ptrdiff_t>(from),
                     before_.begin() + static_cast<std::ptrdiff_t>(to));
    }

    // Draws the scan's legs, then clears the periods of `clear` and `clear_too`.
    void finish(OutputSeries& out, Range clear, Range clear_too) {
        // A leg followed by a longer one from the same period is drawn over
        // entirely; otherwise each leg is expected to begin where the one
        // before ended or later, touching it at most at that period.
        bool in_order = true;
        for (std::size_t i = 1; i < scan_.size(); ++i) {
            const Leg &before = scan_[i - 1], &leg = scan_[i];
            if (leg.a == before.a ? leg.b < before.b : leg.a < before.b) in_order = false;
        }
        if (!in_order) drawn_.clear();
        const int first_written =
            std::min({scan_.empty() ? kNone : scan_.front().a, first_of(clear), first_of(clear_too)});
        std::size_t k = 0;
        for (std::size_t i = 0; i < scan_.size(); ++i) {
            const Leg& leg = scan_[i];
            if (in_order && i + 1 < scan_.size() && scan_[i + 1].a == leg.a) continue;
            while (k < drawn_.size() && drawn_[k].a < leg.a) ++k;
            if (k < drawn_.size() && drawn_[k] == leg) {
                // The ends, as drawing the segment writes them.
                out.set(leg.a, leg.va);
                out.set_color(leg.a, leg.color);
                if (leg.b > leg.a) {
                    out.set(leg.b, leg.vb);
                    out.set_color(leg.b, leg.color);
                }
            } else {
                out.draw_segment(leg.a, leg.b, leg.va, leg.vb, leg.color);
            }
            out.set_color(leg.a, leg.start_color);
        }
        for (int t = clear.first; t <= clear.last; ++t) out.clear(t);
        for (int t = clear_too.first; t <= clear_too.last; ++t) out.clear(t);
        // Still drawn as recorded: the legs before everything written now, and the scan's own.
        std::size_t kept = 0;
        while (kept < drawn_.size() && drawn_[kept].b <= first_written) ++kept;
        drawn_.resize(kept);
        for (std::size_t i = 0; in_order && i < scan_.size(); ++i) {
            const Leg& leg = scan_[i];
            const bool covered = i + 1 < scan_.size() && scan_[i + 1].a == leg.a;
            if (!covered && !inside_cleared(leg, clear) && !inside_cleared(leg, clear_too)) drawn_.push_back(leg);
        }
        if (drawn_.size() > kKept) drawn_.erase(drawn_.begin(), drawn_.end() - kKept);
        before_.swap(scan_);
        scan_.clear();
    }

    // The output was cleared or is drawn again from the start.
    void forget() {
        drawn_.clear();
        before_.clear();
    }

private:
    struct Leg {
        int a, b;
        double va, vb;
        Color color, start_color;
        friend bool operator==(const Leg&, const Leg&) = default;
    };
    static constexpr int kNone = std::numeric_limits<int>::max();
    // A scan redraws the legs from the fifth-last peak on, four of them and
    // those it adds; older legs are never looked up again.
    static constexpr std::size_t kKept = 8;

    static int first_of(Range r) { return r.first <= r.last ? r.first : kNone; }
    // Whether a cleared period lies strictly between the leg's ends.
    static bool inside_cleared(const Leg& leg, Range r) {
        return r.first <= r.last && leg.a < r.last && leg.b > r.first;
    }

    std::vector<Leg> scan_;    // the legs of the scan in the order drawn
    std::vector<Leg> before_;  // those of the scan before
    std::vector<Leg> drawn_;   // legs whose points between their ends the output holds, oldest first
};

class ZigZag final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kSwing);
        d.add_group(kCalculationGroup);
        d.add_integer("Depth", d.text("param_Depth_name"), d.text("param_Depth_description"), 12, 1, 10000);
        d.add_integer("Deviation", d.text("param_Deviation_name"), d.text("param_Deviation_description"), 5, 1, 1000);
        d.add_integer("Backstep", d.text("param_Backstep_name"), d.text("param_Backstep_description"), 3, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_Zig_name", "param_Zig_desc"), StyleIds{kStyle.color, "", ""},
                      Color{0, 255, 0});
        declare_style(d, named_line("param_Zag_name", "param_Zag_desc"), StyleIds{"Zag_color", "", ""},
                      Color{255, 0, 0});
        declare_style(d, single_line("param_ZigZag_line_name"), StyleIds{"", kStyle.width, kStyle.style}, Color{});
    }

    void Prepare(bool) override {
        depth_ = param_int("Depth");
        backstep_ = param_int("Backstep");
        const int deviation = param_int("Deviation");
        const PriceSource& bars = source();
        deviation_ = deviation * bars.pip_size();
        zig_ = param_color("Zig_color");
        zag_ = param_color("Zag_color");
        set_name(instance_name(identifier(), ", ", {bars.name(), depth_, deviation, backstep_}));
        out_ = &create_styled_output("out", DrawKind::Line, name(), "Up", kStyle, bars.first_period());
        highs_.prices = &bars.high();
        highs_.map = &create_internal(0);
        lows_.prices = &bars.low();
        lows_.map = &create_internal(0);
        search_mode_ = &create_internal(0);
        peak_price_ = &create_internal(0);
    }

    // Works on the bar before p, the newest completed one; changes of the
    // newest bar itself are taken in when the next bar arrives.
    void Update(int p, UpdateMode) override {
        const int c = p - 1;
        if (c == last_period_) return;
        marked_.reserve(source().size());
        if (c < last_period_) {
            // The host started over: maps and legs are rebuilt as the periods come again.
            highs_.last.reset();
            lows_.last.reset();
            peak_count_ = 0;
            legs_.forget();
            scanned_ = -1;
            // The scans read what the maps hold until then.
            marked_.clear();
            for (int i = depth_; i < c; ++i) note_marks(i);
        }
        last_period_ = c;
        if (c < depth_) return;
        changed_from_ = c;
        mark_candidate(lows_, c);
        mark_candidate(highs_, c);
        note_marks(c);
        scan(c);
    }

private:
    // A new extreme of the window that this bar reaches within the deviation
    // clears the weaker marks of the Backstep - 1 bars before; it is marked
    // here when this bar holds it.
    void mark_candidate(Side& side, int c) {
        const Series& price = *side.prices;
        const Range window = last_n(c, depth_);
        const double v = side.highs ? maximum(price, window).value : minimum(price, window).value;
        bool candidate = false;
        if (side.last != v) {
            side.last = v;
            if (std::fabs(price[c] - v) <= deviation_) {
                candidate = true;
                const double* map = side.map->values().data();
                for (int i = c - 1; i >= std::max(c - backstep_ + 1, 0); --i) {
                    const double mark = entry(map, i);
                    if (mark != 0 && side.beyond(v, mark)) {
                        side.map->set(i, 0);
                        note_marks(i);
                        changed_from_ = std::min(changed_from_, i);
                    }
                }
            }
        }
        side.map->set(c, candidate && price[c] == v ? v : 0);
    }

    void note_marks(int i) {
        marked_.set(i, entry(highs_.map->values().data(), i) != 0 || entry(lows_.map->values().data(), i) != 0);
    }

    // Rewinds to the fourth-last peak (the newest three are provisional) and
    // scans the maps from there to c, extending, turning and drawing legs.
    void scan(int c) {
        ScanState at;
        int start = depth_;
        if (peak_count_ >= 4) {
            at.current = peak(peak_count_ - 3);
            at.search = static_cast<int>((*search_mode_)[at.current.period]);
            at.previous = peak(peak_count_ - 4);
            peak_count_ -= 3;
            start = at.current.period;
        } else {
            peak_count_ = 0;
        }
        at.peaks = peak_count_;
        steps_before_.swap(steps_);
        steps_.clear();
        // The scan before, at c - 1, passed the rewound peak standing where this scan stands now.
        const Step* rewound = at.current && scanned_ == c - 1 ? step_before(start, at) : nullptr;
        for (int i = marked_.next(start, c); i <= c; i = marked_.next(i + 1, c)) {
            visit(i, at);
            steps_.push_back(Step{i, at, legs_.count()});
            // Looking at the rewound peak again changed nothing: up to the first
            // map entry changed since, the scan goes as the one before went.
            if (rewound && i == start && at == rewound->after && legs_.count() == 0) i = repeat(*rewound, at);
        }
        scanned_ = c;
        // Legs join peaks: whatever an earlier scan drew before the first peak or
        // past the newest one joined a peak that this scan no longer finds (the
        // first peak moves on when a higher high or lower low extends it with no
        // leg before it), and goes, as does the bookmark of a peak no longer found.
        out_->keep_bookmarks(peak_count_);
        legs_.finish(*out_, Range{start, out_->bookmark(1) - 1}, Range{std::max(at.current.period + 1, start), c});
    }

    // One period of the scan, by what it looks for.
    void visit(int i, ScanState& at) {
        const double high = entry(highs_.map->values().data(), i);
        const double low = entry(lows_.map->values().data(), i);
        Peak& current = at.current;
        Peak& previous = at.previous;
        int& state = at.search;
        switch (state) {
            case kSearchBoth:
                if (high != 0) {
                    state = kSearchLawn;
                    current = register_peak(i, high, state);
                } else if (low != 0) {
                    state = kSearchPeak;
                    current = register_peak(i, low, state);
                }
                break;
            case kSearchPeak:  // the current peak is a low
                if (low != 0 && low < current.price) {
                    if (previous) {
                        const double from = (*peak_price_)[previous.period];
                        leg(previous.period, i, from, low, from > low);
                    }
                    current = replace_last_peak(i, low, state);
                } else if (high != 0 && low == 0) {
                    leg(current.period, i, current.price, high, false);
                    previous = current;
                    state = kSearchLawn;
                    current = register_peak(i, high, state);
                }
                break;
            case kSearchLawn:  // the current peak is a high
                if (high != 0 && high > current.price) {
                    if (previous) leg(previous.period, i, (*peak_price_)[previous.period], high, false);
                    current = replace_last_peak(i, high, state);
                } else if (low != 0 && high == 0) {
                    leg(current.period, i, current.price, low, current.price > low);
                    previous = current;
                    state = kSearchPeak;
                    current = register_peak(i, low, state);
                }
                break;
        }
        at.peaks = peak_count_;
    }

    // The step of the scan before at period i, when it stood as `at` after it.
    const Step* step_before(int i, const ScanState& at) const {
        const auto step = std::lower_bound(steps_before_.begin(), steps_before_.end(), i,
                                           [](const Step& s, int period) { return s.period < period; });
        return step != steps_before_.end() && step->period == i && step->after == at ? &*step : nullptr;
    }

    // Takes over the steps of the scan before that follow `from` and lie
    // before the first changed map entry: their legs, their peaks (whose
    // bookmarks, modes and prices it left in place, but for the newest peak,
    // which it may have moved on later) and where they left the scan.
    // Returns the last period taken over.
    int repeat(const Step& from, ScanState& at) {
        const Step* last = &from;
        for (const Step* step = &from + 1; step != steps_before_.data() + steps_before_.size(); ++step) {
            if (step->period >= changed_from_) break;
            steps_.push_back(Step{step->period, step->after, step->legs - from.legs});
            last = step;
        }
        if (last == &from) return from.period;
        legs_.repeat(from.legs, last->legs);
        at = last->after;
        peak_count_ = at.peaks;
        out_->set_bookmark(peak_count_, at.current.period);
        return last->period;
    }

    // A leg from a to b, in Zag_color when it falls, in Zig_color otherwise;
    // period a then takes the other colour, that of the leg that ends there.
    void leg(int a, int b, double va, double vb, bool falls) {
        legs_.draw(a, b, va, vb, falls ? zag_ : zig_, falls ? zig_ : zag_);
    }

    // Peak number k, or none when k is below 1 or its bookmark was never set.
    Peak peak(int k) const {
        const int at = k >= 1 ? out_->bookmark(k) : -1;
        return at >= 0 ? Peak{at, (*peak_price_)[at]} : Peak{};
    }

    Peak register_peak(int i, double price, int state) {
        ++peak_count_;
        return replace_last_peak(i, price, state);
    }

    // The newest peak moves to i.
    Peak replace_last_peak(int i, double price, int state) {
        out_->set_bookmark(peak_count_, i);
        search_mode_->set(i, state);
        peak_price_->set(i, price);
        return Peak{i, price};
    }

    int depth_ = 0, backstep_ = 0;
    double deviation_ = 0;  // in price: Deviation pips
    Color zig_{}, zag_{};
    OutputSeries* out_ = nullptr;
    Side highs_{.highs = true};
    Side lows_{.highs = false};
    Series* search_mode_ = nullptr;
    Series* peak_price_ = nullptr;
    Legs legs_;
    MarkedPeriods marked_;
    std::vector<Step> steps_, steps_before_;  // of this scan and the one before
    int scanned_ = -1;                        // the completed period of the scan before
    int changed_from_ = 0;                    // the first map entry changed since it

    int last_period_ = -1;  // the newest completed period processed
    int peak_count_ = 0;    // bookmarks 1 to peak_count_ hold the peaks, oldest first
};

}  // namespace

const Module& zigzag_module() {
    static const Module module = make_module<ZigZag>("ZIGZAG", kTexts);
    return module;
}

}  // namespace barwise
