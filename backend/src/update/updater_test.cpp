/*
 * Runs the self-update from the feed check to the start of the installer against a local feed
 * server, and compares the command answers, the stored state, the events and the log lines. The
 * fixture signs a package, publishes a manifest for it and registers the plugin and the three
 * shared records in a fake app. A test then walks the path in order: a check fills
 * AvailableUpdate, a download start empties it, phase "ready" means that PendingUpdate is filled,
 * and an install empties that one. Gates on the server and hooks in the settings hold a download,
 * a check or an install at a chosen point, so that two steps can be made to overlap.
 */
#include "update/updater.hpp"

#include "platform/fake/fake_installer.hpp"
#include "testing/fake_app.hpp"
#include "testing/log_capture.hpp"
#include "testing/updater_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane::updater {
namespace {

TEST(UpdateState, WritesEveryKeyInOrderWithNullForWhatIsAbsent) {
    // The whole text is compared, so a missing key, another order or a percent written as 0
    // instead of 0.0 fails too.
    EXPECT_EQ(json::write_text(UpdateState::idle("0.1.0")),
              R"({"phase":"idle","version":null,"currentVersion":"0.1.0","percent":0.0,)"
              R"("error":null,"notes":null})");

    // The values follow the order of the members: phase, version, current version, percent, error,
    // notes. 37.5 has an exact binary form, so its text has no rounding to allow for.
    UpdateState downloading{Phase::downloading, "0.2.0", "0.1.0", 37.5, std::nullopt, std::nullopt};
    EXPECT_EQ(json::write_text(downloading),
              R"({"phase":"downloading","version":"0.2.0","currentVersion":"0.1.0",)"
              R"("percent":37.5,"error":null,"notes":null})");

    // A progress that is not a number cannot be JSON.
    downloading.percent = std::numeric_limits<double>::quiet_NaN();
    // Looks for the one member that changed; the rest of the record was compared in full just
    // above.
    EXPECT_NE(json::write_text(downloading).find(R"("percent":null)"), std::string::npos);

    // The enumerator up_to_date is written with hyphens, so the page sees "up-to-date".
    UpdateCheckResult check{CheckStatus::up_to_date, std::nullopt, "0.1.0", std::nullopt};
    EXPECT_EQ(json::write_text(check),
              R"({"status":"up-to-date","version":null,"currentVersion":"0.1.0","error":null})");
}

// Reads the update state at the moment an event goes out.
class ObservingApp : public testing::FakeApp {
public:
    // Empty until the first event; a later event overwrites it.
    std::optional<UpdateState> seen;
    // Reads the state through the command before recording the event. That read goes through
    // UpdaterState's own mutex, which is not recursive, so an event sent with the lock still held
    // could not get past this point.
    void emit(std::string_view event, std::string payload) override {
        seen = update_state(*this);
        FakeApp::emit(event, std::move(payload));
    }
};

TEST(UpdateState, SetStateStoresBeforeItTellsThePages) {
    ObservingApp app;
    // One shared record is enough here, because set_state stores into UpdaterState and touches
    // neither of the two slots.
    ASSERT_TRUE(app.manage(std::make_shared<UpdaterState>(UpdateState::idle("0.1.0"))));
    UpdateState available{Phase::available, "0.2.0", "0.1.0", 0.0, std::nullopt, "notes"};
    set_state(app, available);

    // An empty optional never equals a state, so this also fails when no event went out at all.
    EXPECT_EQ(app.seen, available);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, "update-state");
    EXPECT_EQ(events[0].payload, json::write_text(available));
}

using ::testing::Contains;
using ::testing::HasSubstr;

// A running program with the self-update set up against a local feed: the manifest at the
// usual path offers 0.2.0 with a signed package at /package.
class Updater : public ::testing::Test {
protected:
    // A fatal failure in here, also one raised inside the helpers, makes GoogleTest skip the test
    // body. The log is cleared first because its lines are collected across tests, and one left by
    // an earlier test could satisfy a Contains.
    void SetUp() override {
        ASSERT_TRUE(server.ok() && keys.ok());
        testing::clear_logged();
        set_up_app(fake_installer);
        // The package is 10 characters of script line plus 990 of padding, 1000 bytes in all,
        // which makes progress easy to work out: 400 bytes are 40 percent.
        serve_package("#!/bin/sh\n" + std::string(990, '#'), "");
    }

    // Builds a fresh app with phase idle and empty slots. The settings are made anew as well, so a
    // test that calls this again must set its temporary folder and arguments afterwards. The
    // plugin keeps the installer's address, so the installer must outlive the app.
    void set_up_app(platform::Installer& installer) {
        settings = test::settings_for(server, keys.pubkey());
        app = std::make_unique<testing::FakeApp>();
        // The plugin shares the settings object that the fixture holds, though it sees it as
        // const. A change made through `settings` therefore reaches the next check or install
        // without registering anything again.
        ASSERT_TRUE(app->manage(std::make_shared<SelfUpdatePlugin>(settings, installer)));
        ASSERT_TRUE(app->manage(std::make_shared<UpdaterState>(UpdateState::idle("0.1.0"))));
        ASSERT_TRUE(app->manage(std::make_shared<PendingUpdate>()));
        ASSERT_TRUE(app->manage(std::make_shared<AvailableUpdate>()));
    }

