/*
 * Checks version parsing and ordering, manifest reading and package choice as plain function
 * calls, then runs whole update checks against a local HTTPS server. In the second half, a test
 * first sets the server's routes or edits the settings and then calls the fixture's `check()`,
 * which builds a new `Feed` each time, so the latest routes and settings apply. The settings
 * describe a running version of 0.1.0, and the offered versions are chosen around it. Error texts
 * are compared word for word where the updater composes them, and only in part where they come
 * from elsewhere.
 */
#include "update/feed.hpp"

#include "testing/updater_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using test::quoted;

// The list holds the pairs that a plain text comparison gets wrong: 0.2.0 before 0.10.0, and
// beta.2 before beta.11, since numeric identifiers compare as numbers. A numeric identifier ranks
// below a word (alpha.1 before alpha.beta), and a shorter list below a longer one with the same
// start. The last entry has the largest 64-bit major number.
TEST(Version, PrecedenceFollowsSemanticVersioning) {
    // Each is lower than the next.
    const std::vector<std::string> ascending = {"0.0.9",         "0.1.0-alpha",
                                                "0.1.0-alpha.1", "0.1.0-alpha.beta",
                                                "0.1.0-beta",    "0.1.0-beta.2",
                                                "0.1.0-beta.11", "0.1.0-rc.1",
                                                "0.1.0",         "0.1.1",
                                                "0.2.0",         "0.10.0",
                                                "1.0.0",         "18446744073709551615.0.0"};
    // Comparing neighbours is enough because the order is transitive. Both directions are asked,
    // so a comparison that gave the same answer whichever way round would fail.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_EQ(precedence(*a, *b), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(precedence(*b, *a), std::strong_ordering::greater) << ascending[i];
    }
    // The build part is no part of the order, but is of equality.
    auto plain = parse_version("0.1.0");
    auto built = parse_version("0.1.0+2.sha-9f");
    ASSERT_TRUE(plain && built);
    EXPECT_EQ(precedence(*plain, *built), std::strong_ordering::equal);
    // The defaulted `==` compares `build` too, so two versions can rank equal and still differ.
    // Code that asks whether a version is newer must use `precedence`.
    EXPECT_NE(*plain, *built);
    EXPECT_EQ(built->build, (std::vector<std::string>{"2", "sha-9f"}));
}

TEST(Version, RefusesMalformedTexts) {
    // The last text is well formed but exceeds 18446744073709551615, so overflow is an error and
    // does not wrap. "v1.0.0" is refused because the parser does not strip the letter itself; that
    // is the job of `strip_v`.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+",
                            "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "a.b.c", " 1.0.0", "v1.0.0",
                            "1.0.0 ", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
    // A lone "0" is a valid numeric identifier, unlike "01" above, and the hyphen in "a-b" belongs
    // to the identifier, since only dots separate.
    EXPECT_TRUE(parse_version("1.0.0-0.a-b.0"));
    EXPECT_TRUE(parse_version("1.0.0+001")); // leading zeros are fine in build identifiers
    EXPECT_EQ(strip_v("vv1.2.3"), "1.2.3");
}

TEST(Manifest, ReadsTheFieldsAndRefusesIncompleteOnes) {
    auto m = parse_manifest(
        R"({"version":"v0.2.0","notes":"n","pub_date":"2025-01-02T03:04:05Z","url":"https://x/p","signature":"s"})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "0.2.0");
    EXPECT_EQ(m->notes, "n");
    EXPECT_EQ(m->pub_date, "2025-01-02T03:04:05Z");

    // The columns count from one: 37 is the closing brace, where the object ends without a
    // version, and 12 is the digit 2. The last body also lacks `url` and `signature`, yet the
    // version's error is expected, so the version is judged before the package fields.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"version":"0.2.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.2.0","url":"https://x/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"url":"https://x/p","signature":"s"})", "missing field `version` at line 1 column 37"},
        {R"({"version":2})", "invalid type: integer `2`, expected a string at line 1 column 12"},
        {R"({"version":"two"})", "version `two` is not MAJOR.MINOR.PATCH"},
    };
    for (const auto& [body, text] : refused) {
        auto r = parse_manifest(body);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), text);
    }
}

