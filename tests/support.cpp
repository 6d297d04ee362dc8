#include "tests/support.h"

#include <gtest/gtest.h>

#include "framework/dates.h"
#include "host/registry.h"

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

void expect_main_output(const std::vector<MainOutputCase>& cases) {
    for (const auto& c : cases) {
        Engine engine;
        const auto& out = run(engine, c.id, ticks(c.prices), c.params).main();
        EXPECT_EQ(out.first_period(), c.first) << c.what;
        EXPECT_FALSE(out.has_value(c.first - 1)) << c.what;
        EXPECT_EQ(out.size(), c.first + static_cast<int>(c.expected.size())) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const int p = c.first + static_cast<int>(i);
            if (is_value(c.expected[i]))
                EXPECT_NEAR(out[p], c.expected[i], 1e-12) << c.what << " at " << p;
            else
                EXPECT_FALSE(out.has_value(p)) << c.what << " at " << p;
        }
    }
}

std::unique_ptr<Engine> engine_without(std::string_view id) {
    std::vector<const Module*> modules;
    for (const Module* m : all_modules())
        if (m->identifier != id) modules.push_back(m);
    return std::make_unique<Engine>(nullptr, modules);
}

namespace {
// Read by the declaration entry point below while the engine declares its modules.
struct UnlistedChoice {
    const Module* module;
    std::string parameter, stored;
};
UnlistedChoice g_unlisted;

void declare_with_unlisted_choice(Declaration& d) {
    g_unlisted.module->Init(d);
    d.add_alternative(g_unlisted.parameter, "unlisted", "", g_unlisted.stored);
}
}  // namespace

std::unique_ptr<Engine> engine_with_unlisted_choice(std::string_view id, std::string parameter, std::string stored) {
    static std::vector<std::unique_ptr<Module>> changed;
    std::vector<const Module*> modules;
    for (const Module* m : all_modules()) {
        if (m->identifier != id) {
            modules.push_back(m);
            continue;
        }
        g_unlisted = UnlistedChoice{m, std::move(parameter), std::move(stored)};
        changed.push_back(std::make_unique<Module>(*m));
        changed.back()->Init = &declare_with_unlisted_choice;
        modules.push_back(changed.back().get());
    }
    return std::make_unique<Engine>(nullptr, modules);
}

}  // namespace barwise::testing
