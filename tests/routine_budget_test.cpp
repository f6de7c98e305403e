// The routine budget against the real gauges: each routine call of every
// shipped module, clicks included, uses under 1 % of it, so the budget stops
// only work that no gauge does.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "host/live/live_gauge.h"
#include "support/test_paths.h"

using namespace gaugehost;

namespace {

TEST(RoutineBudget, every_routine_call_of_every_shipped_gauge_uses_under_one_percent_of_it) {
    size_t gauges = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DIST_DIR)) {
        if (entry.path().extension() != ".gau") continue;
        ++gauges;
        LiveGauge live(entry.path().string());
        Emulator& cpu = live.gauge().emulator();
        uint64_t most = 0;
        const char* worst = "";
        auto note = [&](const char* routine) {
            if (cpu.budget_used() > most) {
                most = cpu.budget_used();
                worst = routine;
            }
        };
        live.gauge().module_init();
        note("ModuleInit");
        live.gauge().install(0);
        note("Install");
        live.gauge().initialize();
        note("Initialize");
        // Values that move every element, drawn from a fresh frame each time.
        for (double v : {0.0, 35.0, 12345.0, -20.0}) {
            for (const VariableInfo& var : known_variables()) live.sim().set(var.token, v);
            live.update();
            note("Update");
            live.draw();
            note("Draw");
        }
        if (live.mouse()) {
            for (const MouseArea& a : live.mouse()->areas()) {
                if (!a.clickable()) continue;
                live.click(static_cast<int32_t>(a.x + a.record.width / 2),
                           static_cast<int32_t>(a.y + a.record.height / 2));
                note("a mouse function");
            }
        }
        live.close();
        std::printf("%s: at most %llu units (%.3f %% of %llu), in %s\n",
                    entry.path().filename().c_str(), static_cast<unsigned long long>(most),
                    100.0 * double(most) / double(cpu.budget()),
                    static_cast<unsigned long long>(cpu.budget()), worst);
        EXPECT_LT(most * 100, cpu.budget()) << entry.path() << " in " << worst;
    }
    EXPECT_EQ(gauges, 5u);
}

}  // namespace