    // Serves `package` signed for `version` with the route options `options` (JSON members);
    // with minisign's own trusted comment, which names no version, where asked.
    void serve_package(const std::string& package, const std::string& options,
                       const std::string& version = "0.2.0", bool version_signed = true) {
        // The order counts: the signature is made from the file on disk, and the manifest carries
        // that signature, so the file comes first and the manifest last.
        server.files().write("package", package);
        const std::string signature =
            keys.sign(server.files() / "package",
                      version_signed ? std::optional("version:" + version) : std::nullopt);
        // An empty signature means that signing failed; going on would publish a manifest whose
        // package can never be verified.
        ASSERT_FALSE(signature.empty());
        manifest = test::manifest(version, server.url("/package"), signature);
        // The options are spliced in as further members after the file name, so they must be JSON
        // members without the outer braces, such as "chunks":[400,400,200].
        package_route = R"({"body_file":)" + test::quoted((server.files() / "package").string()) +
                        (options.empty() ? "" : "," + options) + "}";
        routes();
    }

    // Publishes both routes from the current texts. With no argument the feed serves the manifest;
    // a given route replaces the feed's answer alone and leaves the package's. The server gets a
    // finished text, so a change to `manifest` or `package_route` takes effect only after another
    // call.
    void routes(const std::string& feed_route = "") {
        server.set_routes(
            R"({"/updates/corvane/latest.json":)" +
            (feed_route.empty() ? R"({"body":)" + test::quoted(manifest) + "}" : feed_route) +
            R"(,"/package":)" + package_route + "}");
    }

    // Blocks until the check has finished, so its effects on the state, the slots and the log can
    // be compared right after the call.
    UpdateCheckResult check() { return runtime::global().block_on(check_once(*app)); }

