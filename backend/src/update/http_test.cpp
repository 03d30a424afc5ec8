/*
 * Checks the client's two text helpers directly, then runs real transfers against a local HTTPS
 * server whose routes describe how each answer behaves: its status, redirect, announced length,
 * chunking, stall or early cut. A test sets the routes, takes a request with generous limits from
 * the fixture and tightens the one limit it is about.
 */
#include "update/http.hpp"

#include "testing/feed_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater::http {
namespace {

using ::testing::HasSubstr;

TEST(ContentLength, ReadsOnlyWholeUnsignedNumbers) {
    // The largest 64-bit value is accepted and one more counts as absent, not as a wrapped number.
    // "1.5" and "12a" show that a valid start is not enough.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"1000", 1000},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_content_length(text), value) << text;
    }
}

TEST(StatusText, NamesTheReason) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // A code without a known phrase gives the bare number, with no trailing space.
    EXPECT_EQ(status_text(299), "299");
}

class HttpGet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // The test server's certificate is trusted only through this CA file. The time limits keep a
    // faulty transfer from hanging the test run.
    [[nodiscard]] Request request(const std::string& path) const {
        Request r;
        r.url = server.url(path);
        r.ca_file = testing::FeedServer::ca_file();
        r.limits.connect = std::chrono::seconds(5);
        r.limits.total = std::chrono::seconds(10);
        return r;
    }

    testing::FeedServer server;
};

TEST_F(HttpGet, HandsOverTheBodyOfSuccessOnly) {
    server.set_routes(
        R"({"/ok":{"body":"hello","length":"none"},"/gone":{"status":410,"body":"x"}})");
    auto ok = get_text(request("/ok"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->head.status, 200);
    EXPECT_EQ(ok->head.content_length, std::nullopt);
    EXPECT_EQ(ok->body, "hello");

    auto gone = get_text(request("/gone"));
    // A 410 is still a completed exchange, so the result holds a value; callers must look at the
    // status themselves. The "x" that was sent is dropped.
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->head.status, 410);
    EXPECT_EQ(gone->body, "");
}

TEST_F(HttpGet, FollowsHttpsRedirectsOnly) {
    server.set_routes(R"({"/moved":{"status":302,"location":"/ok"},"/ok":{"body":"there"},
        "/plain":{"status":302,"location":"http://127.0.0.1:1/ok"}})");
    auto moved = get_text(request("/moved"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->body, "there");

    // The first hop is https and succeeds; the redirect's target is what gets refused.
    auto plain = get_text(request("/plain"));
    ASSERT_FALSE(plain);
    EXPECT_THAT(plain.error(), HasSubstr("http"));

    auto direct = request("/ok");
    direct.url = "http://127.0.0.1:1/ok";
    EXPECT_FALSE(get_text(direct));
}

TEST_F(HttpGet, LimitsEndTheRequest) {
    server.set_routes(R"({"/big":{"body":"0123456789"},
        "/big-unannounced":{"body":"0123456789","length":"none","chunks":[4,4,2]},
        "/stall":{"body":"0123456789","stall_after":2},
        "/cut":{"body":"0123456789","cut_after":4}})");
    auto capped = request("/big");
    // One byte less than the body. /big announces 10 bytes and is stopped on that number before
    // any body is taken; /big-unannounced is stopped once the running count passes 9.
    capped.limits.max_bytes = 9;
    auto big = get_text(capped);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "the response is larger than the limit of 9 bytes");

    capped.url = server.url("/big-unannounced");
    EXPECT_EQ(get_text(capped).error(), "the response is larger than the limit of 9 bytes");

    // After two bytes no further chunk arrives, so the client library's own low-speed check has to
    // end this one; the sliding window is only evaluated on arrival.
    auto slow = request("/stall");
    slow.limits.low_speed_bytes = 1024;
    slow.limits.low_speed_time = std::chrono::seconds(1);
    auto stalled = get_text(slow);
    ASSERT_FALSE(stalled);
    EXPECT_THAT(stalled.error(), HasSubstr("too slow"));

    auto bounded = request("/stall");
    bounded.limits.total = std::chrono::milliseconds(500);
    EXPECT_THAT(get_text(bounded).error(), HasSubstr("timed out"));

    auto cut = get_text(request("/cut"));
    ASSERT_FALSE(cut);
    // Ten bytes were announced and four sent, leaving six. A cut-off body fails the request even
    // though a good status had arrived.
    EXPECT_THAT(cut.error(), HasSubstr("6 bytes remaining"));
}

} // namespace
} // namespace corvane::updater::http
