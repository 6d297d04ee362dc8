#pragma once

#include "framework/bar_math.h"
#include "framework/declaration.h"
#include "framework/series.h"

// The "K" and "D" lines the stochastic oscillators share.
namespace barwise {

// The group "Style" with the triplets of K (clrFirst...) and D (clrSecond...),
// then the overbought/oversold levels 80 and 20.
void declare_stochastic_lines(Declaration& d);

// Identifiers of the colours of K and D, for creating the two lines.
inline constexpr std::string_view kStochasticKColor = "clrFirst";
inline constexpr std::string_view kStochasticDColor = "clrSecond";

// Width, style and precision 2 on both lines; on D the levels 0, oversold,
// overbought (styled) and 100.
void style_stochastic_lines(OutputSeries& k, OutputSeries& d, const ParameterSet& parameters);

// The fast %K at p from the close and the extremes of the last K bars, with
// its numerator and range, into three series (or three outputs of a run).
template <class Out>
void write_fast_k(int p, double close, const MinMax& extremes, Out& numerators, Out& ranges, Out& k) {
    const CloseInRange at = close_in_range(close, extremes);
    numerators.set(p, at.numerator);
    ranges.set(p, at.range);
    k.set(p, percent_of_range(at.numerator, at.range));
}

}  // namespace barwise