    // Waits until the update state satisfies `done`.
    bool wait_for_state(const std::function<bool(const UpdateState&)>& done) {
        // The state is polled because progress is never sent as an event. The steady clock keeps
        // the limit of 20 seconds independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(update_state(*app))) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits for this one phase and does not give up early on another: if "ready" is awaited and
    // the download ends in "error", the answer is false after the full 20 seconds.
    bool wait_for_phase(Phase phase) {
        return wait_for_state([phase](const UpdateState& s) { return s.phase == phase; });
    }

    // Checks the name of each event on the way, so callers can compare payloads alone. It uses
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    std::vector<std::string> event_payloads() const {
        std::vector<std::string> out;
        for (const auto& e : app->events()) {
            EXPECT_EQ(e.event, "update-state");
            out.push_back(e.payload);
        }
        return out;
    }

    // The order of these members matters. The keys are made in the server's folder, so the server
    // comes first; the app is declared after the installer it points to and is therefore destroyed
    // before it.
    testing::FeedServer server;
    test::Keys keys{server.files(), "release"};
    platform::FakeInstaller fake_installer;
    std::shared_ptr<Settings> settings;
    std::unique_ptr<testing::FakeApp> app;
    // The texts routes() publishes. Tests overwrite them to change what the feed offers or how the
    // package is served.
    std::string manifest;
    std::string package_route;
};

TEST_F(Updater, UpToDateChangesNothingAndTellsNobody) {
    // Status 204 has no body; the check reads it as "no newer version" and not as a failed fetch.
    routes(R"({"status":204})");
    EXPECT_EQ(json::write_text(check()),
              R"({"status":"up-to-date","version":null,"currentVersion":"0.1.0","error":null})");
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(update_state(*app), UpdateState::idle("0.1.0"));
    EXPECT_TRUE(app->state<AvailableUpdate>()->empty());
}

TEST_F(Updater, ANewerVersionIsKeptAndAnnounced) {
    // Goes through the command itself, so its answer is compared as the page would receive it.
    EXPECT_EQ(json::write_text(runtime::global().block_on(update_check_now(*app))),
              R"({"status":"available","version":"0.2.0","currentVersion":"0.1.0","error":null})");
    EXPECT_FALSE(app->state<AvailableUpdate>()->empty());
    // ElementsAre also demands that this is the one event sent. The notes appear here, while the
    // later phases build their record without them.
    EXPECT_THAT(event_payloads(),
                ::testing::ElementsAre(R"({"phase":"available","version":"0.2.0",)"
                                       R"("currentVersion":"0.1.0","percent":0.0,"error":null,)"
                                       R"("notes":"Fixes"})"));
    EXPECT_THAT(testing::logged(),
                Contains("INFO corvane::updater: update available, waiting for user confirm "
                         "version=0.2.0"));
}

TEST_F(Updater, FailedChecksAreReportedAndLogged) {
    routes(R"({"status":404})");
    const UpdateCheckResult failed = check();
    EXPECT_EQ(failed.status, CheckStatus::error);
    EXPECT_EQ(failed.error, "Could not fetch a valid release JSON from the remote");
    EXPECT_TRUE(app->events().empty());

    // Two lines are expected from this one call: the check logs its failure with the bare text,
    // and the background caller logs it again as an optional, hence the Some("...") around it.
    runtime::global().block_on(check_background(*app));
    EXPECT_THAT(testing::logged(),
                Contains("WARN corvane::updater: update check failed err=Could not fetch a valid "
                         "release JSON from the remote"));
    EXPECT_THAT(testing::logged(),
                Contains("WARN corvane::updater: update background check failed err=Some(\"Could "
                         "not fetch a valid release JSON from the remote\")"));

    // Clearing the shared settings is enough to make the next check fail, since each check builds
    // its updater from them. The failure has a log line of its own, "updater unavailable", instead
    // of "update check failed".
    settings->endpoints.clear();
    EXPECT_EQ(check().error, "Updater does not have any endpoints set.");
    EXPECT_THAT(testing::logged(),
                Contains("WARN corvane::updater: updater unavailable err=Updater does not have any "
                         "endpoints set."));
    // None of the failed checks above may have moved the state away from idle.
    EXPECT_EQ(update_state(*app).phase, Phase::idle);
}

TEST_F(Updater, PeriodicChecksPauseAfterEachCheckAndLogEveryFailure) {
    routes(R"({"status":500})");
    {
        // The thread is a jthread in its own scope: at the closing brace its destructor requests
        // the stop and joins. The loop has then returned, and the log no longer grows while it is
        // being counted.
        std::jthread checker([this](std::stop_token stop) {
            run_periodic_checks(*app, std::chrono::milliseconds(10), std::chrono::milliseconds(30),
                                std::move(stop));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Three requests show that the loop goes on after a failure; the deadline keeps a loop
        // that stopped early from hanging the test.
        while (server.requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_GE(server.requests().size(), 3u);
    const auto lines = testing::logged();
    // At least three, not exactly three, because further checks may run before the stop is
    // noticed.
    EXPECT_GE(std::count(lines.begin(), lines.end(),
                         "WARN corvane::updater: update periodic check failed err=Some(\"Could not "
                         "fetch a valid release JSON from the remote\")"),
              3);
}

TEST_F(Updater, DownloadReportsProgressThenReady) {
    const auto gate = server.files() / "gate";
    // The chunks add up to the 1000 bytes of the package, and each waits for its own gate, so the
    // download stands still at a known number of bytes.
    serve_package("#!/bin/sh\n" + std::string(990, '#'),
                  R"("chunks":[400,400,200],"gate":)" + test::quoted(gate.string()));
    ASSERT_EQ(check().status, CheckStatus::available);

    auto started = update_download_start(*app);
    ASSERT_TRUE(started) << started.error();
    // The command answers with the state it has just set, so the page sees "downloading" at 0
    // percent without waiting for the background task.
    EXPECT_EQ(started->phase, Phase::downloading);
    EXPECT_EQ(started->percent, 0.0);

    // A second start while the first runs finds nothing to take.
    auto again = update_download_start(*app);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no available update to download");

    for (int i = 0; i < 2; ++i) {
        server.open_gate(gate, i);
        // After the first chunk 400 of 1000 bytes have arrived, which is 40 percent, and after the
        // second 800, which is 80. The next gate opens only when the value was seen, so no step
        // can be passed over.
        const double expected = 40.0 * (i + 1);
        EXPECT_TRUE(wait_for_state([&](const UpdateState& s) { return s.percent == expected; }))
            << expected;
        EXPECT_EQ(update_state(*app).phase, Phase::downloading);
    }
    server.open_gate(gate, 2);
    // The last chunk brings the download to its end, so the value to wait for is the phase and no
    // longer a percentage.
    ASSERT_TRUE(wait_for_phase(Phase::ready));
    EXPECT_EQ(json::write_text(update_state(*app)),
              R"({"phase":"ready","version":"0.2.0","currentVersion":"0.1.0","percent":100.0,)"
              R"("error":null,"notes":null})");
    // available, downloading, ready: progress is never an event.
    const auto payloads = event_payloads();
    // Two progress steps were seen in the state above, yet there are three events, one for each
    // phase.
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_THAT(payloads[1], HasSubstr(R"("phase":"downloading","version":"0.2.0")"));
    EXPECT_THAT(payloads[1], HasSubstr(R"("notes":null)"));
    // The handle left AvailableUpdate when the download started, and the finished package now lies
    // in PendingUpdate.
    EXPECT_FALSE(app->state<PendingUpdate>()->empty());
    EXPECT_TRUE(app->state<AvailableUpdate>()->empty());
}

TEST_F(Updater, ACheckWhileADownloadRunsOrIsReadyKeepsTheDownload) {
    const auto gate = server.files() / "gate";
    // No gate is open until the loop below, so the check in between is sure to meet a running
    // download.
    serve_package("#!/bin/sh\n" + std::string(990, '#'),
                  R"("chunks":[400,400,200],"gate":)" + test::quoted(gate.string()));
    ASSERT_EQ(check().status, CheckStatus::available);
    ASSERT_TRUE(update_download_start(*app));

    // The feed still offers the version, and the answer says so; the download goes on.
    EXPECT_EQ(check().status, CheckStatus::available);
    EXPECT_EQ(update_state(*app).phase, Phase::downloading);
    // The version found again must not go back into the slot, or a second download could be
    // started beside the first.
    EXPECT_TRUE(app->state<AvailableUpdate>()->empty());
    for (int i = 0; i < 3; ++i) {
        server.open_gate(gate, i);
    }
    ASSERT_TRUE(wait_for_phase(Phase::ready));

    // The same rule holds once the package waits: the answer names the version, but neither the
    // phase nor the package changes.
    EXPECT_EQ(check().status, CheckStatus::available);
    EXPECT_EQ(update_state(*app).phase, Phase::ready);
    EXPECT_FALSE(app->state<PendingUpdate>()->empty());
    // available, downloading, ready: the later checks told the pages nothing.
    EXPECT_EQ(event_payloads().size(), 3u);
}

TEST_F(Updater, WithoutALengthTheProgressStaysZeroUntilReady) {
    const auto gate = server.files() / "gate";
    // Without a stated length there is no total to divide by, so no percentage can be worked out
    // while the bytes arrive.
    serve_package("#!/bin/sh\n" + std::string(990, '#'),
                  R"("length":"none","chunks":[400,400,200],"gate":)" +
                      test::quoted(gate.string()));
    ASSERT_EQ(check().status, CheckStatus::available);
    ASSERT_TRUE(update_download_start(*app));
    server.open_gate(gate, 0);
    server.open_gate(gate, 1);
    ASSERT_TRUE(testing::wait_for_file(gate / "sent-1", std::chrono::seconds(10)));
    // The expected result is that nothing changes, so there is no value to wait for; the short
    // pause gives the client time to take in what the server sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(update_state(*app).percent, 0.0);
    EXPECT_EQ(update_state(*app).phase, Phase::downloading);
    server.open_gate(gate, 2);
    ASSERT_TRUE(wait_for_phase(Phase::ready));
    // The 100 comes with the "ready" state itself and not from counting bytes.
    EXPECT_EQ(update_state(*app).percent, 100.0);
}

TEST_F(Updater, AFailedDownloadGivesTheHandleBack) {
    ASSERT_EQ(check().status, CheckStatus::available);
    const std::string good_route = package_route;
    // The package route is broken after the check, so the handle is good and the download alone
    // fails.
    package_route = R"({"status":404})";
    routes();
    // The start still succeeds; the failure happens in the background and shows up as phase
    // "error".
    ASSERT_TRUE(update_download_start(*app));
    ASSERT_TRUE(wait_for_phase(Phase::error));
    EXPECT_EQ(json::write_text(update_state(*app)),
              R"({"phase":"error","version":"0.2.0","currentVersion":"0.1.0","percent":0.0,)"
              R"("error":"`Download request failed with status: 404 Not Found`","notes":null})");
    EXPECT_THAT(testing::logged(),
                Contains("ERROR corvane::updater: update download failed err=`Download request "
                         "failed with status: 404 Not Found`"));

    // The same handle downloads again, from 0.
    package_route = good_route;
    routes();
    auto again = update_download_start(*app);
    ASSERT_TRUE(again) << again.error();
    // The new state is built whole, so the text of the earlier failure does not carry over into
    // it.
    EXPECT_EQ(again->error, std::nullopt);
    ASSERT_TRUE(wait_for_phase(Phase::ready));
}

TEST_F(Updater, APackageOfAnotherKindIsNotInstalled) {
    using namespace std::string_literals;
    // A foreign executable's header, its NUL byte and the rest included.
    serve_package("MZ\x90\x00 not for this system"s, "");
    // The package is properly signed, so the check and the download both pass; its format is
    // looked at only when it is to be installed.
    ASSERT_EQ(check().status, CheckStatus::available);
    ASSERT_TRUE(update_download_start(*app));
    ASSERT_TRUE(wait_for_phase(Phase::ready));

    auto r = update_install(*app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid updater binary format");
    // A refused install leaves the phase at "ready" although the package is gone.
    EXPECT_EQ(update_state(*app).phase, Phase::ready);
    EXPECT_TRUE(fake_installer.starts().empty());
    EXPECT_EQ(app->exit_code(), std::nullopt);
    EXPECT_THAT(testing::logged(),
                Contains("ERROR corvane::updater: update install failed err=invalid updater "
                         "binary format"));

    // The first attempt took the package out of PendingUpdate, so the second finds the slot empty
    // and gets another error than the first.
    auto second = update_install(*app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "no downloaded update to install");
}

TEST_F(Updater, AfterAFailedInstallACheckOffersAgainAndNothingOfItStays) {
    testing::TempDir temp;
    const auto blocked = server.files() / "blocked";
    server.files().write("blocked", ""); // a file where the temporary folder should be
    // One full round up to "ready". It begins with a check because a failed install leaves neither
    // a handle nor a package behind.
    const auto download = [&] {
        ASSERT_EQ(check().status, CheckStatus::available);
        ASSERT_TRUE(update_download_start(*app));
        ASSERT_TRUE(wait_for_phase(Phase::ready));
    };
    // Each failure leaves "ready" with nothing to install; the next check offers the update
    // again, with its event, the same version or a newer one.
    struct Attempt {
        std::filesystem::path temp_dir;
        // What the fake installer is told to fail with; empty when the install must fail before it
        // gets that far.
        std::optional<std::string> start_failure;
        std::string error;
        // The version the feed offers after this failure.
        std::string next_offer;
    };
    // The first row fails while the temporary folder is made, before the installer is asked to
    // start. The other two reach the fake installer and fail there.
    const Attempt failures[] = {
        {blocked, std::nullopt, "failed to create temporary directory", "0.2.0"},
        {temp.path(), "Exec format error (os error 8)", "Exec format error (os error 8)", "0.2.0"},
        {temp.path(), "No such file or directory (os error 2)",
         "No such file or directory (os error 2)", "0.3.0"},
    };
    for (const Attempt& a : failures) {
        download();
        settings->temp_dir = a.temp_dir;
        fake_installer.fail_with(a.start_failure);
        // Counted after the download, so the comparisons below see only the events of the install
        // and of the next check.
        const auto events = app->events().size();
        auto failed = update_install(*app);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), a.error);
        EXPECT_EQ(update_state(*app).phase, Phase::ready);
        EXPECT_EQ(app->events().size(), events);
        // A failed start must take away the folder and the file it had prepared.
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << a.error;
        // The phase says "ready", but both slots are empty, so neither a download nor an install
        // can begin until a check offers again.
        EXPECT_FALSE(update_download_start(*app));

        serve_package("#!/bin/sh\n" + std::string(990, '#'), "", a.next_offer);
        ASSERT_EQ(check().status, CheckStatus::available);
        EXPECT_EQ(update_state(*app).phase, Phase::available) << a.error;
        EXPECT_EQ(update_state(*app).version, a.next_offer);
        // Exactly one event more: the install sent none, and the check announced its offer.
        ASSERT_EQ(app->events().size(), events + 1);
        EXPECT_THAT(app->events().back().payload, HasSubstr(R"("phase":"available")"));
    }

    // The offer downloads and installs like the first one.
    fake_installer.fail_with(std::nullopt);
    settings->temp_dir = temp.path();
    download();
    ASSERT_TRUE(update_install(*app));
    EXPECT_EQ(app->exit_code(), 0);
    const auto starts = fake_installer.starts();
    // Two staged failures and the final success make three starts; the row with the blocked folder
    // never reached the installer.
    ASSERT_EQ(starts.size(), 3u);
    std::vector<std::filesystem::path> left;
    // The canonical path is walked because a temporary folder may lie behind a link, and the
    // entries are compared with the folder the installer was given.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::canonical(temp.path()))) {
        left.push_back(entry.path());
    }
    const auto& folder = starts.back().working_dir;
    // Just two entries are left from all four installs: the folder of the successful one and a
    // single file directly in it.
    EXPECT_THAT(left,
                ::testing::UnorderedElementsAre(
                    folder, ::testing::Property(&std::filesystem::path::parent_path, folder)));
    // The third failure was followed by an offer of 0.3.0, and this is the version that was
    // installed.
    EXPECT_THAT(folder.filename().string(), HasSubstr("Corvane-0.3.0-updater-"));
}

TEST_F(Updater, AVersionFromTheFeedAddsExactlyOneBoundedLineToTheLog) {
    // Text in the shape of a real log line. Placed after a line break in the version, it would
    // pass for an entry of its own if the break were written out as it is.
    const std::string forged = "2025-01-31T08:09:10.000000Z  INFO corvane::updater: update "
                               "downloaded, ready to install version=6.6.6";
    // A well-formed map, so that the version is what the check fails on.
    const std::string platforms = R"({"linux-x86_64":{"url":"https://h/p","signature":"c2ln"}})";
    // Before a long text where the manifest wants a map of platforms.
    const std::string lead = R"({"version":"1.0.0","platforms":")";
    // The column is that of the closing quote. The lead is 32 characters long and ends with the
    // opening quote, 900000 letters follow, and the closing quote is at 32 + 900001 = 900033. Only
    // 200 of the letters are repeated in the text.
    const std::string wrong_type = "invalid type: string \"" + std::string(200, 'p') +
                                   "\", expected a map at line 1 column " +
                                   std::to_string(lead.size() + 900'001);
    struct Case {
        std::string version;
        std::string error;  // as the check answers it
        std::string logged; // as the log writes it
        // The JSON value placed at the manifest's "platforms" member.
        std::string platforms;
    };
    // Where the two texts differ, the answer keeps the characters as they came and the log escapes
    // them. The long version is cut to 200 characters in both.
    const Case cases[] = {
        {"1.0.0\n" + forged, "invalid pre-release in `1.0.0\n" + forged + "`",
         "invalid pre-release in `1.0.0\\n" + forged + "`", platforms},
        {std::string(300'000, '9'),
         "version `" + std::string(200, '9') + "` is not MAJOR.MINOR.PATCH",
         "version `" + std::string(200, '9') + "` is not MAJOR.MINOR.PATCH", platforms},
        // Separators a viewer breaks lines at, and text that would show in another order.
        {"1.0.0-a\u2028b\u2029c\u202ed\u2066e",
         "invalid pre-release in `1.0.0-a\u2028b\u2029c\u202ed\u2066e`",
         R"(invalid pre-release in `1.0.0-a\u{2028}b\u{2029}c\u{202e}d\u{2066}e`)", platforms},
        // The manifest reader repeats a value of the wrong type: 200 characters of it.
        {"1.0.0", wrong_type, wrong_type, test::quoted(std::string(900'000, 'p'))},
    };
    for (const Case& c : cases) {
        manifest =
            R"({"version":)" + test::quoted(c.version) + R"(,"platforms":)" + c.platforms + "}";
        routes();
        // Cleared for each case, so that the comparison below sees the lines of this check alone.
        testing::clear_logged();
        const UpdateCheckResult failed = check();
        EXPECT_EQ(failed.status, CheckStatus::error);
        EXPECT_EQ(failed.error, c.error);
        // ElementsAre allows no second line, so text from the feed can neither add an entry nor
        // split one.
        EXPECT_THAT(
            testing::logged(),
            ::testing::ElementsAre("WARN corvane::updater: update check failed err=" + c.logged));
    }
    // The expected column was worked out from `lead`, so this makes sure that the last manifest
    // really begins with it.
    EXPECT_EQ(lead, manifest.substr(0, lead.size()));
}

TEST_F(Updater, AVersionOfAnyLengthInstallsAndIsLoggedShort) {
    testing::TempDir temp;
    // Past what the installer's file name could hold, and far past a folder's (minisign's
    // trusted comment holds no more than a kilobyte, so that one is signed with no version).
    for (const std::size_t length : {225, 900'000}) {
        // A new app for each length, since the one before has installed its update and still holds
        // phase "ready".
        set_up_app(fake_installer);
        settings->temp_dir = temp.path();
        const std::string version = "1.0.0-" + std::string(length, 'a');
        // The condition is true for 225, whose version goes into the trusted comment, and false
        // for 900000, which would not fit there.
        serve_package("#!/bin/sh\n" + std::string(990, '#'), "", version, length < 1000);
        testing::clear_logged();
        ASSERT_EQ(check().status, CheckStatus::available) << length;
        // The state keeps the version at its full length; it is shortened only for the log and the
        // folder name.
        EXPECT_EQ(update_state(*app).version, version);
        ASSERT_TRUE(update_download_start(*app));
        ASSERT_TRUE(wait_for_phase(Phase::ready)) << update_state(*app).error.value_or("");
        auto installed = update_install(*app);
        ASSERT_TRUE(installed) << installed.error();

        // Six characters of "1.0.0-" and 194 letters make the 200 that are shown.
        const std::string shown = std::string("1.0.0-") + std::string(194, 'a');
        EXPECT_THAT(
            testing::logged(),
            ::testing::IsSupersetOf({
                "INFO corvane::updater: update available, waiting for user confirm "
                "version=" +
                    shown,
                "INFO corvane::updater: update download confirmed by user version=" + shown,
                "INFO corvane::updater: update downloaded, ready to install version=" + shown,
                "INFO corvane::updater: installing update version=" + shown,
            }));
        for (const std::string& line : testing::logged()) {
            // The longest of the lines above has 74 characters before the version, so with 200 of
            // it the line comes to 274 and stays within the limit.
            EXPECT_LE(line.size(), 300u) << line.substr(0, 300);
        }
        const auto folder = fake_installer.starts().back().working_dir;
        // The lengths are those of "Corvane-", which is 8, the shown version, 200, and
        // "-updater-", which is 9. What follows these 217 characters differs from run to run and
        // is not compared.
        EXPECT_EQ(folder.filename().string().substr(0, 8 + shown.size() + 9),
                  "Corvane-" + shown + "-updater-");
    }
}

TEST_F(Updater, TheInstallerRunsOnItsOwnAndTheProgramEnds) {
    // Replaces the app made in SetUp by one with the real installer. It has to come before the
    // settings are changed, because it builds new ones.
    set_up_app(platform::system_installer());
    const auto marker = server.files() / "installed";
    // The installer passes these after "--update" and "--args", so the marker's path arrives in
    // the script as "$3".
    settings->program_args = {marker.string()};
    // Records its arguments and the permissions of its folder and of the package's copy there.
    serve_package(R"sh(#!/bin/sh
{ printf '%s\n' "$@"; stat -c %a . Corvane-installer*; } > "$3.tmp" && mv "$3.tmp" "$3"
)sh",
                  "");
    ASSERT_EQ(check().status, CheckStatus::available);
    ASSERT_TRUE(update_download_start(*app));
    ASSERT_TRUE(wait_for_phase(Phase::ready));

    // The install ends the program, so it runs in a child process of the test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool installed = update_install(*app).has_value();
        // _exit ends the child without running destructors or exit handlers, so the server and the
        // files that the parent still uses are not torn down by it.
        _exit(installed && app->exit_code() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child has already ended by now, so a marker that appears afterwards shows that the
    // installer does not depend on the program that started it. The script renames a finished file
    // into place, so what is read here is never half written.
    ASSERT_TRUE(testing::wait_for_file(marker, std::chrono::seconds(10)));
    // The three arguments come first, one on each line, then the modes of the folder and of the
    // installer: both are open to their owner alone.
    EXPECT_EQ(testing::read_file(marker), "--update\n--args\n" + marker.string() + "\n700\n700\n");
}

// Installers that find themselves by "$0": self-extracting archives that resolve their own
// path, a script that takes descriptor 3 for itself, and programs whose children read the
// installer again (Python closes every inherited descriptor in its children). Each finds its
// payload, as it does when started by hand from a folder of its own.
TEST_F(Updater, InstallersThatFindThemselvesByTheirNameFindTheirPayload) {
    testing::TempDir temp;
    const auto marker = server.files() / "installed";
    // Each writes what it saw as "$0" and then its payload, the last line of its own file.
    const std::string tail = R"sh(
{ echo "$0"; sed '1,/^__PAYLOAD__$/d' "$SELF"; } > "$3.tmp" && mv "$3.tmp" "$3"
exit 0
__PAYLOAD__
payload from the archive
)sh";
    // The payload is the last line and starts with "#", so Python takes it for a comment and the
    // script stays valid. The readers drop that first character with [1:].
    const std::string python_tail = R"py(
out = sys.argv[3]
with open(out + ".tmp", "w") as f:
    f.write(sys.argv[0] + "\n" + payload)
os.rename(out + ".tmp", out)
#payload from the archive
)py";
    // In the shell shapes sed deletes from the first line to the line that is exactly __PAYLOAD__
    // and prints the rest. The "exit 0" before that line keeps the shell from running the payload
    // as a command.
    const std::pair<std::string, std::string> shapes[] = {
        {"readlink -f", "#!/bin/sh\nSELF=$(readlink -f \"$0\")" + tail},
        {"realpath", "#!/bin/sh\nSELF=$(realpath \"$0\")" + tail},
        {"pwd -P",
         "#!/bin/sh\nSELF=\"$(cd \"$(dirname \"$0\")\" && pwd -P)/$(basename \"$0\")\"" + tail},
        {"descriptor 3", "#!/bin/sh\nexec 3>\"$3.log\"\necho started >&3\nSELF=\"$0\"" + tail},
        {"python child",
         "#!/usr/bin/python3\nimport os, subprocess, sys\n"
         "payload = subprocess.run([\"tail\", \"-n\", \"1\", sys.argv[0]], capture_output=True,"
         " check=True).stdout.decode()[1:]\n" +
             python_tail},
        {"python realpath",
         "#!/usr/bin/python3\nimport os, sys\n"
         "payload = open(os.path.realpath(__file__)).read().splitlines()[-1][1:] + \"\\n\"\n" +
             python_tail},
    };
    for (const auto& [shape, script] : shapes) {
        set_up_app(platform::system_installer());
        settings->temp_dir = temp.path();
        settings->program_args = {marker.string()};
        serve_package(script, "");
        // A marker left by the shape before would end the wait at once and be read as this one's
        // result.
        std::filesystem::remove(marker);
        ASSERT_EQ(check().status, CheckStatus::available) << shape;
        ASSERT_TRUE(update_download_start(*app)) << shape;
        ASSERT_TRUE(wait_for_phase(Phase::ready)) << shape;
        // The install ends the program, so it runs in a child process of the test.
        EXPECT_EQ(testing::exit_code_in_child([&] { return update_install(*app) ? 0 : 1; }), 0)
            << shape;
        ASSERT_TRUE(testing::wait_for_file(marker, std::chrono::seconds(10))) << shape;
        // "$0" is the installer's own file, by its whole path.
        const std::string seen = testing::read_file(marker);
        // The regular expression must match the whole text, so nothing may come before the path or
        // after the payload. The six and the eight characters are the parts of the two names that
        // differ from run to run.
        EXPECT_THAT(seen, ::testing::MatchesRegex(
                              std::filesystem::canonical(temp.path()).string() +
                              "/Corvane-0\\.2\\.0-updater-[A-Za-z0-9]{6}/"
                              "Corvane-installer[A-Za-z0-9]{8}\npayload from the archive\n"))
            << shape;
        std::cout << shape << ": $0 = " << seen.substr(0, seen.find('\n')) << '\n';
    }
}

// Another process renames the installer's folder between its check and the start and puts a
// link in its place, to a folder holding an installer of the same name; or replaces the
// installer in its folder. The install is refused, naming what changed, and nothing starts.
TEST_F(Updater, AnInstallerWhoseFolderOrFileIsReplacedBeforeItStartsIsRefused) {
    set_up_app(platform::system_installer());
    testing::TempDir temp;
    testing::TempDir elsewhere;
    settings->temp_dir = temp.path();
    const auto marker = server.files() / "installed";
    settings->program_args = {marker.string()};
    // The two scripts write different words to the same marker, so a marker would show which of
    // them ran.
    const std::string forged = "#!/bin/sh\necho forged > \"$3\"\n";
    serve_package("#!/bin/sh\necho verified > \"$3\"\n", "");
    // The file is made executable, so that a missing marker means a refusal and not a start that
    // failed for want of permission.
    const auto put_forged = [&](const std::filesystem::path& file) {
        std::ofstream(file, std::ios::trunc) << forged;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    struct Swap {
        std::function<void(const std::filesystem::path& installer)> swap;
        std::string what; // what the error names, given the installer's path
    };
    // Set by the hook during the install and still needed afterwards for the expected error text,
    // so it lives outside the loop.
    std::filesystem::path installer_path;
    const Swap swaps[] = {
        {[&](const std::filesystem::path& file) {
             put_forged(elsewhere / file.filename().string());
             // The folder is moved away first, since the link can take its path only once that is
             // free. The path then leads to another folder with an installer of the same name.
             std::filesystem::rename(file.parent_path(), elsewhere / "moved");
             std::filesystem::create_directory_symlink(elsewhere.path(), file.parent_path());
         },
         "folder"},
        {[&](const std::filesystem::path& file) {
             // The other file is written beside the installer and renamed over it: the path stays
             // the same, but a different file is behind it.
             put_forged(file.parent_path() / "other");
             std::filesystem::rename(file.parent_path() / "other", file);
         },
         "file"},
    };
    for (const Swap& s : swaps) {
        ASSERT_EQ(check().status, CheckStatus::available);
        ASSERT_TRUE(update_download_start(*app));
        ASSERT_TRUE(wait_for_phase(Phase::ready));
        // The clean-up runs between the check and the start.
        settings->before_exit = [&] {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(
                     std::filesystem::canonical(temp.path()))) {
                // The folder's name begins with "Corvane-0.2.0", so this prefix picks out the
                // installer file and not the folder around it.
                if (entry.path().filename().string().starts_with("Corvane-installer")) {
                    installer_path = entry.path();
                }
            }
            // Done after the walk, because the swap changes the very folder that the iterator goes
            // through.
            s.swap(installer_path);
        };
        auto refused = update_install(*app);
        ASSERT_FALSE(refused) << s.what;
        EXPECT_EQ(refused.error(), s.what == "folder"
                                       ? installer_path.parent_path().string() +
                                             ": the installer's folder was replaced"
                                       : installer_path.string() + ": the installer was replaced");
        EXPECT_EQ(app->exit_code(), std::nullopt);
        // No marker means that neither the replaced installer nor the verified one ran.
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_THAT(
            testing::logged(),
            Contains("ERROR corvane::updater: update install failed err=" + refused.error()));
        if (s.what == "folder") {
            // Removes the link itself and not the folder it points to, so that the next round
            // starts without it.
            std::filesystem::remove(installer_path.parent_path());
        }
    }
}

TEST_F(Updater, ACheckThatMeetsADownloadStartingLeavesNoSecondOneToStart) {
    const auto gate = server.files() / "gate";
    // The closed gates keep the download at its start, so the rest of the second check and the
    // second start both meet it running.
    serve_package("#!/bin/sh\n" + std::string(990, '#'),
                  R"("chunks":[400,400,200],"gate":)" + test::quoted(gate.string()));
    ASSERT_EQ(check().status, CheckStatus::available);

    // "Update Now" lands after the check read the state and before it stores its offer: the
    // download takes the first check's handle, and the check's own is left behind.
    bool started = false;
    settings->before_offer = [&] {
        // A check calls the hook each time it gets to that point; the exchange lets the download
        // start just once.
        if (!std::exchange(started, true)) {
            EXPECT_TRUE(update_download_start(*app));
        }
    };
    EXPECT_EQ(check().status, CheckStatus::available);
    // The hook holds references to local variables, so it is taken out as soon as the check it was
    // meant for has ended.
    settings->before_offer = nullptr;
    ASSERT_TRUE(started);
    EXPECT_EQ(update_state(*app).phase, Phase::downloading);
    // The second check's handle must not stay in the slot, or the start below would run a second
    // download next to the first.
    EXPECT_TRUE(app->state<AvailableUpdate>()->empty());

    auto second = update_download_start(*app);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "no available update to download");
    for (int i = 0; i < 3; ++i) {
        server.open_gate(gate, i);
    }
    ASSERT_TRUE(wait_for_phase(Phase::ready));
    const auto requests = server.requests();
    // The requests the server recorded confirm it from the other side: the package was fetched
    // exactly once.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) {
                                return r.find(R"("path": "/package")") != std::string::npos;
                            }),
              1);
}

} // namespace
} // namespace corvane::updater
