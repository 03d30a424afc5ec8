#include "update/updater.hpp"

#include "testing/fake_app.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::updater {
namespace {

TEST(UpdateState, WritesEveryKeyInOrderWithNullForWhatIsAbsent) {
    EXPECT_EQ(json::write_text(UpdateState::idle("0.1.0")),
              R"({"phase":"idle","version":null,"currentVersion":"0.1.0","percent":0.0,)"
              R"("error":null,"notes":null})");

    UpdateState downloading{Phase::downloading, "0.2.0", "0.1.0", 37.5, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write_text(downloading),
              R"({"phase":"downloading","version":"0.2.0","currentVersion":"0.1.0",)"
              R"("percent":37.5,"error":null,"notes":null})");

    // A progress that is not a number cannot be JSON.
    downloading.percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(json::write_text(downloading).find(R"("percent":null)"), std::string::npos);

    UpdateCheckResult check{CheckStatus::up_to_date, std::nullopt, "0.1.0", std::nullopt};
    EXPECT_EQ(json::write_text(check),
              R"({"status":"up-to-date","version":null,"currentVersion":"0.1.0","error":null})");
}

// Reads the update state at the moment an event goes out.
class ObservingApp : public testing::FakeApp {
public:
    std::optional<UpdateState> seen;
    void emit(std::string_view event, std::string payload) override {
        seen = update_state(*this);
        FakeApp::emit(event, std::move(payload));
    }
};

TEST(UpdateState, SetStateStoresBeforeItTellsThePages) {
    ObservingApp app;
    ASSERT_TRUE(app.manage(std::make_shared<UpdaterState>(UpdateState::idle("0.1.0"))));
    UpdateState available{Phase::available, "0.2.0", "0.1.0", 0.0, std::nullopt, "notes"};
    set_state(app, available);

    EXPECT_EQ(app.seen, available);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, "update-state");
    EXPECT_EQ(events[0].payload, json::write_text(available));
}

} // namespace
} // namespace corvane::updater
