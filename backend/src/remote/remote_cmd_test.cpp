#include "remote/remote_cmd.hpp"

#include "platform/fake/fake_credentials.hpp"
#include "platform/fake/log_capture.hpp"
#include "remote/credentials.hpp"
#include "remote/registry.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/keyring.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace corvane::remote_cmd {
namespace {

using namespace std::string_literals;
using remote::RemoteError;
using Code = RemoteError::Code;

/// A back end that only says which one it is.
class NamedBackend final : public remote::RemoteBackend {
public:
    explicit NamedBackend(std::string_view kind) : m_kind(kind) {}
    [[nodiscard]] std::string_view kind() const override { return m_kind; }
    remote::RemoteTask<std::optional<std::string>> test(remote::RemoteConn,
                                                        std::optional<std::string>) override {
        co_return fail(unsupported());
    }
    remote::RemoteTask<std::vector<remote::RemoteEntry>>
    list(remote::RemoteConn, std::string, fscore::Hidden, std::string, std::string) override {
        co_return fail(unsupported());
    }
    remote::RemoteTask<std::string> rename(remote::RemoteConn, std::string, std::string,
                                           std::string) override {
        co_return fail(unsupported());
    }
    remote::RemoteTask<std::filesystem::path>
    download(remote::RemoteConn, std::string, remote::ItemKind, std::filesystem::path) override {
        co_return fail(unsupported());
    }
    remote::RemoteTask<std::string> upload(remote::RemoteConn, std::filesystem::path,
                                           std::string) override {
        co_return fail(unsupported());
    }
    remote::RemoteTask<void> remove(remote::RemoteConn, std::string, remote::ItemKind) override {
        co_return fail(unsupported());
    }

private:
    static RemoteError unsupported() { return RemoteError(Code::Unsupported, "not here"); }
    std::string_view m_kind;
};

TEST(BackendFor, ExactKindsPickTheirBackEndAndEverythingElseSftp) {
    NamedBackend sftp("sftp");
    NamedBackend ftp("ftp");
    NamedBackend webdav("webdav");
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"sftp", "sftp"}, {"ftp", "ftp"}, {"webdav", "webdav"}, {"WEBDAV", "sftp"},
        {"FTP", "sftp"},  {"", "sftp"},   {"ftps", "sftp"},     {"webdav ", "sftp"},
    };
    for (const auto& [kind, picked] : cases) {
        EXPECT_EQ(backend_for(kind, sftp, ftp, webdav).kind(), picked) << kind;
    }
}

TEST(BackendParent, RunsAsATaskWithTheSharedRule) {
    NamedBackend ftp("ftp");
    auto& rt = runtime::global();
    EXPECT_EQ(rt.block_on(ftp.parent("sftp://nas/a/b")),
              remote::RemoteResult<std::string>("sftp://nas/a"));
    const auto root = rt.block_on(ftp.parent("sftp://nas/"));
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error(), RemoteError(Code::InvalidPath, "no parent for sftp://nas/"));
}

TEST(RemoteParentCmd, AnswersNullForRootsAndLocalPaths) {
    testing::FakeApp app;
    EXPECT_EQ(remote_parent_cmd(app, "webdavs://nas/a/b/"), "webdav://nas/a");
    EXPECT_EQ(remote_parent_cmd(app, "sftp://nas"), std::nullopt);
    EXPECT_EQ(remote_parent_cmd(app, "C:\\Users"), std::nullopt);
    EXPECT_EQ(remote_parent_cmd(app, "/home/me"), std::nullopt);
}

// ---- Passwords, against the in-memory store ----

class PasswordCmd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.manage<platform::CredentialStore>(fake));
        testing::clear_logged();
    }

    // Every log line so far, checked for the password.
    void expect_logged_without(const std::string& password) {
        for (const std::string& line : testing::logged()) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
    }

    std::shared_ptr<platform::FakeCredentials> fake = std::make_shared<platform::FakeCredentials>();
    testing::FakeApp app;
};

