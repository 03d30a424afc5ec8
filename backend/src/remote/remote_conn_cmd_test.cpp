/*
 * Runs the connection commands against scripted back ends, a keyring and a state file that the
 * fixture supplies, and checks each answer together with its side effects: the stored list, the
 * activity log, the calls the back ends recorded, the pooled clients and the passwords. Steps
 * within a case build on one another: a host key stored by one test is what the next one compares
 * with, and pools filled early are what a later update or removal empties. Snapshots of the state
 * file and the log size are therefore taken right before the step they guard.
 */
#include "remote/remote_cmd.hpp"

#include "remote/credentials.hpp"
#include "testing/remote_command_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvane::remote_cmd {
namespace {

using namespace std::string_literals;
using remote::RemoteConn;
using remote::RemoteError;
using Code = RemoteError::Code;

using ConnCommand = RemoteCommand;

// Raw file text, so comparing two reads shows a change in any stored field, not just those a test
// looks at.
std::string state_text(shell::App& app) {
    return testing::read_file(state::store_for(app).state_path());
}

// The caller's record is a proposal: its id is replaced and the blanks around its name are trimmed
// before it is stored.
TEST_F(ConnCommand, AddAnswersTheListWithTheNewConnectionLastUnderAFreshId) {
    save("first");
    RemoteConn c;
    c.id = "c-mine";
    c.name = "  second ";
    c.host = "h";
    c.username = "u";
    auto added = remote_conn_add_cmd(app, c);
    ASSERT_TRUE(added.has_value()) << added.error().message;
    ASSERT_EQ(added->size(), 2u);
    EXPECT_EQ(added->back().name, "second");
    EXPECT_NE(added->back().id, "c-mine");
    // The answer is the stored list itself, so a caller can show it without reading the state
    // again.
    EXPECT_EQ(*added, saved());

    // Names collide regardless of case: "FIRST" is refused because "first" exists, and the message
    // quotes the name as it was sent.
    c.name = "FIRST";
    added = remote_conn_add_cmd(app, c);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), (CmdError{"duplicateName", "duplicateName: conn name exists: FIRST"}));
    // Adding a connection contacts no server and writes no password; the keyring stays empty.
    EXPECT_TRUE(sftp.calls().empty());
    EXPECT_EQ(keyring->size(), 0u);
}

// The steps share one connection and must keep their order: an empty key is filled, then matched,
// then contradicted, then kept through an edit.
TEST_F(ConnCommand, TheFirstGoodTestTrustsTheKeyAndLaterOnesOnlyCompare) {
    const RemoteConn conn = save("srv");
    sftp.set_server_key("SHA256:one");
    const auto logged_before = activity().size();

    // "SRV" finds the connection saved as "srv", so the lookup ignores case.
    auto tested = run(remote_conn_test(app, backends(), "SRV", "pw"s));
    ASSERT_TRUE(tested.has_value()) << tested.error().message;
    EXPECT_EQ(*tested, "SHA256:one");
    EXPECT_EQ(saved()[0].known_host_key, "SHA256:one");
    // Storing the key adds exactly one activity entry, and that entry carries the connection's id,
    // not its name or the key.
    ASSERT_EQ(activity().size(), logged_before + 1);
    EXPECT_EQ(activity().back(),
              R"({"action":"host-key","detail":")" + conn.id + R"(","section":"remote"})");
    EXPECT_EQ(sftp.calls().back().args, std::vector<std::string>{"pw"});

    // Taken after the key was stored, so the comparison below covers the second test alone. A
    // matching key must leave the file and the activity log as they are.
    const std::string file = state_text(app);
    tested = run(remote_conn_test(app, backends(), "srv", std::nullopt));
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(*tested, "SHA256:one");
    EXPECT_EQ(state_text(app), file);
    EXPECT_EQ(activity().size(), logged_before + 1);
    // A missing password reaches the back end as missing, not as an empty string.
    EXPECT_EQ(sftp.calls().back().args, std::vector<std::string>{"<none>"});

    // The server's key changes: refused, nothing stored.
    sftp.set_server_key("SHA256:two");
    tested = run(remote_conn_test(app, backends(), "srv", "pw"s));
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().code, "hostKey");
    EXPECT_EQ(saved()[0].known_host_key, "SHA256:one");

    // An edit from a copy without the key keeps it: the changed server stays refused.
    RemoteConn stale = saved()[0];
    stale.known_host_key.clear();
    // A real change beside the cleared key shows that the edit is applied while the key is carried
    // over.
    stale.port = 2222;
    auto updated = run(remote_conn_update(app, backends(), conn.id, stale));
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->at(0).known_host_key, "SHA256:one");
    EXPECT_EQ(updated->at(0).port, 2222);
    // Had the edit emptied the key, this would count as a first test again and "SHA256:two" would
    // be stored as good.
    tested = run(remote_conn_test(app, backends(), "srv", "pw"s));
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().code, "hostKey");
    EXPECT_EQ(saved()[0].known_host_key, "SHA256:one");
}