TEST(Manifest, PicksTopLevelThenThePlatformKeysInOrder) {
    const std::vector<std::string> keys = {"linux-x86_64-installer", "linux-x86_64"};
    const auto pick = [&](const char* body) {
        auto m = parse_manifest(body);
        EXPECT_TRUE(m) << body;
        return select_package(*m, keys);
    };
    // Both places hold a complete package here, so this shows that the top level wins and the
    // platform entry is not consulted.
    auto top = pick(R"({"version":"0.2.0","url":"https://t","signature":"ts",
                        "platforms":{"linux-x86_64":{"url":"https://p","signature":"ps"}}})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->url, "https://t");

    // The first key lacks a signature, so the second is taken.
    auto fallback = pick(R"({"version":"0.2.0","platforms":{
        "linux-x86_64-installer":{"url":"https://a"},
        "linux-x86_64":{"url":"https://b","signature":"bs"}}})");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->url, "https://b");
    EXPECT_EQ(fallback->signature, "bs");

    // The manifest itself parses, since `platforms` is present; the failure comes from the
    // selection, whose text lists the keys that were tried, in order.
    auto none = pick(R"({"version":"0.0.1","platforms":{
        "windows-x86_64":{"url":"https://w","signature":"ws"}}})");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "None of the fallback platforms `[\"linux-x86_64-installer\", "
                            "\"linux-x86_64\"]` were found in the response `platforms` object");
}

// The test framework creates a new fixture for each test, so a test may change `settings` or the
// routes without affecting another.
class FeedCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // Serves `body` as the manifest.
    void serve_manifest(const std::string& body) {
        // The routes are JSON themselves, so the manifest has to be embedded as a quoted string
        // and not as a nested object.
        server.set_routes(R"({"/updates/corvane/latest.json":{"body":)" + quoted(body) + "}}");
    }

    // Without an argument the fixture's settings are used. Errors from building the feed and from
    // asking it come back the same way, so a test can expect either.
    Result<std::optional<Update>, std::string> check(const std::shared_ptr<Settings>& s = nullptr) {
        auto feed = Feed::make(s ? s : settings);
        if (!feed) {
            return fail(feed.error());
        }
        return feed->check();
    }

    testing::FeedServer server;
    // Must stay declared after `server`: members are initialised in declaration order, and this
    // one reads the server.
    std::shared_ptr<Settings> settings = test::settings_for(server, "unused");
};

TEST_F(FeedCheck, ComparesTheOfferedVersionWithTheRunningOne) {
    const auto body = [](const std::string& version) {
        return test::manifest(version, "https://127.0.0.1/p", "sig");
    };
    struct Case {
        std::string manifest;
        std::optional<std::string> offered; // nothing: up to date
    };
    // Only a strictly greater version is offered. 0.1.0-rc.1 ranks below the running release and
    // 0.1.0+7 ranks equal to it, so neither counts, while 1.0.0-beta is offered although it is a
    // pre-release. The offered text has lost its "v" letters.
    const Case cases[] = {
        {body("0.1.0"), std::nullopt},
        {body("0.0.9"), std::nullopt},
        {body("0.1.0-rc.1"), std::nullopt},
        {body("0.1.0+7"), std::nullopt},
        {body("0.1.1"), "0.1.1"},
        {body("v0.2.0"), "0.2.0"},
        {body("vv1.0.0-beta"), "1.0.0-beta"},
    };
    for (const Case& c : cases) {
        serve_manifest(c.manifest);
        auto r = check();
        ASSERT_TRUE(r) << c.manifest << ": " << r.error();
        // Must be fatal, because the lines below dereference the inner optional when an offer is
        // expected.
        ASSERT_EQ(r->has_value(), c.offered.has_value()) << c.manifest;
        if (c.offered) {
            EXPECT_EQ((*r)->version, *c.offered);
            EXPECT_EQ((*r)->notes, "Fixes");
            EXPECT_EQ((*r)->url, "https://127.0.0.1/p");
            EXPECT_EQ((*r)->signature, "sig");
            // Compares pointers: the offer shares the very settings object the check was made
            // with, not an equal copy.
            EXPECT_EQ((*r)->settings, settings);
        }
    }
}

