// Runs against a real Secret Service inside scripts/keyring-session (scripts/test does this);
// anywhere else the tests that need one skip.
#include "platform/credentials.hpp"

#include "testing/keyring.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace corvane::platform {
namespace {

using namespace std::string_literals;

// Shared by every lookup here but one, so the credentials in a test differ by account alone.
constexpr std::string_view service = "corvane/remote";

// An account no other test run uses, so parallel test processes never meet.
std::string fresh_account() {
    // Atomic, so calls from several threads still get distinct numbers. In process 4242 the first
    // two names are test-4242-0 and test-4242-1: the process id keeps processes apart, the counter
    // keeps calls apart.
    static std::atomic<int> n{0};
    return "test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

class SecretStore : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies below can take a
    // private keyring for granted.
    void SetUp() override {
        if (const std::string why = testing::private_keyring_missing(); !why.empty()) {
            GTEST_SKIP() << "keyring tests skipped: " << why;
        }
    }
    // Initialised while the fixture is constructed, before SetUp, so the store is obtained even
    // for a test that then skips.
    CredentialStore& store = system_credentials();
};

TEST_F(SecretStore, StoresBytesExactlyAndTheLastWriteWins) {
    const std::string account = fresh_account();
    // A witness: written once before the loop and read after it, to show that the writes to
    // `account` leave its neighbour alone.
    const std::string other = fresh_account();
    // The s suffix keeps all 10 bytes of the NUL case; a plain literal would end after "nul".
    // "second" follows the empty secret, so an empty value must also be replaceable.
    const std::vector<std::string> secrets = {"  pass word  ", "пароль 密码 \t", "nul\0inside"s, "",
                                              "second"};
    ASSERT_TRUE(store.set(service, other, "untouched").has_value());
    for (const std::string& secret : secrets) {
        ASSERT_TRUE(store.set(service, account, secret).has_value());
        // Two layers: the result says whether the call worked, the optional inside it whether a
        // credential exists. The empty secret must come back as a present, empty string and not as
        // nullopt.
        auto got = store.get(service, account);
        ASSERT_TRUE(got.has_value()) << got.error().text;
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, secret);
    }
    EXPECT_EQ(*store.get(service, other), std::optional<std::string>("untouched"));
    // The same account under another service is another credential.
    EXPECT_EQ(*store.get("corvane/other", account), std::nullopt);

    // Both accounts are removed so the keyring keeps nothing of this test; the read after it shows
    // that removal took effect.
    ASSERT_TRUE(store.remove(service, account).has_value());
    ASSERT_TRUE(store.remove(service, other).has_value());
    EXPECT_EQ(*store.get(service, account), std::nullopt);
}

TEST_F(SecretStore, AbsentCredentialReadsAsNoneAndDeletesWithoutError) {
    const std::string account = fresh_account();
    auto got = store.get(service, account);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, std::nullopt);
    // Removing what is absent counts as success, so callers need not look first.
    EXPECT_TRUE(store.remove(service, account).has_value());
    EXPECT_EQ(*store.get(service, account), std::nullopt);
}

// Needs no service: the address is refused before anything is sent.
TEST(SecretStoreEntry, AccountsTheBusCannotCarryAreRefused) {
    CredentialStore& store = system_credentials();
    // D-Bus strings are UTF-8 without NUL: the first account is four bytes with a NUL inside, the
    // second ends in 0xff, which no UTF-8 text contains.
    for (const std::string& account : {"c1\0x"s, "bad\xff"s}) {
        auto got = store.get(service, account);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().stage, CredentialError::Stage::Entry);
        EXPECT_FALSE(got.error().text.empty());
        auto set = store.set(service, account, "pw");
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().stage, CredentialError::Stage::Entry);
        auto removed = store.remove(service, account);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().stage, CredentialError::Stage::Entry);
    }
}

// In a fresh process whose session bus address leads nowhere, every call fails with the
// library's text, and never falls back to storing the secret elsewhere.
TEST(SecretStoreUnavailable, EveryCallFailsWithTheLibraryText) {
    // The threadsafe style runs the test binary anew for the child, so no bus connection made by
    // an earlier test is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string nowhere = "unix:path=" + (testing::test_home() / "no-bus").string();
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
            unsetenv("DISPLAY");
            CredentialStore& store = system_credentials();
            auto got = store.get(service, "c1");
            auto set = store.set(service, "c1", "secret-pw");
            auto removed = store.remove(service, "c1");
            int bad = 0;
            for (const CredentialError* e :
                 {got ? nullptr : &got.error(), set ? nullptr : &set.error(),
                  removed ? nullptr : &removed.error()}) {
                // Null means the call succeeded, which is a failure here. The exit code counts the
                // bad calls, 0 to 3, and 0 is expected.
                if (e == nullptr || e->stage != CredentialError::Stage::Access || e->text.empty() ||
                    e->text.find("secret-pw") != std::string::npos) {
                    ++bad;
                } else {
                    // The parent matches this text on stderr.
                    std::fprintf(stderr, "failure: %s\n", e->text.c_str());
                }
            }
            std::error_code ec;
            std::filesystem::remove_all(testing::test_home(), ec);
            std::fflush(stderr);
            _exit(bad);
        },
        ::testing::ExitedWithCode(0), "failure: ");
}

} // namespace
} // namespace corvane::platform
