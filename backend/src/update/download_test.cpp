/*
 * Runs download against a local server whose routes can split, cut, stall or pace the body. SetUp
 * writes and signs a package, serve chooses how it is sent, and run performs one download while
 * recording its callbacks. Tests then compare the result with those records to see how far the
 * download got: finished stays 0 when the transfer fails and becomes 1 before a signature failure.
 */
#include "update/download.hpp"

#include "testing/updater_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

class Download : public ::testing::Test {
protected:
    // The script line is 10 bytes, so the package is 1000 bytes long, a total the tests below rely
    // on. The signed version text must agree with the version in run, or verification would fail.
    void SetUp() override {
        ASSERT_TRUE(server.ok() && keys.ok());
        package = "#!/bin/sh\n" + std::string(990, '#');
        server.files().write("package", package);
        signature = keys.sign(server.files() / "package", "version:0.2.0");
        ASSERT_FALSE(signature.empty());
    }

    // Serves the package at /package with the given route options (a JSON members text).
    void serve(const std::string& options) {
        // Options are appended after a comma, so an empty text still leaves valid JSON. Each call
        // sets the routes anew, which lets one test serve the package in several ways.
        server.set_routes(R"({"/package":{"body_file":)" +
                          test::quoted((server.files() / "package").string()) +
                          (options.empty() ? "" : "," + options) + "}}");
    }

    // What one download returned and which callbacks it made, with the chunks in order of arrival.
    struct Outcome {
        Result<std::vector<std::uint8_t>, std::string> bytes;
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
        int finished = 0;
    };

    // The hook runs inside the chunk callback, after the chunk is recorded, so a test can act
    // while the transfer is still going on.
    Outcome run(const std::function<void()>& after_chunk = {}) {
        Outcome out;
        const Update update{"0.2.0",   std::nullopt, std::nullopt, server.url("/package"),
                            signature, settings};
        out.bytes = download(
            update,
            [&](std::uint64_t n, std::optional<std::uint64_t> total) {
                out.chunks.emplace_back(n, total);
                if (after_chunk) {
                    after_chunk();
                }
            },
            [&] { ++out.finished; });
        return out;
    }

    // The order of these members matters: the keys are written among the server's files, and the
    // settings need both the server and the public key.
    testing::FeedServer server;
    test::Keys keys{server.files(), "release"};
    std::shared_ptr<Settings> settings = test::settings_for(server, keys.pubkey());
    std::string package;
    std::string signature;
};

TEST_F(Download, ReportsEachChunkWithTheAnnouncedTotal) {
    auto gate = server.files() / "gate";
    serve(R"("chunks":[400,400,200],"gate":)" + test::quoted(gate.string()));
    // Each chunk goes out only once the one before it has arrived, so none run together.
    int sent = 0;
    // Opens the gate for the first chunk before the download starts; without it the run would wait
    // for a chunk that is never sent. Each arrival then releases the next.
    server.open_gate(gate, sent++);
    Outcome out = run([&] { server.open_gate(gate, sent++); });
    ASSERT_TRUE(out.bytes) << out.bytes.error();
    EXPECT_EQ(std::string(out.bytes->begin(), out.bytes->end()), package);
    // The total stays at 1000 for each chunk, and the lengths 400, 400 and 200 add up to it.
    EXPECT_THAT(out.chunks, ElementsAre(Pair(400, 1000), Pair(400, 1000), Pair(200, 1000)));
    EXPECT_EQ(out.finished, 1);
}

TEST_F(Download, WithoutContentLengthTheTotalIsUnknown) {
    serve(R"("length":"none")");
    Outcome out = run();
    ASSERT_TRUE(out.bytes) << out.bytes.error();
    ASSERT_FALSE(out.chunks.empty());
    for (const auto& chunk : out.chunks) {
        EXPECT_EQ(chunk.second, std::nullopt);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], HasSubstr(R"("Accept": "application/octet-stream")"));
}

TEST_F(Download, FailuresNeverReachTheSignatureCheck) {
    // With no routes the server answers 404. The chunk callback is not called for that answer.
    server.set_routes("{}");
    Outcome missing = run();
    ASSERT_FALSE(missing.bytes);
    EXPECT_EQ(missing.bytes.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(missing.finished, 0);
    EXPECT_TRUE(missing.chunks.empty());

    // Half of the 1000 bytes arrive, so the client still expects 500 when the connection ends.
    serve(R"("cut_after":500)");
    Outcome cut = run();
    ASSERT_FALSE(cut.bytes);
    EXPECT_THAT(cut.bytes.error(), HasSubstr("500 bytes remaining"));
    EXPECT_EQ(cut.finished, 0);

    serve(R"("stall_after":100)");
    Outcome stalled = run();
    ASSERT_FALSE(stalled.bytes);
    EXPECT_THAT(stalled.bytes.error(), HasSubstr("too slow"));

    // The settings object is shared with the Update that run builds, so this takes effect in the
    // next run. The limit is one byte below the package size.
    settings->download_limits.max_bytes = 999;
    serve("");
    Outcome big = run();
    ASSERT_FALSE(big.bytes);
    EXPECT_EQ(big.bytes.error(), "the response is larger than the limit of 999 bytes");
}

// A server that sends its package in bursts: more than a KiB a second on average over the few
// seconds the client library's own check looks at, yet nothing at all for longer than the
// window (shortened here from 60 s to 1 s) between two bursts. It fails at the second burst.
TEST_F(Download, ATricklingServerFailsOnceAWindowHeldTooFewBytes) {
    package = "#!/bin/sh\n" + std::string(17'990, '#');
    // The script line and filler make 18000 bytes, exactly three bursts of 6000.
    server.files().write("package", package);
    signature = keys.sign(server.files() / "package", "version:0.2.0");
    // A pause of 1.5 s is longer than the 1 s window, so one window passes with nothing received.
    serve(R"("chunks":[6000,6000,6000],"pause":1.5)");
    Outcome out = run();
    ASSERT_FALSE(out.bytes);
    EXPECT_EQ(out.bytes.error(),
              "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds");
    // Lengths are summed because a burst may reach the callback in several pieces. The total of
    // 6000 shows that the second burst was not passed on.
    std::uint64_t received = 0;
    for (const auto& chunk : out.chunks) {
        received += chunk.first;
    }
    EXPECT_EQ(received, 6000u);
    EXPECT_EQ(out.finished, 0);

    // The same bursts close enough together pass.
    serve(R"("chunks":[6000,6000,6000],"pause":0.2)");
    // Pauses of 0.2 s leave no empty window, so the whole package arrives and verifies.
    Outcome quick = run();
    ASSERT_TRUE(quick.bytes) << quick.bytes.error();
    EXPECT_EQ(quick.bytes->size(), package.size());
}

TEST_F(Download, ABadSignatureFailsAfterTheBody) {
    // Only the served file changes; the signature still belongs to the bytes from SetUp. The body
    // arrives in full, so finish is reported before the check fails.
    server.files().write("package", package + "tampered");
    serve("");
    Outcome out = run();
    ASSERT_FALSE(out.bytes);
    EXPECT_EQ(out.bytes.error(), "The signature verification failed");
    EXPECT_EQ(out.finished, 1);
}

} // namespace
} // namespace corvane::updater
