// SHOWTIMETOEND: how long the newest bar still runs, how much of it has
// passed, or both, as the status text, refreshed every second from the
// trading server's time. It computes no values; its one series carries the
// chosen colour.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "framework/conventions.h"
#include "framework/dates.h"
#include "framework/host_services.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Time to bar end"},
    {"description", "The time left until the newest bar ends, or the part of it that has passed"},
    {"param_T_name", "Show"},
    {"param_T_description", "The time left, the part passed in percent, or both"},
    {"string_alternative_T_Time", "Time"},
    {"string_alternative_T_Percentage", "Percentage"},
    {"string_alternative_T_Both", "Both"},
    {"param_FC_name", "the text"},
    {"param_FC_desc", "the text"},
    {"assert_livePrice", "The time to the bar's end needs a chart that receives prices"},
    {"assert_bar", "The time to the bar's end needs bars, not ticks"},
};

enum Display { kTime = 0, kPercentage = 1, kBoth = 2 };

constexpr int kRefreshCookie = 1;

class ShowTimeToEnd final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, "");
        d.add_group(kStyleGroup);
        d.add_choice("T", d.text("param_T_name"), d.text("param_T_description"), "0");
        d.add_alternative("T", d.text("string_alternative_T_Time"), "", "0");
        d.add_alternative("T", d.text("string_alternative_T_Percentage"), "", "1");
        d.add_alternative("T", d.text("string_alternative_T_Both"), "", "2");
        d.add_color("FC", fill_placeholder(d.text("R_color_of_PARAM_name"), d.text("param_FC_name")),
                    fill_placeholder(d.text("R_color_of_PARAM_description"), d.text("param_FC_desc")), kHostLabelColor);
    }

    void Prepare(bool only_name) override {
        if (!source().is_alive()) fail_with("assert_livePrice");
        if (source().bar_size() == "t1") fail_with("assert_bar");
        set_name(instance_name(identifier(), "", {source().name()}));
        if (only_name) return;
        // A stored value that is no number (kept from another version) shows the time.
        const std::string display = param_text("T");
        if (std::from_chars(display.data(), display.data() + display.size(), display_).ec != std::errc())
            display_ = kTime;
        // The candle that holds OLE date 0, without trading offsets.
        const Candle candle = candle_bounds(source().bar_size(), 0);
        length_ = static_cast<long long>(std::floor((candle.end - candle.start) * 86400 + 0.5));
        create_output("O", DrawKind::Line, "O", "O", param_color("FC"), 0);
        timer_ = start_timer(kRefreshCookie, 1);
    }

    void Update(int, UpdateMode) override {}

    bool AsyncOperationFinished(int cookie, bool, const std::string&) override {
        const int n = source().size();
        if (cookie != kRefreshCookie || n <= 1) return false;
        const double now = services().server_time(TimeZone::PriceData);
        const long long elapsed = static_cast<long long>(std::floor((now - source().date(n - 1)) * 86400 + 0.5));
        // In whole numbers: a share such as 2052 of 3600 is 57 % exactly, which
        // the division in reals would leave a hair below.
        const long long scaled = elapsed * 100;
        const long long percent = scaled / length_ - (scaled % length_ < 0 ? 1 : 0);
        const long long remaining = length_ - elapsed;
        set_status(remaining > 0 ? countdown(remaining, percent) : "");
        return true;
    }

    void ReleaseInstance() override {
        if (timer_) stop_timer(*timer_);
        timer_.reset();
    }

private:
    std::string countdown(long long remaining, long long percent) const {
        const long long seconds = remaining % 60, minutes = remaining / 60 % 60, hours = remaining / 3600;
        char text[96];
        if (display_ == kPercentage)
            std::snprintf(text, sizeof text, "%lld%%", percent);
        else if (display_ == kBoth)
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld %lld%%", hours, minutes, seconds, percent);
        else
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
        return text;
    }

    int display_ = kTime;
    long long length_ = 1;
    std::optional<int> timer_;
};

}  // namespace

const Module& showtimetoend_module() {
    static const Module module = make_module<ShowTimeToEnd>(
        "SHOWTIMETOEND", kTexts, ModuleTraits{.honours_name_only = true, .status_is_output = true});
    return module;
}

}  // namespace barwise
