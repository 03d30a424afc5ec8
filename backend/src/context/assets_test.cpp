/*
 * Checks path resolution on a small handmade table, decoding on literal byte strings, and the
 * table built into the binary against the page directory on disk. The first two need no built
 * page; the last skips itself when there is none, after checking that the table is then empty.
 */
#include "context/assets.hpp"

#include "shell/asset_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::context {
namespace {

// Marker bytes stand in for compressed files: resolution never looks inside them.
const EmbeddedAsset fixture[] = {
    {"/assets/main-AbC123xy.js", "text/javascript; charset=utf-8", "main-js"},
    {"/assets/tokens-Q1w2E3r4.css", "text/css; charset=utf-8", "tokens-css"},
    {"/docs/index.html", "text/html; charset=utf-8", "docs-index"},
    {"/index.html", "text/html; charset=utf-8", "index"},
    {"/tray-menu.html", "text/html; charset=utf-8", "tray"},
    {"/\xC3\xA9t\xC3\xA9.html", "text/html; charset=utf-8", "ete"},
};

TEST(Assets, ResolvesRequestPathsWithTheFallbacks) {
    // The fixture must stay in byte order, since lookup is a binary search; the key starting with
    // 0xC3 therefore comes after the ASCII ones.
    const AssetTable table(fixture);
    const struct {
        const char* path;
        const char* found;
    } cases[] = {
        {"/", "index"},
        {"", "index"},
        {"/index.html", "index"},
        {"/index.html/", "index"},
        {"/tray-menu", "tray"},
        {"/tray-menu/", "tray"},
        {"/tray-menu.html", "tray"},
        {"/docs", "docs-index"},
        {"/some/route", "index"},
        {"/Index.html", "index"}, // keys are case-sensitive: found only by the fallback
        {"/TRAY-MENU.html", "index"},
        {"/assets/main-AbC123xy.js", "main-js"},
        {"%2Fassets%2Fmain-AbC123xy.js", "main-js"},
        {"/assets/tokens-Q1w2E3r4%2ecss", "tokens-css"},
        {"/%C3%A9t%C3%A9", "ete"},
        {"/%ZZ", "index"},
        {"//index.html", "index"},
    };
    // "/%ZZ" keeps its text because the escape is malformed, and "//index.html" loses only one
    // slash; neither matches a key, so both end at the fallback.
    for (const auto& c : cases) {
        auto asset = table.resolve(c.path);
        // Stops the test before an empty optional would be dereferenced below.
        ASSERT_TRUE(asset.has_value()) << c.path;
        EXPECT_EQ(asset->brotli, c.found) << c.path;
    }
    EXPECT_EQ(table.resolve("/assets/main-AbC123xy.js")->mime, "text/javascript; charset=utf-8");
    // With no entries even the last fallback misses, the one case that gives an empty result.
    EXPECT_FALSE(AssetTable({}).resolve("/").has_value());
}

TEST(Assets, DecodesPercentEscapesReplacingInvalidUtf8) {
    EXPECT_EQ(percent_decode("a%20b%2F%7e"), "a b/~");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%E4%B8%AD"), "\xE4\xB8\xAD");
    // 0xFF can never start a sequence and 0xC3 lacks its continuation byte, so each becomes one
    // U+FFFD.
    EXPECT_EQ(percent_decode("%FF%C3"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Three replacements, not one: the decoder rejects 0xED and moves on by one byte, then rejects
    // 0xA0 and 0x80 in turn.
    EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    // The only slash is removed as the trailing one, leaving an empty path that becomes the
    // default page.
    EXPECT_EQ(normalize_request_path("/"), "index.html");
    EXPECT_EQ(normalize_request_path("/a/b/"), "a/b");
}

// The table the build embedded holds exactly the built page, byte for byte.
TEST(Assets, EmbeddedTableIsTheBuiltPage) {
    const std::filesystem::path dist = CORVANE_DIST_DIR;
    const AssetTable table(embedded_assets());
    std::error_code ec;
    // The error_code overload makes a missing directory read as false instead of throwing.
    if (!CORVANE_EMBED_FRONTEND || !std::filesystem::is_directory(dist, ec)) {
        EXPECT_TRUE(table.empty());
        GTEST_SKIP() << "the page was not built";
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        // generic_string joins the parts with "/" on every platform, matching the form of the
        // keys.
        const std::string key =
            "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        const EmbeddedAsset* asset = table.find(key);
        // Must be fatal, as the pointer is dereferenced next.
        ASSERT_NE(asset, nullptr) << key;
        auto body = shell::brotli_decompress(asset->brotli);
        ASSERT_TRUE(body.has_value()) << key;
        EXPECT_EQ(*body, testing::read_file(entry.path())) << key;
        if (key.ends_with(".html")) {
            EXPECT_EQ(asset->mime, "text/html; charset=utf-8");
        } else if (key.ends_with(".js")) {
            EXPECT_EQ(asset->mime, "text/javascript; charset=utf-8");
        } else if (key.ends_with(".css")) {
            EXPECT_EQ(asset->mime, "text/css; charset=utf-8");
        }
    }
    // The loop proves that each file on disk has an entry; equal counts then rule out entries
    // without a file.
    EXPECT_EQ(table.entries().size(), files);
    // Checked by name because the loop would also pass for a directory that lacks these two pages.
    EXPECT_NE(table.find("/index.html"), nullptr);
    EXPECT_NE(table.find("/tray-menu.html"), nullptr);
}

} // namespace
} // namespace corvane::context
