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
#include "framework/windows.h"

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
    int period = 0;
    ScanState after;
    std::size_t legs = 0;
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
    // A scan begins; the legs of the scan before stay until the next one begins.
    void start() {
        // Legs older than the scan before are never drawn again.
        if (begin_ > kCompactFrom) {
            legs_.erase(legs_.begin(), legs_.begin() + static_cast<std::ptrdiff_t>(begin_));
            base_ += begin_;
            begin_ = 0;
        }
        begin_ = legs_.size();
    }
    // A leg from a to b (a <= b) in `color`, after which period a takes `start_color`.
    void draw(int a, int b, double va, double vb, Color color, Color start_color) {
        legs_.push_back(Leg{a, b, va, vb, color, start_color});
    }
    // The number of every leg drawn so far, counted over all scans.
    std::size_t count() const { return base_ + legs_.size(); }
    // Whether this scan has drawn any leg yet.
    bool any() const { return legs_.size() > begin_; }
    // Before it draws any leg, the scan draws again the legs numbered `from`
    // to before `to` that the scan before drew; that scan's later legs go.
    void repeat(std::size_t from, std::size_t to) {
        legs_.resize(to - base_);
        begin_ = from - base_;
    }

    // Draws the scan's legs, then clears the periods of `clear` and `clear_too`.
    void finish(OutputSeries& out, Range clear, Range clear_too) {
        const Leg* first = legs_.data() + begin_;
        const Leg* end = legs_.data() + legs_.size();
        // A leg followed by a longer one from the same period is drawn over
        // entirely; otherwise each leg is expected to begin where the one
        // before ended or later, touching it at most at that period.
        bool in_order = true;
        for (const Leg* leg = first; leg != end && leg + 1 != end; ++leg)
            if (leg[1].a == leg->a ? leg[1].b < leg->b : leg[1].a < leg->b) in_order = false;
        if (!in_order) drawn_.clear();
        const int first_written = std::min({first == end ? kNone : first->a, first_of(clear), first_of(clear_too)});
        std::size_t k = 0;
        for (const Leg* leg = first; leg != end; ++leg) {
            const Leg* next = leg + 1 != end ? leg + 1 : nullptr;
            if (in_order && next && next->a == leg->a) continue;
            while (k < drawn_.size() && drawn_[k].a < leg->a) ++k;
            if (k < drawn_.size() && drawn_[k] == *leg) {
                // What drawing the segment again would leave at its ends: the far
                // end only where no leg from there follows to write over it.
                out.set(leg->a, leg->va);
                if (leg->b > leg->a && !(in_order && next && next->a == leg->b)) {
                    out.set(leg->b, leg->vb);
                    out.set_color(leg->b, leg->color);
                }
            } else {
                out.draw_segment(leg->a, leg->b, leg->va, leg->vb, leg->color);
            }
            out.set_color(leg->a, leg->start_color);
        }
        for (int t = clear.first; t <= clear.last; ++t) out.clear(t);
        for (int t = clear_too.first; t <= clear_too.last; ++t) out.clear(t);
        // Still drawn as recorded: the legs before everything written now, and the scan's own.
        std::size_t kept = 0;
        while (kept < drawn_.size() && drawn_[kept].b <= first_written) ++kept;
        drawn_.resize(kept);
        for (const Leg* leg = first; in_order && leg != end; ++leg) {
            const bool covered = leg + 1 != end && leg[1].a == leg->a;
            if (!covered && !inside_cleared(*leg, clear) && !inside_cleared(*leg, clear_too)) drawn_.push_back(*leg);
        }
        if (drawn_.size() > kKept) drawn_.erase(drawn_.begin(), drawn_.end() - kKept);
    }

    // The output was cleared or is drawn again from the start.
    void forget() {
        drawn_.clear();
        legs_.clear();
        begin_ = base_ = 0;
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
    static constexpr std::size_t kCompactFrom = 256;

    static int first_of(Range r) { return r.first <= r.last ? r.first : kNone; }
    // Whether a cleared period lies strictly between the leg's ends.
    static bool inside_cleared(const Leg& leg, Range r) {
        return r.first <= r.last && leg.a < r.last && leg.b > r.first;
    }

    std::vector<Leg> legs_;  // this scan's from begin_ on, the scan before's before them
    std::size_t begin_ = 0;
    std::size_t base_ = 0;    // the number of the leg at legs_[0]
    std::vector<Leg> drawn_;  // legs whose points between their ends the output holds, oldest first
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
        window_ = WindowRange(context(), bars, depth_, depth_);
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
            steps_.clear();
            steps_begin_ = steps_before_ = 0;
            scanned_ = -1;
            // The scans read what the maps hold until then.
            marked_.clear();
            for (int i = depth_; i < c; ++i) note_marks(i);
        }
        last_period_ = c;
        if (c < depth_) return;
        changed_from_ = c;
        const MinMax window = window_.update(c);
        mark_candidate(lows_, c, window.min.value);
        mark_candidate(highs_, c, window.max.value);
        note_marks(c);
        scan(c);
    }

