#include "tests/support.h"

#include <gtest/gtest.h>

#include "framework/dates.h"

namespace barwise::testing {

std::shared_ptr<PriceData> ticks(const std::vector<double>& values, std::string name) {
    SourceInfo info;
    info.name = std::move(name);
    info.bar_size = "D1";
    auto data = PriceData::ticks(info);
    double day = fields_to_date(2024, 1, 1);
    for (double v : values) data->append_tick(day++, v);
    return data;
}

std::shared_ptr<PriceData> bars(const std::vector<std::vector<double>>& rows, std::string name) {
    SourceInfo info;
    info.name = std::move(name);
    auto data = PriceData::bars(info, true);
    double date = fields_to_date(2024, 1, 1);
    for (const auto& r : rows) {
        data->append(Bar{date, r.at(0), r.at(1), r.at(2), r.at(3), r.size() > 4 ? r[4] : 0});
        date += 1.0 / 24;
    }
    return data;
}

std::vector<double> values(const Series& s, int from) {
    std::vector<double> out;
    for (int p = from; p < s.size(); ++p) out.push_back(s[p]);
    return out;
}

HostedInstance& run(Engine& engine, std::string_view id, std::shared_ptr<PriceData> data,
                    const std::map<std::string, ParamValue>& parameters) {
    HostedInstance& instance = engine.create(id, std::move(data), parameters);
    EXPECT_FALSE(instance.stopped()) << instance.stop_message();
    instance.recalculate();
    EXPECT_FALSE(instance.stopped()) << instance.stop_message();
    return instance;
}

}  // namespace barwise::testing
