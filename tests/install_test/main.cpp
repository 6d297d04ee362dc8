// The library's front door as the README shows it: data in, an indicator over
// it, a full recalculation, a new bar and a change of the newest one.
#include <iostream>

#include "host/engine.h"

int main() {
    using namespace barwise;
    Engine engine;
    auto data = PriceData::bars(SourceInfo{.name = "X"});
    for (int i = 0; i < 10; ++i) data->append(Bar{45000 + i / 24.0, 1.0 + i, 1.5 + i, 0.5 + i, 1.0 + i, 100});
    HostedInstance& mva = engine.create("MVA", data, {{"N", 3}});
    mva.recalculate();
    data->append(Bar{45000 + 10 / 24.0, 11, 11, 11, 11, 100});  // a new bar opens
    mva.new_period();
    data->change_last(Bar{45000 + 10 / 24.0, 11, 14, 11, 14, 300});  // and moves
    mva.last_period_changed();
    std::cout << mva.name() << ":";
    for (int p = mva.main().first_period(); p < mva.main().size(); ++p) std::cout << ' ' << mva.main()[p];
    std::cout << '\n';
    return mva.stopped() ? 1 : 0;
}
