#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "framework/declaration.h"
#include "framework/format.h"
#include "framework/series.h"

// The shared ways modules declare, label and name things, each written once.
namespace barwise {

// Group tag values.
namespace group {
inline constexpr std::string_view kBillWilliams = "Bill Williams";
inline constexpr std::string_view kBollinger = "Bollinger";
inline constexpr std::string_view kChannels = "Channels";
inline constexpr std::string_view kClassicOscillators = "Classic Oscillators";
inline constexpr std::string_view kMovingAverages = "Moving Averages";
inline constexpr std::string_view kOscillators = "Oscillators";
inline constexpr std::string_view kSupportResistance = "Support/Resistance";
inline constexpr std::string_view kSwing = "Swing";
inline constexpr std::string_view kTrend = "Trend";
inline constexpr std::string_view kTrendStrength = "Trend Strength";
inline constexpr std::string_view kVolatility = "Volatility";
inline constexpr std::string_view kVolumeIndicators = "Volume Indicators";
inline constexpr std::string_view kWaves = "Waves";
}  // namespace group

// Parameter group titles.
inline constexpr std::string_view kCalculationGroup = "Calculation";
inline constexpr std::string_view kStyleGroup = "Style";
inline constexpr std::string_view kLevelsGroup = "Levels";

// Name and description from "name" and "description", source kind, placement
// and group tag (none when empty).
void declare_identity(Declaration& d, SourceKind source, Placement placement, std::string_view group_tag);

// A period-count parameter with the number-of-periods keys.
void declare_periods(Declaration& d, std::string id, int value, std::optional<int> minimum,
                     std::optional<int> maximum);

// The keys a style triplet's labels are built from.
struct LineKeys {
    std::string_view name;         // L
    std::string_view description;  // M (named-line keys only)
    bool single = true;
};
// Single-line keys: generic labels, descriptions filled with the text of L.
inline LineKeys single_line(std::string_view line) { return LineKeys{line, line, true}; }
// Named-line keys: labels filled with L, descriptions with M (M = L when not given).
inline LineKeys named_line(std::string_view name, std::string_view description) {
    return LineKeys{name, description, false};
}
inline LineKeys named_line(std::string_view name) { return LineKeys{name, name, false}; }

// Declares colour, width (1 to 5) and line style (line-style selector), in that order;
// an empty identifier leaves that parameter out.
void declare_style(Declaration& d, const LineKeys& keys, const StyleIds& ids, Color color, int width = 1,
                   LineStyle style = LineStyle::Solid);

// Applies a declared style triplet to a series: colour, width, line style.
void apply_style(OutputSeries& series, const ParameterSet& parameters, const StyleIds& ids);

// The overbought/oversold levels in the group "Levels": overbought, oversold,
// then the level style triplet (width, style, colour).
void declare_overbought_oversold(Declaration& d, int overbought, int oversold, int minimum, int maximum);
// oversold strictly below overbought; otherwise a module fails with "R_error_bought_bigger_sold".
bool levels_in_order(const ParameterSet& parameters);
// A level drawn with the level style triplet.
void add_styled_level(OutputSeries& series, const ParameterSet& parameters, double value);

// The average-method choices, as each indicator lists them.
enum class AverageMethodList { Ewo, AlligatorGator, Cho };
void declare_average_method(Declaration& d, AverageMethodList list);

// Line ("L") or histogram ("H") in the group where it is called.
void declare_display(Declaration& d, std::string value);

// One item of an instance name.
class NameItem {
public:
    NameItem(int v) : text_(std::to_string(v)) {}
    NameItem(double v) : text_(format_real(v)) {}
    NameItem(std::string_view v) : text_(v) {}
    NameItem(const std::string& v) : text_(v) {}
    NameItem(const char* v) : text_(v) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// identifier "(" item separator item ... ")": instance_name("MVA", ",", {"X", 7}) is MVA(X,7).
std::string instance_name(std::string_view identifier, std::string_view separator,
                          std::initializer_list<NameItem> items);

// Colours period p of a multicoloured histogram by its move from p - 1: `rise`
// when higher, `fall` when lower; a tie keeps the colour p - 1 shows.
void color_by_move(OutputSeries& series, int p, Color rise, Color fall);

// Precision of the price-difference oscillators: the larger of 2 and the source's.
int price_difference_precision(const PriceSource& source);

}  // namespace barwise
