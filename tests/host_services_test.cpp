// The trading services the server-data indicators read from the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "framework/dates.h"
#include "framework/failure.h"
#include "framework/host_services.h"

namespace barwise {
namespace {

// Exercises HostServices through three independent tests: converting times between a named price
// zone and UTC, looking up instruments in a table that a file can extend, and splitting text. The
// first two build their own host, so a zone or table set in one never reaches the other. Unusable
// input is expected to surface as a Stop, at conversion for an unknown zone and at loading for a
// bad or absent file.
TEST(HostServices, TimeConversionFollowsTheZoneRulesAcrossClockChanges) {
    // Offsets from the zone rules: New York is UTC-5 in winter, UTC-4 in summer,
    // and moved its clocks on 2024-03-10 02:00 and 2024-11-03 02:00.
    struct Case {
        DateFields local, utc;
    };
    const Case cases[] = {
        {{2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 17, 0, 0}},
        {{2024, 7, 1, 8, 0, 0}, {2024, 7, 1, 12, 0, 0}},
        {{2024, 3, 10, 1, 59, 0}, {2024, 3, 10, 6, 59, 0}},
        {{2024, 3, 10, 3, 0, 0}, {2024, 3, 10, 7, 0, 0}},
        {{2024, 11, 3, 0, 30, 0}, {2024, 11, 3, 4, 30, 0}},
    };
    HostServices host;
    host.set_price_zone("America/New_York");
    for (const Case& c : cases) {
        const double local = fields_to_date(c.local), utc = fields_to_date(c.utc);
        // Each case runs both ways, for example 12:00 local to 17:00 UTC and back. Dates are
        // doubles, so formatted text is compared rather than the bits.
        EXPECT_EQ(format_date(host.convert_time(local, TimeZone::PriceData, TimeZone::Utc)), format_date(utc));
        EXPECT_EQ(format_date(host.convert_time(utc, TimeZone::Utc, TimeZone::PriceData)), format_date(local));
    }
    // 02:30 on 2024-03-10 never showed on a New York clock: the moment of the change.
    EXPECT_EQ(format_date(host.convert_time(fields_to_date(2024, 3, 10, 2, 30), TimeZone::PriceData, TimeZone::Utc)),
              "2024-03-10 07:00:00");
    // 01:30 on 2024-11-03 showed twice: the earlier one, still on summer time.
    EXPECT_EQ(format_date(host.convert_time(fields_to_date(2024, 11, 3, 1, 30), TimeZone::PriceData, TimeZone::Utc)),
              "2024-11-03 05:30:00");

    // Setting an unknown zone must not throw here; the failure is expected only when a conversion
    // needs the zone.
    host.set_price_zone("Nowhere/Special");
    EXPECT_THROW(host.convert_time(fields_to_date(2024, 1, 1), TimeZone::PriceData, TimeZone::Utc), Stop);
}

TEST(HostServices, InstrumentTableIsBuiltInAndOverriddenFromAFile) {
    HostServices host;
    ASSERT_NE(host.instrument("EUR/USD"), nullptr);
    EXPECT_EQ(host.instrument("USD/JPY")->pip_size, 0.01);
    // An unknown name gives null rather than a Stop, so callers have to test the pointer.
    EXPECT_EQ(host.instrument("USD"), nullptr);

    const std::string path = ::testing::TempDir() + "instruments_" + std::to_string(getpid()) + ".txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded. The heading, the blank line and the spaces around 101 must all be tolerated.
    std::ofstream(path) << "# name;offer;pip;precision\nEUR/USD; 101 ;0.0001;5\n\nXAU/USD;900;0.01;2\n";
    host.load_instruments(path);
    EXPECT_EQ(host.instrument("EUR/USD")->offer_id, "101");
    EXPECT_EQ(host.instrument("XAU/USD")->precision, 2);
    // Loading merges by name: EUR/USD is replaced, XAU/USD is added, and GBP/USD, absent from the
    // file, keeps its built-in entry.
    EXPECT_EQ(host.instrument("GBP/USD")->offer_id, "3");

    std::ofstream(path) << "EUR/USD;1;0.0001;5\nGBP/USD;3;pip;5\n";
    try {
        host.load_instruments(path);
        FAIL() << "a bad line was taken";
    } catch (const Stop& e) {
        // The word in the pip field is on the second line, and the message must carry that line
        // number.
        EXPECT_NE(std::string(e.what()).find(":2:"), std::string::npos) << e.what();
    }
    EXPECT_THROW(host.load_instruments(path + ".missing"), Stop);
}

TEST(HostServices, SplitText) {
    using V = std::vector<std::string>;
    // Empty text has no pieces, yet a trailing separator does produce a last empty one: "a,,b,"
    // gives four.
    EXPECT_EQ(HostServices::split_text("", ','), V{});
    EXPECT_EQ(HostServices::split_text("a", ','), V{"a"});
    EXPECT_EQ(HostServices::split_text("a,,b,", ','), (V{"a", "", "b", ""}));
}

}  // namespace
}  // namespace barwise
