/*
 * Checks the parsers of the build settings on texts of their own, and then the context and shell
 * configuration made from the real build values. The parser tests cover the accepted forms as well
 * as the ways to be refused, in some cases with the exact message. The context test follows the
 * values from build_context through shell_config, so a change of identity, window size or
 * permission rule has to be made here as well.
 */
#include "context/app_context.hpp"

#include "context/build_settings.hpp"

#include <gtest/gtest.h>

namespace corvane::context {
namespace {

TEST(AppContext, AFeedUnderInvalidIsAPlaceholderAndAnyOtherIsAsked) {
    const std::string tail = "/updates/corvane/latest.json";
    // Puts the folder between host and ending, to show that only the end of the path is fixed.
    const auto feed_at = [&tail](const std::string& authority, std::string_view folder) {
        std::string url = "https://";
        url.append(authority).append(folder).append(tail);
        return url;
    };
    // Covers capitals with a port, a trailing dot, the bare name and user information before the
    // host. Each must give success with an empty list, not an error.
    for (const std::string host :
         {"updates.invalid", "UPDATES.Invalid:8443", "feed.invalid.", "invalid", "u@x.invalid"}) {
        auto none = update_endpoints(feed_at(host, ""));
        ASSERT_TRUE(none.has_value()) << host;
        EXPECT_EQ(*none, std::vector<std::string>{}) << host;
    }
    // Names that contain "invalid" without ending in it as a label of their own, and a bracketed
    // address with a port: all are kept as feeds.
    for (const std::string host : {"updates.example.com", "invalid.example.com", "myinvalid",
                                   "x.invalid.example:443", "[::1]:8443"}) {
        const std::string url = feed_at(host, "/a");
        // value_or turns an unexpected error into an empty list, which then fails the comparison.
        EXPECT_EQ(update_endpoints(url).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{url})
            << host;
    }
    // The first has the wrong scheme, the second lacks the full ending; the message is the same
    // for both.
    for (const std::string& url : std::vector<std::string>{
             "http://updates.example.com" + tail, "https://updates.example.com/latest.json", ""}) {
        EXPECT_EQ(update_endpoints(url).error(),
                  "update endpoint must be an https address ending in " + tail)
            << url;
    }
}

TEST(AppContext, CarriesTheBuildsIdentityWindowAndSettings) {
    auto built = build_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    const AppContext& c = *built;
    EXPECT_EQ(c.identity.product_name, "Corvane");
    EXPECT_EQ(c.identity.identifier, "com.corvane.app");
    EXPECT_EQ(c.identity.version, "0.1.0");
    EXPECT_EQ(c.version.major, 0u);
    EXPECT_EQ(c.version.minor, 1u);
    EXPECT_EQ(c.version.patch, 0u);

    ASSERT_EQ(c.windows.size(), 1u);
    const shell::WindowConfig& main = c.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Corvane");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(960, 640));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(640, 420));
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.resizable && main.visible);

    EXPECT_EQ(c.shell_operation_windows, std::vector<std::string>{"main"});
    // The default build's placeholder feed leaves the updater without one.
    EXPECT_EQ(c.plugins.updater.endpoints, update_endpoints(build::update_endpoint).value());
    EXPECT_TRUE(parse_minisign_pubkey(c.plugins.updater.pubkey).has_value());
    // 32 x 32 pixels of four bytes, 4096 in all: the one size for which shell_config passes the
    // icon on.
    EXPECT_EQ(c.window_icon.size(), 32u * 32u * 4u);

    const shell::ShellConfig shell = shell_config(c);
    EXPECT_EQ(shell.identifier, "com.corvane.app");
    EXPECT_EQ(shell.windows.size(), 1u);
    EXPECT_EQ(shell.shell_operation_windows, std::vector<std::string>{"main"});
    EXPECT_EQ(shell.icon.width, 32);
    EXPECT_NE(shell.content_security_policy.find("script-src 'self'"), std::string::npos);
    // Holds for a build with page files and for one without: the root path resolves exactly when
    // the table has entries.
    EXPECT_EQ(shell.assets("/").has_value(), !c.assets.empty());
}

TEST(AppContext, ParsesSemanticVersions) {
    auto v = parse_semver("1.20.3-rc.1+build.5");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "build.5");
    // Among them are too few and too many numbers, a leading zero, empty parts after "-" and "+",
    // and an empty identifier between two dots. The trailing space fails because the patch number
    // must be digits to its end.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.3-", "1.2.3+",
                            "1.2.3-a..b", "-1.2.3", "1.2.3 "}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

TEST(AppContext, DecodesMinisignPublicKeys) {
    // The key file of a throw-away key pair, as `minisign -G` writes it, Base64-encoded whole.
    const std::string file =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzFERUQ2QzJCMjdFODNCQgpSV1M3ZzM2eXd0Ym"
        "VNWnRIYnhMY2ZJMDhrRG1lbTZXcFkzUG1QODFRWXJOcm1uNXRzQ01Hc09nZQo=";
    ASSERT_EQ(file.size(), 152u);
    auto key = parse_minisign_pubkey(file);
    ASSERT_TRUE(key.has_value()) << key.error();
    // The key id is written in the comment as hex of its little-endian bytes.
    EXPECT_EQ(key->key_id[0], 0xBB);
    EXPECT_EQ(key->key_id[7], 0x31);
    // The key line alone, without the comment line and the outer Base64, must give the same key.
    auto line = parse_minisign_pubkey("RWS7g36ywtbeMZtHbxLcfI08kDmem6WpY3PmP81QYrNrmn5tsCMGsOge");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->public_key, key->public_key);

    EXPECT_FALSE(parse_minisign_pubkey("not base64!").has_value());
    // The length is still a multiple of four, so the outer layer decodes, but the key line inside
    // has lost its last character: 55 are left, which is no valid Base64 length.
    EXPECT_FALSE(parse_minisign_pubkey(file.substr(0, 148)).has_value());
    // Four characters short: 52 characters decode without error to 39 bytes, and the size check
    // refuses them.
    EXPECT_FALSE(
        parse_minisign_pubkey("RWS7g36ywtbeMZtHbxLcfI08kDmem6WpY3PmP81QYrNrmn5tsCMG").has_value());
    // Valid Base64 for the three bytes "ABC", so the error must be about the kind of key and not
    // the encoding.
    EXPECT_EQ(parse_minisign_pubkey("QUJD").error(),
              "update public key is not an Ed25519 minisign key");
}

} // namespace
} // namespace corvane::context