TEST_F(ConnCommand, TestsPickTheBackEndByKindAndNeverTrustAnEmptyKey) {
    save("f", "ftp");
    save("w", "webdav", "SHA256:kept");
    // The two ways to report no key: FTP gives an empty string, WebDAV gives no value at all.
    // Neither may be stored as a host key.
    ftp.set_test_rule([](const RemoteConn&) { return std::optional<std::string>(""); });
    webdav.set_test_rule([](const RemoteConn&) { return std::optional<std::string>(); });
    const std::string file = state_text(app);
    const auto logged = activity().size();

    auto tested = run(remote_conn_test(app, backends(), "f", std::nullopt));
    ASSERT_TRUE(tested.has_value()) << tested.error().message;
    EXPECT_EQ(*tested, "");
    tested = run(remote_conn_test(app, backends(), "W", std::nullopt));
    ASSERT_TRUE(tested.has_value()) << tested.error().message;
    // The back end gave no key, so the answer falls back to the one already stored.
    EXPECT_EQ(*tested, "SHA256:kept");
    EXPECT_EQ(state_text(app), file);
    EXPECT_EQ(activity().size(), logged);
    EXPECT_TRUE(sftp.calls().empty());

    // The name is not trimmed.
    tested = run(remote_conn_test(app, backends(), " f", std::nullopt));
    ASSERT_FALSE(tested.has_value());
    // Of the two blanks after "conn:", one belongs to the message and one to the name " f".
    EXPECT_EQ(tested.error(), (CmdError{"connNotFound", "connNotFound: conn:  f"}));
    // The single call is the earlier test of "f"; the failed lookup reached no back end.
    EXPECT_EQ(ftp.calls().size(), 1u);
}

TEST_F(ConnCommand, AKeyFoundForAConnectionDeletedMeanwhileIsNotAnswered) {
    const RemoteConn conn = save("srv");
    // Deletes the record while the back end is still working, which places the removal between the
    // lookup and the storing of the key.
    sftp.set_test_rule([&](const RemoteConn&) {
        auto store = state::store_for(app);
        EXPECT_TRUE(remote::remote_remove(store, conn.id).has_value());
        return std::optional<std::string>("SHA256:late");
    });
    auto tested = run(remote_conn_test(app, backends(), "srv", std::nullopt));
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), (CmdError{"notFound", "notFound: conn id: " + conn.id}));
    // The late key must not bring the deleted record back.
    EXPECT_TRUE(saved().empty());
}

