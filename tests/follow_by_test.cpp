// Many instruments in one feed (--follow --by COLUMN): one instance per value
// of the column, each computed over its own rows alone, with its own bar size
// and precision, its rows printed with the value first.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "framework/format.h"
#include "host/sample.h"
#include "live/feed.h"
#include "tests/command.h"

namespace barwise {
namespace {

using testing::barwise;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows printed last for each (value, period), in value then period order, after the header.
std::map<std::string, std::map<int, std::string>> last_rows(const std::string& printed) {
    std::map<std::string, std::map<int, std::string>> rows;
    const std::vector<std::string> lines = lines_of(printed);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t comma = lines[i].find(',');
        const std::string value = lines[i].substr(0, comma);
        rows[value][std::stoi(lines[i].substr(comma + 1))] = lines[i].substr(comma + 1);
    }
    return rows;
}

// What `barwise run` prints over one instrument's rows alone, row by row without the header.
std::vector<std::string> batch_rows(const std::string& id, const std::map<std::string, ParamValue>& params,
                                    const std::string& csv, const std::string& name) {
    std::istringstream in(csv);
    SourceOptions options;
    options.name = name;
    options.instrument = name;
    auto data = read_csv(in, name, options);
    Engine engine;
    HostedInstance& in_engine = engine.create(id, data, params);
    EXPECT_TRUE(in_engine.recalculate()) << in_engine.stop_message();
    std::ostringstream out;
    write_csv(out, in_engine, *data, false, Concealer{});
    std::vector<std::string> rows = lines_of(out.str());
    rows.erase(rows.begin());
    return rows;
}

std::string bar_row(const PriceData& d, int p, const std::string& instrument, int decimals) {
    char text[200];
    std::snprintf(text, sizeof text, "%s,%s,%.*f,%.*f,%.*f,%.*f\n", date_text(d.date(p)).c_str(), instrument.c_str(),
                  decimals, d.open()[p], decimals, d.high()[p], decimals, d.low()[p], decimals, d.close()[p]);
    return text;
}

struct Followed {
    std::string printed, errors;
};

Followed follow_by(const std::string& id, const std::map<std::string, ParamValue>& params,
              const std::vector<std::string>& lines) {
    Engine engine;
    ParameterSet parameters(*engine.find(id));
    for (const auto& [name, value] : params) parameters.set(name, value);
    std::ostringstream out, errors;
    Concealer conceal;
    live::FollowerByColumn feed(engine, parameters, {}, live::FollowOptions{}, "instrument", conceal, out, errors);
    for (const std::string& line : lines) feed.line(line);
    feed.end();
    feed.finished(true);
    return {out.str(), errors.str()};
}

TEST(FollowBy, EachInstrumentEndsWhereABatchRunOverItsOwnRowsDoes) {
    // Two instruments interleaved: A hourly with five decimals, B daily with two,
    // each bar opening flat and then changed in place to its final shape.
    const auto a = sample_bars(120, 3), b = sample_bars(60, 9, 45000);
    std::string a_csv = "date,instrument,open,high,low,close\n", b_csv = a_csv;
    std::vector<std::string> feed{"date,instrument,open,high,low,close"};
    auto b_bar = [&](int p) {
        // Daily bars at two decimals, over a price a hundred times larger.
        char text[200];
        std::snprintf(text, sizeof text, "%s,B,%.2f,%.2f,%.2f,%.2f\n", date_text(45000 + p).c_str(), b->open()[p] * 100,
                      b->high()[p] * 100, b->low()[p] * 100, b->close()[p] * 100);
        return std::string(text);
    };
    for (int p = 0; p < 120; ++p) {
        const std::string row = bar_row(*a, p, "A", 5);
        a_csv += row;
        feed.push_back(row.substr(0, row.size() - 1));
        if (p % 2 == 0) {
            const std::string row_b = b_bar(p / 2);
            b_csv += row_b;
            feed.push_back(row_b.substr(0, row_b.size() - 1));
            // The same B bar again, unchanged: a change in place of the newest.
            feed.push_back(row_b.substr(0, row_b.size() - 1));
        }
    }
    const std::map<std::string, ParamValue> params{{"JawN", 13}};
    const Followed run = follow_by("ALLIGATOR", params, feed);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(lines_of(run.printed).front().rfind("instrument,period,date,", 0), 0u) << lines_of(run.printed).front();
    const auto rows = last_rows(run.printed);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [name, csv] : {std::pair<std::string, std::string>{"A", a_csv}, {"B", b_csv}}) {
        const std::vector<std::string> expected = batch_rows("ALLIGATOR", params, csv, name);
        const auto& got = rows.at(name);
        ASSERT_EQ(got.size(), expected.size()) << name;
        int p = 0;
        for (const auto& [period, line] : got) {
            EXPECT_EQ(period, p) << name;
            EXPECT_EQ(line, expected[static_cast<std::size_t>(p)]) << name << " period " << p;
            ++p;
        }
    }
    // The lines reaching past the newest bar carry each instrument's own bar size: an hour, a day.
    const std::string a_last = rows.at("A").rbegin()->second, b_last = rows.at("B").rbegin()->second;
    EXPECT_NE(a_last.find("2024-01-"), std::string::npos) << a_last;
    EXPECT_NE(b_last.find(" 00:00:00"), std::string::npos) << b_last;
}

TEST(FollowBy, AMalformedRowOfOneInstrumentLeavesTheOthersAlone) {
    const std::vector<std::string> feed{
        "date;instrument;open;high;low;close",
        "2024-01-01 00:00;A;1;2;0.5;1.5",
        "2024-01-01 00:00;B;10;20;5;15",
        "2024-01-01 01:00;B;15;1;10;12",  // high below low
        "2024-01-01 01:00;;1;2;0.5;1.5",  // no instrument
        "2024-01-01 01:00;A;1.5;2;1;1.8",
        "2024-01-01 01:00;B;15;20;10;13",
        "2024-01-01 02:00;A;1.8;2;1;1.9",
    };
    const Followed run = follow_by("MVA", {{"N", 2}}, feed);
    EXPECT_NE(run.errors.find(":4: "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("line 5: no value in the column instrument"), std::string::npos) << run.errors;
    const auto rows = last_rows(run.printed);
    EXPECT_EQ(rows.at("A").at(1), "1,2024-01-01 01:00:00,1.65");
    EXPECT_EQ(rows.at("A").at(2), "2,2024-01-01 02:00:00,1.8499999999999999");
    EXPECT_EQ(rows.at("B").at(1), "1,2024-01-01 01:00:00,14");
}

TEST(FollowBy, TheCommandNamesTheColumnItCannotFind) {
    const std::string feed = testing::write_temp("follow_by.csv", "date,open,high,low,close\n2024-01-01,1,2,0.5,1.5\n");
    const testing::Result r =
        barwise({"run", "MVA", "--follow", "--by", "instrument", "--data", feed}, "", testing::kRunSeconds);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no column instrument"), std::string::npos) << r.err;
    const testing::Result without_follow =
        barwise({"run", "MVA", "--by", "instrument", "--data", feed}, "", testing::kRunSeconds);
    EXPECT_EQ(without_follow.status, 2);
    const testing::Result json = barwise({"run", "MVA", "--follow", "--by", "Instrument", "--format", "json", "--param",
                                          "N=1", "--data",
                                          testing::write_temp("follow_by_two.csv",
                                                              "date,instrument,close\n2024-01-01,X,1\n2024-01-02,Y,2\n")},
                                         "", testing::kRunSeconds);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("{\"instrument\":\"X\",\"period\":0,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"instrument\":\"Y\",\"period\":0,"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace barwise
