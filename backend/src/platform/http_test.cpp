/*
 * Checks the HTTP client against a test server and its method token check against fixed strings.
 * The first test repeats one request while changing only where the trusted certificates come from;
 * the second needs no server.
 */
#include "platform/http.hpp"

#include "testing/feed_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::platform::http {
namespace {

// Without a CA file of its own the client trusts the system store, which only the standard
// SSL_CERT_FILE replaces; a test CA reaches the product no other way.
TEST(HttpClient, VerifiesAgainstTheSystemStoreUnlessGivenACaFile) {
    testing::FeedServer server;
    ASSERT_TRUE(server.ok());
    server.set_routes(R"({"/x":{"body":"hi"}})");
    Request request;
    request.url = server.url("/x");
    request.limits.total = std::chrono::seconds(10);
    std::string body;
    const BodySink collect = [&body](std::string_view chunk, const Head&) {
        body.append(chunk);
        return true;
    };

    ::unsetenv("SSL_CERT_FILE");
    // The constructor reads SSL_CERT_FILE, so it is cleared first; a value set in the tester's
    // shell would otherwise decide this case.
    const Client system_store;
    auto refused = system_store.perform(request, collect);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Failure::Kind::Connect) << refused.error().text;
    EXPECT_FALSE(refused.error().after_head);

    const Client own_ca(ClientOptions{.ca_file = testing::FeedServer::ca_file()});
    auto trusted = own_ca.perform(request, collect);
    ASSERT_TRUE(trusted) << trusted.error().text;
    EXPECT_EQ(trusted->status, 200);
    EXPECT_EQ(body, "hi");

    // The sink appends, so without this the next answer would leave "hihi".
    body.clear();
    ::setenv("SSL_CERT_FILE", testing::FeedServer::ca_file().c_str(), 1);
    // The variable is gone again before the request, which proves that the value read at
    // construction is the one used.
    const Client from_env_client;
    ::unsetenv("SSL_CERT_FILE");
    auto from_env = from_env_client.perform(request, collect);
    ASSERT_TRUE(from_env) << from_env.error().text;
    EXPECT_EQ(body, "hi");
}

TEST(HttpClient, MethodTokens) {
    for (const char* good : {"GET", "PROPFIND", "X-MS.1", "a!#$%&'*+-.^_`|~z"}) {
        EXPECT_TRUE(is_method_token(good)) << good;
    }
    // One bad string per rule: empty, a space, a line break that would start another header,
    // delimiters, a letter outside ASCII.
    for (const char* bad : {"", "GE T", "GET\r\nX: 1", "M(V)", "DÉL"}) {
        EXPECT_FALSE(is_method_token(bad)) << bad;
    }
}

} // namespace
} // namespace corvane::platform::http