TEST_F(ConnCommand, UpdateAndRemoveDropExactlyThatConnectionsClients) {
    const RemoteConn a = save("a");
    const RemoteConn b = save("b", "ftp");
    ASSERT_TRUE(remote::password_set(*keyring, a.id, "pa").has_value());
    ASSERT_TRUE(remote::password_set(*keyring, b.id, "pb").has_value());
    // Both back ends get a client for both connections, whatever their kind, so the checks below
    // show which pools a command reaches.
    for (const auto& c : {a, b}) {
        (void)run(sftp.test(c, std::nullopt));
        (void)run(ftp.test(c, std::nullopt));
    }
    const std::set<std::string> both = {a.id, b.id};

    // Failures leave pools and passwords alone.
    RemoteConn edited = a;
    edited.host = "elsewhere";
    // The id argument selects the record: edited still carries the id of a, yet nothing is updated
    // under "c-none".
    auto failed = run(remote_conn_update(app, backends(), "c-none", edited));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), (CmdError{"notFound", "notFound: conn id: c-none"}));
    failed = run(remote_conn_remove(app, backends(), "c-none"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "notFound");
    EXPECT_EQ(sftp.pooled(), both);
    EXPECT_EQ(ftp.pooled(), both);
    EXPECT_EQ(keyring->size(), 2u);

    auto updated = run(remote_conn_update(app, backends(), a.id, edited));
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->at(0).host, "elsewhere");
    EXPECT_EQ(updated->at(0).id, a.id);
    // An edit may change the host or the login, so pooled clients of a are dropped from both
    // pools, {a, b} becoming {b}. Its password stays in the keyring.
    EXPECT_EQ(sftp.pooled(), std::set<std::string>{b.id});
    EXPECT_EQ(ftp.pooled(), std::set<std::string>{b.id});
    EXPECT_EQ(keyring->size(), 2u);

    auto removed = run(remote_conn_remove(app, backends(), b.id));
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    ASSERT_EQ(removed->size(), 1u);
    EXPECT_EQ(removed->at(0).id, a.id);
    EXPECT_TRUE(sftp.pooled().empty());
    EXPECT_TRUE(ftp.pooled().empty());
    // The outer dereference takes the result of the keyring read; the inner nullopt means that no
    // password is stored, not that reading failed.
    EXPECT_EQ(*remote::password_get(*keyring, b.id), std::nullopt);
    EXPECT_EQ(*remote::password_get(*keyring, a.id), std::optional("pa"s));
    EXPECT_TRUE(webdav.invalidated().empty());

    // No password stored, or a keyring that fails: the removal still succeeds.
    keyring->fail_with(platform::CredentialError{platform::CredentialError::Stage::Access, "gone"});
    removed = run(remote_conn_remove(app, backends(), a.id));
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_TRUE(removed->empty());
}

TEST_F(ConnCommand, TheFormTestUsesTheFieldsAsSentAndNeverTouchesTheState) {
    const auto state_file = state::store_for(app).state_path();
    sftp.set_test_rule([&](const RemoteConn& c) {
        // None of the fields is validated, trimmed or put in lower case: a blank host, port 0 and
        // "u " arrive unchanged, with an empty id, name and host key.
        EXPECT_EQ(c, (RemoteConn{"", "", "WEBDAV", " ", 0, "u ", "key", "~/k", ""}));
        return std::optional<std::string>("SHA256:form");
    });
    auto tested =
        run(remote_conn_test_form(backends(), "WEBDAV", " ", 0, "u ", "key", "~/k", "pw"s));
    ASSERT_TRUE(tested.has_value()) << tested.error().message;
    EXPECT_EQ(*tested, "SHA256:form");
    // Kinds are matched exactly, so "WEBDAV" is not "webdav" and goes to the SFTP back end.
    EXPECT_TRUE(webdav.calls().empty());

    webdav.set_test_rule([](const RemoteConn&) { return std::optional<std::string>(); });
    // With no saved record to fall back on, a back end that gives no key is answered with an empty
    // string.
    tested = run(remote_conn_test_form(backends(), "webdav", "h", 80, "u", "password", "", {}));
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(*tested, "");

    ftp.fail_next("test", RemoteError(Code::Auth, "530 Login incorrect."));
    tested = run(remote_conn_test_form(backends(), "ftp", "h", 21, "u", "password", "", "bad"s));
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error(), (CmdError{"auth", "auth: 530 Login incorrect."}));
    // The path was taken before the form tests, and even a successful one that found a key has not
    // created the file.
    EXPECT_FALSE(std::filesystem::exists(state_file));
    EXPECT_TRUE(activity().empty());
}

} // namespace
} // namespace corvane::remote_cmd
