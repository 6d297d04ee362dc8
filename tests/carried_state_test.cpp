// The running state a module carries in itself: whatever order the periods are
// asked in, each state is the one a plain loop over the periods gives, bit for
// bit, and a period out of order replays at most one checkpoint interval.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/carried_state.h"

namespace barwise {
namespace {

constexpr int kInterval = CarriedState<double>::kInterval;

// A recursion whose rounding depends on every earlier input, over inputs that
// change from period to period, so that a state replayed from the wrong
// period, or a step skipped or done twice, shows in the bits.
struct Fixture {
    static constexpr int kFirst = 5;
    std::vector<double> inputs;
    int steps = 0;  // calls of the step

    explicit Fixture(int periods) {
        for (int p = 0; p < periods; ++p) inputs.push_back(1.0 / (p + 3) + (p % 7) * 0.1);
    }
    double step(int p, const double* before) {
        ++steps;
        return before ? *before * 0.9 + inputs[p] : inputs[p];
    }
    // The states of a plain loop from the first period.
    std::vector<double> sequential() const {
        std::vector<double> states(inputs.size());
        double s = 0;
        for (int p = kFirst; p < static_cast<int>(inputs.size()); ++p) {
            s = p == kFirst ? inputs[p] : s * 0.9 + inputs[p];
            states[p] = s;
        }
        return states;
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CarriedState, AnyOrderOfPeriodsGivesTheSequentialStates) {
    const int periods = Fixture::kFirst + 3 * kInterval + 40;
    const int f = Fixture::kFirst;
    // Each row: the periods asked in turn, after a first pass over all of them.
    const struct {
        const char* what;
        std::vector<int> order;
    } cases[] = {
        {"the newest again, many times", {periods - 1, periods - 1, periods - 1}},
        {"back to the first period", {f, f + 1, f + 2}},
        {"back inside the first interval", {f + 17, f + 18}},
        {"at, just after and just before a checkpoint",
         {f + kInterval, f + kInterval + 1, f + kInterval - 1, f + kInterval, f + 2 * kInterval + 1}},
        {"one period back, then forward again", {periods - 2, periods - 1}},
        {"far back, then skipping forward", {f + 3, f + 2 * kInterval + 7, f + 3 * kInterval + 39}},
        {"forward past periods never asked", {f + 1, f + kInterval + 2}},
    };
    const std::vector<double> expected = Fixture(periods).sequential();
    for (const auto& c : cases) {
        Fixture fixture(periods);
        CarriedState<double> carried(f);
        auto step = [&](int p, const double* before) { return fixture.step(p, before); };
        for (int p = f; p < periods; ++p) ASSERT_TRUE(same_bits(carried.at(p, step), expected[p])) << p;
        for (int p : c.order) {
            fixture.steps = 0;
            EXPECT_TRUE(same_bits(carried.at(p, step), expected[p])) << c.what << ": period " << p;
            // A replay never starts further back than the last checkpoint; skipping
            // forward computes the skipped periods too, once each.
            EXPECT_LE(fixture.steps, kInterval + 1 + 2 * kInterval) << c.what << ": period " << p;
        }
    }
}

TEST(CarriedState, ReplaysAreBoundedByTheCheckpointInterval) {
    const int periods = Fixture::kFirst + 10 * kInterval;
    Fixture fixture(periods);
    CarriedState<double> carried(Fixture::kFirst);
    auto step = [&](int p, const double* before) { return fixture.step(p, before); };
    for (int p = Fixture::kFirst; p < periods; ++p) carried.at(p, step);
    // The next period and the newest again take one step each.
    fixture.steps = 0;
    carried.at(periods - 1, step);
    EXPECT_EQ(fixture.steps, 1);
    // Any period back: the steps from its checkpoint, and the period itself.
    for (int p : {periods - 3, Fixture::kFirst + 4 * kInterval - 1, Fixture::kFirst + 2 * kInterval}) {
        fixture.steps = 0;
        carried.at(p, step);
        EXPECT_EQ(fixture.steps, (p - 1 - Fixture::kFirst) % kInterval + 1) << p;
    }
}

TEST(CarriedState, ANewestPeriodComputedFromChangedInputsIsCarriedOn) {
    // A newest-bar change: the same period with another input, any number of
    // times, then the next period starts from the last of them.
    const int periods = Fixture::kFirst + kInterval + 3;
    Fixture fixture(periods);
    CarriedState<double> carried(Fixture::kFirst);
    auto step = [&](int p, const double* before) { return fixture.step(p, before); };
    const int newest = Fixture::kFirst + kInterval;  // a checkpoint period, replaced each time
    for (int p = Fixture::kFirst; p <= newest; ++p) carried.at(p, step);
    for (double input : {7.5, -2.25, 0.125}) {
        fixture.inputs[newest] = input;
        carried.at(newest, step);
    }
    for (int p = newest + 1; p < periods; ++p) carried.at(p, step);
    const std::vector<double> expected = fixture.sequential();
    EXPECT_TRUE(same_bits(carried.at(periods - 1, step), expected[periods - 1]));
    // A replay through the changed checkpoint gives the same.
    EXPECT_TRUE(same_bits(carried.at(newest + 2, step), expected[newest + 2]));
}

}  // namespace
}  // namespace barwise
