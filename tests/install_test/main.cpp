// A program that embeds barwise, as the README shows it: bars in, an
// indicator over them, a full recalculation, a new bar and a change of the
// newest one, then the values read back.
#include <barwise/barwise.h>

#include <iostream>

int main() {
    using namespace barwise;
    Engine engine;                                                // every indicator, declared once
    auto data = PriceData::bars(SourceInfo{.name = "X"});         // or sample_bars(), or load_csv(path, {})
    for (int i = 0; i < 10; ++i) data->append(Bar{45000 + i / 24.0, 1.0 + i, 1.5 + i, 0.5 + i, 1.0 + i, 100});
    HostedInstance& mva = engine.create("MVA", data, {{"N", 3}});  // defaults for what is not given
    mva.recalculate();                                            // full recalculation
    mva.take_changes();                                           // what it wrote: every period

    data->append(Bar{45000 + 10 / 24.0, 11, 11, 11, 11, 100});    // a new bar opens
    mva.new_period();
    data->change_last(Bar{45000 + 10 / 24.0, 11, 14, 11, 14, 300});  // and moves
    mva.last_period_changed();

    std::cout << mva.name() << ":";
    for (int p = mva.main().first_period(); p < mva.main().size(); ++p) std::cout << ' ' << mva.main()[p];
    std::cout << '\n';
    // The periods the two calls wrote, without comparing a value: the newest alone.
    for (const PeriodRange& run : mva.take_changes().periods()) std::cout << run.first << " to " << run.last << '\n';
    return mva.stopped() ? 1 : 0;
}