TEST_F(PasswordCmd, StoresUnderTheConnectionIdAndReplaces) {
    ASSERT_TRUE(remote_password_set_cmd(app, "c1", " first ").has_value());
    ASSERT_TRUE(remote_password_set_cmd(app, "c1", "  sec\0ond  "s).has_value());
    ASSERT_TRUE(remote_password_set_cmd(app, "c2", "other").has_value());
    EXPECT_EQ(fake->size(), 2u);
    EXPECT_EQ(*fake->get("corvane/remote", "c1"), std::optional("  sec\0ond  "s));
    EXPECT_EQ(*remote::password_get(*fake, "c1"), std::optional("  sec\0ond  "s));

    ASSERT_TRUE(remote_password_delete_cmd(app, "c1").has_value());
    EXPECT_EQ(*remote::password_get(*fake, "c1"), std::nullopt);
    EXPECT_EQ(*remote::password_get(*fake, "c2"), std::optional("other"s));
    // Deleting what is not there succeeds and leaves nothing behind.
    ASSERT_TRUE(remote_password_delete_cmd(app, "never-had-one").has_value());
    EXPECT_EQ(fake->size(), 1u);
    EXPECT_TRUE(testing::logged().empty());
}

TEST_F(PasswordCmd, StoreFailuresBecomeIoWithTheStoreText) {
    using Stage = platform::CredentialError::Stage;
    fake->fail_with(platform::CredentialError{Stage::Access, "no secret service"});
    const auto set = remote_password_set_cmd(app, "c1", "hunter2");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().code, "io");
    EXPECT_EQ(set.error().message, "io: keyring set: no secret service");
    const auto deleted = remote_password_delete_cmd(app, "c1");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message, "io: keyring delete: no secret service");
    const auto got = remote::password_get(*fake, "c1");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), RemoteError(Code::Io, "keyring get: no secret service"));

    fake->fail_with(platform::CredentialError{Stage::Entry, "account holds a NUL character"});
    const auto entry = remote_password_set_cmd(app, "c\0"s, "hunter2");
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, "io: keyring entry: account holds a NUL character");
    EXPECT_EQ(remote::password_get(*fake, "c").error().message(),
              "keyring entry: account holds a NUL character");

    // One warning per failed command, none with the password in it.
    EXPECT_EQ(testing::logged().size(), 3u);
    expect_logged_without("hunter2");
}

TEST_F(PasswordCmd, ReadsOnTheBlockingPoolForTasks) {
    ASSERT_TRUE(remote::password_set(*fake, "c9", "pw").has_value());
    auto got = runtime::global().block_on(remote::password_get_async(*fake, "c9"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::optional("pw"s));
}

// ---- Passwords, against the session's real keyring ----

TEST(PasswordCmdKeyring, RoundTripByteForByte) {
    if (const std::string why = testing::private_keyring_missing(); !why.empty()) {
        GTEST_SKIP() << "keyring tests skipped: " << why;
    }
    testing::FakeApp app; // no store registered: the desktop's own is used
    auto& keyring = remote::credentials_of(app);
    const std::string id = "c-test-" + std::to_string(getpid());
    const std::string password = " \tpass wörd 密码\0tail  "s;
    ASSERT_TRUE(remote_password_set_cmd(app, id, "first").has_value());
    ASSERT_TRUE(remote_password_set_cmd(app, id, password).has_value());
    auto got = remote::password_get(keyring, id);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, std::optional(password));

    ASSERT_TRUE(remote_password_delete_cmd(app, id).has_value());
    EXPECT_EQ(*remote::password_get(keyring, id), std::nullopt);
    EXPECT_TRUE(remote_password_delete_cmd(app, id).has_value());
}

// ---- Saved connections ----

TEST(RemoteConnListCmd, AnswersTheSavedConnectionsInOrder) {
    testing::FakeApp app;
    std::error_code ec;
    std::filesystem::remove_all(*app.folder(shell::Folder::AppData), ec);
    EXPECT_TRUE(remote_conn_list_cmd(app).empty());

    auto store = state::store_for(app);
    for (const char* name : {"zeta", "alpha"}) {
        remote::RemoteConn c;
        c.name = name;
        c.host = "h";
        c.username = "u";
        ASSERT_TRUE(remote::remote_add(store, c).has_value());
    }
    const auto listed = remote_conn_list_cmd(app);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "zeta");
    EXPECT_EQ(listed[1].name, "alpha");
    EXPECT_EQ(listed, store.load().remote_conns);
}

} // namespace
} // namespace corvane::remote_cmd
