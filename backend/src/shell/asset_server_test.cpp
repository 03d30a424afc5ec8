/*
 * Requests pages from serve_asset through a TestPages resolver: one stored page, one absent path,
 * and the stored page again after its bytes were damaged.
 */
#include "shell/asset_server.hpp"

#include "testing/test_assets.hpp"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

TEST(AssetServer, AnswersFilesMissingPagesAndDamagedFiles) {
    testing::TestPages pages;
    const std::string script(100000, 'x');
    pages.add("/assets/app.js", "text/javascript; charset=utf-8", script);
    ShellConfig config;
    // Taken once: the steps below alter pages.files and expect this same resolver to hand out the
    // altered bytes.
    config.assets = pages.resolver();

    AssetResponse ok = serve_asset(config, "/assets/app.js");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(ok.body, script);

    AssetResponse missing = serve_asset(config, "/index.html");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("carries no page"), std::string::npos);

    pages.files["/assets/app.js"].second.resize(10); // truncated stream
    AssetResponse damaged = serve_asset(config, "/assets/app.js");
    EXPECT_EQ(damaged.status, 500);
    EXPECT_EQ(damaged.body, "damaged page file: compressed stream is truncated");
    // Bytes that never formed a compressed stream give the same status as a cut one.
    pages.files["/assets/app.js"].second = "not brotli at all";
    EXPECT_EQ(serve_asset(config, "/assets/app.js").status, 500);
}

} // namespace
} // namespace corvane::shell