TEST_F(FeedCheck, AsksWithJsonAcceptAndTheUpdatersAgent) {
    serve_manifest(test::manifest("0.2.0", "https://127.0.0.1/p", "sig"));
    ASSERT_TRUE(check());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], ::testing::HasSubstr(R"("Accept": "application/json")"));
    EXPECT_THAT(requests[0], ::testing::HasSubstr(R"("User-Agent": "corvane-updater/0.1.0")"));
}

TEST_F(FeedCheck, TopLevelPackageWithoutNotes) {
    serve_manifest(R"({"version":"0.3.0","url":"https://h/p","signature":"s"})");
    auto r = check();
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->url, "https://h/p");
    EXPECT_EQ((*r)->notes, std::nullopt);
}

TEST_F(FeedCheck, NoContentMeansUpToDate) {
    server.set_routes(R"({"/updates/corvane/latest.json":{"status":204}})");
    auto r = check();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
}

// The package is selected before the versions are compared, so 0.0.1 is not reported as up to date
// when the manifest has no package for this platform.
TEST_F(FeedCheck, MissingPlatformFailsEvenForAnOlderVersion) {
    serve_manifest(
        R"({"version":"0.0.1","platforms":{"windows-x86_64":{"url":"https://w","signature":"s"}}})");
    auto r = check();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ::testing::StartsWith("None of the fallback platforms"));
}

TEST_F(FeedCheck, FailuresCarryTheirTexts) {
    server.set_routes(R"({"/updates/corvane/latest.json":{"status":404}})");
    EXPECT_EQ(check().error(), "Could not fetch a valid release JSON from the remote");

    serve_manifest("{not json");
    EXPECT_THAT(check().error(), ::testing::HasSubstr("at line 1 column"));

    auto plain = test::settings_for(server, "unused");
    // The address is refused for its scheme, so nothing needs to listen on that port.
    plain->endpoints = {"http://127.0.0.1:1/updates/corvane/latest.json"};
    EXPECT_EQ(check(plain).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");

    plain->endpoints.clear();
    EXPECT_EQ(check(plain).error(), "Updater does not have any endpoints set.");

    // The system's trust store does not know the test CA.
    serve_manifest(test::manifest("0.2.0", "https://127.0.0.1/p", "sig"));
    auto untrusted = test::settings_for(server, "unused");
    // The route serves a valid, newer manifest, so the missing CA file is what makes this check
    // fail. The wording comes from the TLS side, hence only a non-empty text is required.
    untrusted->ca_file.reset();
    auto r = check(untrusted);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST_F(FeedCheck, EndpointsAreAskedInOrder) {
    // "[]" is valid JSON of the wrong type, so /bad fails in the manifest reader, while /missing
    // fails by its status alone.
    server.set_routes(R"({"/bad":{"body":"[]"},"/missing":{"status":500},"/good":{"body":)" +
                      quoted(test::manifest("0.2.0", "https://h/p", "s")) + "}}");
    // A failing endpoint is passed over for a later good one.
    settings->endpoints = {server.url("/bad"), server.url("/missing"), server.url("/good")};
    auto found = check();
    ASSERT_TRUE(found && found->has_value());

    // Without a good one, the last remembered error counts; a bad status is not remembered.
    settings->endpoints = {server.url("/bad"), server.url("/missing")};
    auto failed = check();
    ASSERT_FALSE(failed);
    // The text belongs to /bad, although /missing was asked after it.
    EXPECT_THAT(failed.error(), ::testing::HasSubstr("expected struct Manifest"));
}

} // namespace
} // namespace corvane::updater