private:
    // A new extreme v of the window (the Depth bars to c) that this bar
    // reaches within the deviation clears the weaker marks of the Backstep - 1
    // bars before; it is marked here when this bar holds it.
    void mark_candidate(Side& side, int c, double v) {
        const Series& price = *side.prices;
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
        start_steps();
        legs_.start();
        // The scan before, at c - 1, passed the rewound peak standing where this scan stands now.
        const std::size_t rewound = at.current && scanned_ == c - 1 ? step_before(start, at) : kNoStep;
        for (int i = marked_.next(start, c); i <= c; i = marked_.next(i + 1, c)) {
            visit(i, at);
            record_step(i, at);
            // Looking at the rewound peak again changed nothing: up to the first
            // map entry changed since, the scan goes as the one before went.
            if (rewound != kNoStep && i == start && at == steps_[rewound].after && !legs_.any())
                i = repeat(rewound, at);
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

    // Written field by field in place: a step assembled aside and copied in
    // waits on its own parts and costs more than the visit.
    void record_step(int i, const ScanState& at) {
        Step& step = steps_.emplace_back();
        step.period = i;
        step.after.search = at.search;
        step.after.current.period = at.current.period;
        step.after.current.price = at.current.price;
        step.after.previous.period = at.previous.period;
        step.after.previous.price = at.previous.price;
        step.after.peaks = at.peaks;
        step.legs = legs_.count();
    }

    // A scan begins: the steps of the scan before stay until the next one begins.
    void start_steps() {
        // Steps older than the scan before are never looked up again.
        if (steps_before_ > kCompactFrom) {
            steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(steps_before_));
            steps_begin_ -= steps_before_;
            steps_before_ = 0;
        }
        steps_before_ = steps_begin_;
        steps_begin_ = steps_.size();
    }

    // The step of the scan before at period i, when it stood as `at` after it.
    std::size_t step_before(int i, const ScanState& at) const {
        const auto first = steps_.begin() + static_cast<std::ptrdiff_t>(steps_before_);
        const auto end = steps_.begin() + static_cast<std::ptrdiff_t>(steps_begin_);
        const auto step = std::lower_bound(first, end, i, [](const Step& s, int period) { return s.period < period; });
        return step != end && step->period == i && step->after == at ? static_cast<std::size_t>(step - steps_.begin())
                                                                     : kNoStep;
    }

    // Takes over the steps of the scan before that follow step `from` and lie
    // before the first changed map entry: their legs, their peaks (whose
    // bookmarks, modes and prices it left in place, but for the newest peak,
    // which it may have moved on later) and where they left the scan; that
    // scan's later steps go. Returns the last period taken over.
    int repeat(std::size_t from, ScanState& at) {
        std::size_t last = from;
        while (last + 1 < steps_begin_ && steps_[last + 1].period < changed_from_) ++last;
        if (last == from) return steps_[from].period;
        legs_.repeat(steps_[from].legs, steps_[last].legs);
        steps_.resize(last + 1);
        steps_begin_ = from;
        at = steps_[last].after;
        peak_count_ = at.peaks;
        out_->set_bookmark(peak_count_, at.current.period);
        return steps_[last].period;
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
    WindowRange window_;  // the lowest low and highest high of the Depth bars to c
    Legs legs_;
    MarkedPeriods marked_;
    static constexpr std::size_t kNoStep = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t kCompactFrom = 256;
    std::vector<Step> steps_;  // this scan's from steps_begin_ on, the scan before's from steps_before_
    std::size_t steps_begin_ = 0, steps_before_ = 0;
    int scanned_ = -1;      // the completed period of the scan before
    int changed_from_ = 0;  // the first map entry changed since it

    int last_period_ = -1;  // the newest completed period processed
    int peak_count_ = 0;    // bookmarks 1 to peak_count_ hold the peaks, oldest first
};

}  // namespace

const Module& zigzag_module() {
    static const Module module = make_module<ZigZag>("ZIGZAG", kTexts);
    return module;
}

}  // namespace barwise
