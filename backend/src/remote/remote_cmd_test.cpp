/*
 * Runs the remote commands against fake back ends, a fake credential store, a fake launcher and
 * temporary folders, so that apart from the keyring tests no outside service takes part. A typical
 * test on the shared fixture saves a connection, primes a fake back end with files, a listing or a
 * failure, and runs the command's task to its end. It then checks the answer together with the
 * traces left behind: calls the back end recorded, recent folders in the saved state, files on
 * disk, log lines and activity lines. Those side checks pin down the order of steps, since a
 * command that refuses early must leave none of the later traces.
 */
#include "remote/remote_cmd.hpp"

#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "remote/registry.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/remote_command_fixture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace corvane::remote_cmd {
namespace {

using namespace std::string_literals;
using remote::RemoteError;
using Code = RemoteError::Code;

// The kind is compared byte for byte, with no trimming or case folding: "webdav " and "WEBDAV"
// both miss and fall through to SFTP, as does an empty kind.
TEST(BackendFor, ExactKindsPickTheirBackEndAndEverythingElseSftp) {
    remote::FakeBackend sftp("sftp");
    remote::FakeBackend ftp("ftp");
    remote::FakeBackend webdav("webdav");
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"sftp", "sftp"}, {"ftp", "ftp"}, {"webdav", "webdav"}, {"WEBDAV", "sftp"},
        {"FTP", "sftp"},  {"", "sftp"},   {"ftps", "sftp"},     {"webdav ", "sftp"},
    };
    for (const auto& [kind, picked] : cases) {
        EXPECT_EQ(backend_for(kind, sftp, ftp, webdav).kind(), picked) << kind;
    }
}

TEST(BackendParent, RunsAsATaskWithTheSharedRule) {
    // An FTP back end is asked about sftp URIs on purpose: the parent is worked out from the text
    // of the URI, whatever the kind of the back end.
    remote::FakeBackend ftp("ftp");
    auto& rt = runtime::global();
    EXPECT_EQ(rt.block_on(ftp.parent("sftp://nas/a/b")),
              remote::RemoteResult<std::string>("sftp://nas/a"));
    // A root is an error at this level, not an empty value. remote_parent_cmd is what turns it
    // into null.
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
        // The store has to be registered before a command runs, because the commands look it up
        // through the app. The assertion stops the test if the registration is refused.
        ASSERT_TRUE(app.manage<platform::CredentialStore>(fake));
        // Captured lines are reached through free functions and do not belong to the fixture, so
        // they are emptied here to let each test count from zero.
        testing::clear_logged();
    }

    // Every log line so far, checked for the password.
    void expect_logged_without(const std::string& password) {
        for (const std::string& line : testing::logged()) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        }
    }

    // Shared with the app, so a test can make the very store the commands use fail, or look inside
    // it.
    std::shared_ptr<platform::FakeCredentials> fake = std::make_shared<platform::FakeCredentials>();
    testing::FakeApp app;
};

TEST_F(PasswordCmd, StoresUnderTheConnectionIdAndReplaces) {
    ASSERT_TRUE(remote_password_set_cmd(app, "c1", " first ").has_value());
    // The s suffix builds the string from the literal's full length. Without it the text would end
    // at the NUL and the test would no longer show that such a password survives whole.
    ASSERT_TRUE(remote_password_set_cmd(app, "c1", "  sec\0ond  "s).has_value());
    ASSERT_TRUE(remote_password_set_cmd(app, "c2", "other").has_value());
    // Three saves leave two entries, because the second save for c1 replaces the first.
    EXPECT_EQ(fake->size(), 2u);
    // Read twice: straight from the store, which fixes the service name and account an entry is
    // filed under, and then through password_get, which must find that same entry.
    EXPECT_EQ(*fake->get("corvane/remote", "c1"), std::optional("  sec\0ond  "s));
    EXPECT_EQ(*remote::password_get(*fake, "c1"), std::optional("  sec\0ond  "s));

    ASSERT_TRUE(remote_password_delete_cmd(app, "c1").has_value());
    EXPECT_EQ(*remote::password_get(*fake, "c1"), std::nullopt);
    EXPECT_EQ(*remote::password_get(*fake, "c2"), std::optional("other"s));
    // Deleting what is not there succeeds and leaves nothing behind.
    ASSERT_TRUE(remote_password_delete_cmd(app, "never-had-one").has_value());
    EXPECT_EQ(fake->size(), 1u);
    // Success is silent, and so is deleting a password that was never there.
    EXPECT_TRUE(testing::logged().empty());
}

TEST_F(PasswordCmd, KeyringFailuresAreNamedWithTheStoreText) {
    using Stage = platform::CredentialError::Stage;
    // The failure stays in force until the next fail_with, so the set, the delete and the get
    // below all meet it. For an Access failure the message names the operation: "keyring set",
    // "keyring delete", "keyring get".
    fake->fail_with(platform::CredentialError{Stage::Access, "no secret service"});
    const auto set = remote_password_set_cmd(app, "c1", "hunter2");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().code, "io");
    EXPECT_EQ(set.error().message, "io: keyring set: no secret service");
    const auto deleted = remote_password_delete_cmd(app, "c1");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().code, "io");
    EXPECT_EQ(deleted.error().message, "io: keyring delete: no secret service");
    const auto got = remote::password_get(*fake, "c1");
    ASSERT_FALSE(got.has_value());
    // password_get answers a RemoteError, whose message has no code in front. The "io: " prefix
    // seen above appears only once a command has turned the error into a CmdError.
    EXPECT_EQ(got.error(), RemoteError(Code::Io, "keyring get: no secret service"));

    // An Entry failure reads "keyring entry" whatever the operation was. The fake reports what it
    // was told to and does not inspect the account, which is why the plain "c" below gets the same
    // text.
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
    // The test is a plain function and cannot await, so block_on drives the task to its end. The
    // answer must be the one the direct read would give.
    auto got = runtime::global().block_on(remote::password_get_async(*fake, "c9"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::optional("pw"s));
}

// ---- Passwords, against the session's real keyring ----

TEST(PasswordCmdKeyring, RoundTripByteForByte) {
    // An empty string means a private keyring is there. Otherwise it holds the reason, which is
    // shown with the skip, and nothing is written to a keyring.
    if (const std::string why = testing::private_keyring_missing(); !why.empty()) {
        GTEST_SKIP() << "keyring tests skipped: " << why;
    }
    testing::FakeApp app; // no store registered: the desktop's own is used
    auto& keyring = remote::credentials_of(app);
    // The process id keeps two test runs at the same time from using the same entry.
    const std::string id = "c-test-" + std::to_string(getpid());
    // Covers what a real store might alter: white space at both ends, multi-byte UTF-8 and a NUL
    // in the middle.
    const std::string password = " \tpass wörd 密码\0tail  "s;
    ASSERT_TRUE(remote_password_set_cmd(app, id, "first").has_value());
    // The second save goes to an entry that already exists, so the read below also proves that the
    // keyring replaces and does not keep the older value.
    ASSERT_TRUE(remote_password_set_cmd(app, id, password).has_value());
    auto got = remote::password_get(keyring, id);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, std::optional(password));

    ASSERT_TRUE(remote_password_delete_cmd(app, id).has_value());
    EXPECT_EQ(*remote::password_get(keyring, id), std::nullopt);
    // The entry is gone by now, so this shows that the real store, like the fake one, treats
    // deleting a missing password as success.
    EXPECT_TRUE(remote_password_delete_cmd(app, id).has_value());
}

// A fresh process whose session bus leads nowhere has no keyring: saving names the keyring and
// its reason, and a read says no password could be had from it, never a wrong password.
TEST(PasswordCmdKeyring, AMissingKeyringIsNamedWithItsReason) {
    // This style runs the test binary again for the child instead of only forking, so no thread or
    // open bus connection of this process is carried over and the address set in the child takes
    // effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string nowhere = "unix:path=" + (testing::test_home() / "no-bus").string();
    // Assertions made in the child would not count in the parent, so the child folds its checks
    // into one flag and reports it through the exit code. The sizes 17 and 13 are the lengths of
    // "io: keyring set: " and "keyring get: ": a longer message means that some reason follows the
    // prefix.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
            testing::FakeApp app;
            const auto set = remote_password_set_cmd(app, "c1", "secret-pw");
            const auto got = remote::password_get(remote::credentials_of(app), "c1");
            const bool named = !set && set.error().code == "io" &&
                               set.error().message.starts_with("io: keyring set: ") &&
                               set.error().message.size() > 17 &&
                               set.error().message.find("secret-pw") == std::string::npos && !got &&
                               got.error().code() == Code::Io &&
                               got.error().message().starts_with("keyring get: ") &&
                               got.error().message().size() > 13;
            // The re-run child made a home of its own, which _exit would leave behind.
            std::error_code ec;
            std::filesystem::remove_all(testing::test_home(), ec);
            std::fprintf(stderr, "%s\n", named ? "named" : "unnamed");
            std::fflush(stderr);
            _exit(named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "named");
}

// ---- Listing ----

remote::RemoteEntry entry(std::string name, bool is_dir, std::uint64_t size = 0,
                          std::int64_t mtime = 0) {
    remote::RemoteEntry e;
    // The folder in the URI is fixed, whatever path the entry is later served from, so a test can
    // tell whether a URI was passed on as given or built anew.
    e.uri = "sftp://srv/d/" + name;
    e.hidden = name.starts_with('.');
    // Moved only after uri and hidden have been worked out, since both read the name.
    e.name = std::move(name);
    e.is_dir = is_dir;
    e.size = size;
    e.mtime_ms = mtime;
    return e;
}

std::vector<std::string> names_of(const fscore::Listing& l) {
    std::vector<std::string> out;
    out.reserve(l.entries.size());
    for (const auto& e : l.entries) {
        out.push_back(e.name);
    }
    return out;
}

// With no dot the whole name is the key, so README gives readme. A leading dot counts like any
// other, so .bashrc gives bashrc, while a final dot leaves an empty key. Lower-casing reaches
// beyond ASCII.
TEST(ExtOf, IsTheLowerCasedTextAfterTheLastDotOrTheWholeName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Report.PDF", "pdf"}, {"archive.tar.gz", "gz"}, {".bashrc", "bashrc"},
        {"README", "readme"},  {"notes.", ""},           {"ÄRGER.ÖL", "öl"},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(ext_of(name), key) << name;
    }
}

using RemoteList = RemoteCommand;

// Equal keys keep the served order when ascending and come out reversed when descending: small and
// same, both 10 bytes, are listed as small, same going up and as same, small going down.
// Descending also puts folders first, so dir with size 0 still leads big with 30.
TEST_F(RemoteList, SortsByEachKeyBothWaysKeepingTiesInTheServersOrder) {
    save("srv");
    struct Case {
        std::string sort_by, sort_dir;
        std::vector<remote::RemoteEntry> served;
        std::vector<std::string> expected;
    };
    // Bytewise order puts "ab" before "äa", because ä starts with the byte 0xC3 in UTF-8, above
    // every ASCII letter. By type, the keys doc, txt and y are compared as text, which is why the
    // folder y comes last when ascending.
    const std::vector<Case> cases = {
        // Names ascending leave folders mixed in; descending puts them first.
        {"name", "asc", {entry("b", true), entry("A", false), entry("a2", true)}, {"A", "a2", "b"}},
        {"name",
         "desc",
         {entry("b", true), entry("A", false), entry("a2", true)},
         {"b", "a2", "A"}},
        // Full lower-casing, bytewise order, a prefix first.
        {"",
         "",
         {entry("Äb", false), entry("äa", false), entry("ab", false), entry("a", false)},
         {"a", "ab", "äa", "Äb"}},
        // Files first by type key; a folder's key is its whole name.
        {"type",
         "asc",
         {entry("x.txt", false), entry("y", true), entry("z.doc", false)},
         {"z.doc", "x.txt", "y"}},
        {"type",
         "desc",
         {entry("x.txt", false), entry("y", true), entry("z.doc", false)},
         {"y", "x.txt", "z.doc"}},
        {"type", "asc", {entry("B.txt", false), entry("b.TXT", false)}, {"B.txt", "b.TXT"}},
        {"type", "desc", {entry("B.txt", false), entry("b.TXT", false)}, {"b.TXT", "B.txt"}},
        {"size",
         "asc",
         {entry("big", false, 30), entry("dir", true, 0), entry("small", false, 10),
          entry("same", false, 10)},
         {"dir", "small", "same", "big"}},
        {"size",
         "desc",
         {entry("big", false, 30), entry("dir", true, 0), entry("small", false, 10),
          entry("same", false, 10)},
         {"dir", "big", "same", "small"}},
        {"mtime",
         "asc",
         {entry("now", false, 0, 3), entry("old", false, 0, -5), entry("epoch", false, 0, 0)},
         {"old", "epoch", "now"}},
        // Only exact words count: these sort by name, ascending.
        {"Size", "DESC", {entry("b", false, 1), entry("a", false, 2)}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        // Replaces the listing of the case before, so one saved connection and one path serve the
        // whole table.
        sftp.set_listing("/d", c.served);
        auto listed =
            run(remote_list(app, backends(), "sftp://srv/d", true, c.sort_by, c.sort_dir));
        ASSERT_TRUE(listed.has_value()) << listed.error().message;
        EXPECT_EQ(names_of(*listed), c.expected) << c.sort_by << " " << c.sort_dir;
    }
}

TEST_F(RemoteList, ConvertsFiltersAndRecordsTheVisitVerbatim) {
    save("srv", "ftp"); // the scheme, not the saved kind, picks the back end
    sftp.set_listing("/dir/", {entry(".hidden", false, 5, 7), entry("shown", true, 9, 11)});

    auto listed = run(remote_list(app, backends(), "sftp://SRV/dir/", false, "name", "asc"));
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // The host keeps the case it was typed in, although it was matched to the connection saved as
    // "srv". Only the trailing slash is gone.
    EXPECT_EQ(listed->path, "sftp://SRV/dir");
    ASSERT_EQ(listed->entries.size(), 1u);
    // The total is taken after hidden entries are filtered out: two are served, one is hidden, so
    // it is 1 here and 2 in the next run, which shows them.
    EXPECT_EQ(listed->total, 1u);
    EXPECT_FALSE(listed->truncated);
    // The entry's own URI is passed on even though it names /d and the listed folder is /dir/. The
    // size 9 and the time 11 also come through unchanged.
    EXPECT_EQ(listed->entries[0],
              (fscore::Entry{"shown", "sftp://srv/d/shown", true, false, false, 0, 9, 11}));
    // The back end is given the saved connection's id and the path with its trailing slash, not
    // the URI.
    EXPECT_EQ(sftp.calls().back(), (remote::FakeBackend::Call{"list", saved()[0].id, {"/dir/"}}));
    EXPECT_TRUE(ftp.calls().empty());
    // The newest visit is at the front and keeps the URI exactly as sent, unlike the path in the
    // answer.
    EXPECT_EQ(state::store_for(app).load().recents.at(0).path, "sftp://SRV/dir/");

    listed = run(remote_list(app, backends(), "sftp://srv/dir/", true, "name", "asc"));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->total, 2u);

    // The "s" schemes pick their kind's back end and are answered in its plain form; an empty
    // folder still counts as a visit.
    ftp.set_listing("/", {});
    webdav.set_listing("/w", {});
    listed = run(remote_list(app, backends(), "ftps://srv", false, "", ""));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->path, "ftp://srv/");
    EXPECT_EQ(listed->total, 0u);
    EXPECT_EQ(state::store_for(app).load().recents.at(0).path, "ftps://srv");
    listed = run(remote_list(app, backends(), "webdavs://srv/w", false, "", ""));
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->path, "webdav://srv/w");
}

TEST_F(RemoteList, FailuresKeepTheRecentFoldersAndAreLoggedOnce) {
    save("srv");
    // Taken after the connection is saved, so the comparison at the end sees only what the failed
    // listings might have changed.
    const auto before = state::store_for(app).load().recents;
    // The failure waits for the next call of "list". The first two cases are refused before they
    // get that far, so it is still there for the third.
    sftp.fail_next("list", RemoteError(Code::Permission, "/secret: permission denied"));
    const std::vector<std::pair<std::string, CmdError>> cases = {
        {"/home/me", {"invalidPath", "invalidPath: not a remote uri: /home/me"}},
        {"sftp://nope/", {"connNotFound", "connNotFound: conn: nope"}},
        {"sftp://srv/secret", {"permission", "permission: /secret: permission denied"}},
    };
    for (const auto& [uri, error] : cases) {
        auto listed = run(remote_list(app, backends(), uri, false, "name", "asc"));
        ASSERT_FALSE(listed.has_value()) << uri;
        EXPECT_EQ(listed.error(), error);
    }
    EXPECT_EQ(state::store_for(app).load().recents, before);
    EXPECT_EQ(testing::logged().size(), cases.size());
}

TEST_F(RemoteList, AnswersWhenTheVisitCannotBeSaved) {
    save("srv");
    sftp.set_listing("/", {entry("a", false)});
    // A folder where the state's temporary file goes makes every save fail, even for root.
    std::filesystem::create_directory(state::store_for(app).dir() / "state.json.tmp");
    auto listed = run(remote_list(app, backends(), "sftp://srv/", false, "name", "asc"));
    // Recording the visit is secondary: the listing is answered as usual and the failed save shows
    // up only as one warning.
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(names_of(*listed), std::vector<std::string>{"a"});
    // Must stop the test when it fails, because the next check reads the first line without asking
    // whether there is one.
    ASSERT_EQ(testing::logged().size(), 1u);
    EXPECT_NE(
        testing::logged()[0].find("WARN corvane::remote_cmd: push_recent failed (remote) err="),
        std::string::npos)
        << testing::logged()[0];
}

// ---- Opening ----

using RemoteOpen = RemoteCommand;

TEST_F(RemoteOpen, DownloadsIntoThePrivateCacheAndReplacesTheEarlierCopy) {
    save("srv");
    sftp.put_file("/docs/a.txt", "first");
    ASSERT_TRUE(run(remote_open(app, backends(), "sftp://SRV/docs/a.txt")).has_value());

    // The cache folder is named after the host as written in the URI, so "SRV" is asked for here
    // and not the saved "srv".
    const auto cache = open_cache_dir(app, "SRV");
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(*cache, *app.folder(shell::Folder::Temp) / ("corvane-" + std::to_string(geteuid())) /
                          "remote" / "SRV");
    // Two levels above the host's folder is the one that carries the user id. Only its owner may
    // enter it, which shields everything below it from other users of a shared temporary folder.
    EXPECT_EQ(std::filesystem::status(cache->parent_path().parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(testing::read_file(*cache / "a.txt"), "first");
    // The back end is handed the folder to download into, not the full name of the target file.
    EXPECT_EQ(
        sftp.calls().back(),
        (remote::FakeBackend::Call{"download", saved()[0].id, {"/docs/a.txt", cache->string()}}));

    // The name is the same, so the second download lands on the first copy. Reading "second" shows
    // that a cached file is not reused in place of a fresh one.
    sftp.put_file("/docs/a.txt", "second");
    ASSERT_TRUE(run(remote_open(app, backends(), "sftp://SRV/docs/a.txt")).has_value());
    EXPECT_EQ(testing::read_file(*cache / "a.txt"), "second");
    const auto opened = platform::FakeLauncher::Call{"open_path", (*cache / "a.txt").string()};
    EXPECT_EQ(launcher->calls(), (std::vector{opened, opened}));
    // Opening is not a transfer: it leaves no activity line.
    EXPECT_TRUE(activity().empty());
}

TEST_F(RemoteOpen, RefusesBadLocalNamesBeforeTouchingTheDisk) {
    save("srv");
    // With this connection saved, the last case cannot fail merely because its host is unknown. It
    // has to be refused because ".." would name a cache folder.
    save("..");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sftp://srv/docs/", ""},  {"sftp://srv", ""},           {"sftp://srv/a\\b", "a\\b"},
        {"sftp://srv/x:y", "x:y"}, {"sftp://srv/docs/..", ".."}, {"sftp://../a.txt", ".."},
    };
    for (const auto& [uri, name] : cases) {
        auto opened = run(remote_open(app, backends(), uri));
        ASSERT_FALSE(opened.has_value()) << uri;
        EXPECT_EQ(opened.error(),
                  (CmdError{"invalidPath", "invalidPath: bad entry name: " + name}));
    }
    EXPECT_TRUE(sftp.calls().empty());
    EXPECT_TRUE(launcher->calls().empty());
    // Not even the cache folder has been made, so the name is checked before any directory is
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(*app.folder(shell::Folder::Temp)));
}

TEST_F(RemoteOpen, PassesOnDownloadAndOpenFailures) {
    save("srv");
    // The fake has no such file, so the download fails and the launcher is never reached.
    auto opened = run(remote_open(app, backends(), "sftp://srv/missing.txt"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), (CmdError{"notFound", "notFound: /missing.txt"}));
    EXPECT_TRUE(launcher->calls().empty());

    sftp.put_file("/a.txt", "x");
    launcher->fail_with("no program for text/plain");
    opened = run(remote_open(app, backends(), "sftp://srv/a.txt"));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, "io");
    EXPECT_NE(opened.error().message.find("no program for text/plain"), std::string::npos);
    // A launcher failure comes after the download, and the downloaded copy stays in the cache.
    EXPECT_EQ(testing::read_file(*open_cache_dir(app, "srv") / "a.txt"), "x");
}

// ---- Transfers ----

using RemoteTransfer = RemoteCommand;

TEST_F(RemoteTransfer, DownloadsCopyOrMoveAndLogsTheArgumentsAsSent) {
    save("srv");
    testing::TempDir local;
    sftp.put_file("/a.txt", "A");
    sftp.put_file("/b.txt", "B");

    auto copied = run(remote_transfer(app, backends(), "sftp://srv/a.txt", local.path(), "copy"));
    ASSERT_TRUE(copied.has_value()) << copied.error().message;
    // A download answers the full local path of the new file, although the caller named only the
    // folder.
    EXPECT_EQ(*copied, (local / "a.txt").string());
    EXPECT_EQ(testing::read_file(local / "a.txt"), "A");
    EXPECT_TRUE(sftp.files().contains("/a.txt"));

    // Only exactly "move" removes the source, and only after the download.
    ASSERT_TRUE(run(remote_transfer(app, backends(), "sftp://srv/b.txt", local.path(), "Move"))
                    .has_value());
    EXPECT_TRUE(sftp.files().contains("/b.txt"));
    // Clears away the copy made by "Move", so that finding b.txt below proves the second download
    // took place.
    std::filesystem::remove(local / "b.txt");
    ASSERT_TRUE(run(remote_transfer(app, backends(), "sftp://srv/b.txt", local.path(), "move"))
                    .has_value());
    EXPECT_EQ(testing::read_file(local / "b.txt"), "B");
    EXPECT_FALSE(sftp.files().contains("/b.txt"));
    const auto calls = sftp.calls();
    // The last two calls show the order: were the source removed first, a failed download would
    // lose the file.
    EXPECT_EQ(calls[calls.size() - 2].op, "download");
    EXPECT_EQ(calls.back().op, "remove");

    const std::string dir = local.path().string();
    // The action is logged as sent, so "Move" appears here although it only copied. The detail
    // holds the destination folder, not the path of the finished file.
    EXPECT_EQ(
        activity(),
        (std::vector<std::string>{
            R"({"action":"copy","detail":"sftp://srv/a.txt -> )" + dir + R"(","section":"remote"})",
            R"({"action":"Move","detail":"sftp://srv/b.txt -> )" + dir + R"(","section":"remote"})",
            R"({"action":"move","detail":"sftp://srv/b.txt -> )" + dir + R"(","section":"remote"})",
        }));
}

TEST_F(RemoteTransfer, AMoveWhoseSecondStepFailsKeepsBothCopiesAndLogsNothing) {
    save("srv");
    testing::TempDir local;
    sftp.put_file("/a.txt", "A");

    // The download fails: nothing is removed.
    sftp.fail_next("download", RemoteError(Code::Timeout, "download 超时"));
    auto moved = run(remote_transfer(app, backends(), "sftp://srv/a.txt", local.path(), "move"));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), (CmdError{"timeout", "timeout: download 超时"}));
    // The download is still the last call, so no removal was attempted.
    EXPECT_EQ(sftp.calls().back().op, "download");

    // The remote removal fails.
    sftp.fail_next("remove", RemoteError(Code::Permission, "/a.txt: permission denied"));
    // The earlier failure was used up by one call, so this download succeeds and only the removal
    // fails. The file then exists on both sides.
    moved = run(remote_transfer(app, backends(), "sftp://srv/a.txt", local.path(), "move"));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().code, "permission");
    EXPECT_TRUE(sftp.files().contains("/a.txt"));
    EXPECT_EQ(testing::read_file(local / "a.txt"), "A");

    // The local deletion after an upload fails: a non-empty folder stands where the file was.
    local.write("up.txt", "U");
    // The hook runs between the upload and the deletion of the local source, the one moment at
    // which the source can be swapped to make that deletion fail.
    sftp.after_upload([](const std::filesystem::path& p) {
        std::filesystem::remove(p);
        std::filesystem::create_directories(p / "inside");
    });
    const std::string src = (local / "up.txt").string();
    moved = run(remote_transfer(app, backends(), src, "sftp://srv/in", "move"));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().code, "io");
    // Looks for the text at position 0 only, so it is a test of the beginning. The rest is the
    // system's own wording, which may differ.
    EXPECT_EQ(moved.error().message.rfind("io: remove " + src + ": ", 0), 0u)
        << moved.error().message;
    EXPECT_EQ(sftp.files().at("/in/up.txt"), "U");
    // None of the three moves is logged, not even the two whose file had already arrived.
    EXPECT_TRUE(activity().empty());
}

TEST_F(RemoteTransfer, UploadsCopyOrMove) {
    save("nas");
    testing::TempDir local;
    local.write("a.txt", "A");
    local.write("b.txt", "B");
    const std::string a = (local / "a.txt").string();
    const std::string b = (local / "b.txt").string();

    auto sent = run(remote_transfer(app, backends(), a, "webdav://NAS/in", "copy"));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    // An upload answers the path on the server, not a URI.
    EXPECT_EQ(*sent, "/in/a.txt");
    EXPECT_EQ(webdav.files().at("/in/a.txt"), "A");
    EXPECT_TRUE(std::filesystem::exists(a));

    sent = run(remote_transfer(app, backends(), b, "webdav://nas/", "move"));
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    // Sending to the root joins to "/b.txt", without a doubled slash.
    EXPECT_EQ(*sent, "/b.txt");
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(activity().size(), 2u);
    EXPECT_EQ(activity().back(),
              R"({"action":"move","detail":")" + b + R"( -> webdav://nas/","section":"remote"})");
}

TEST_F(RemoteTransfer, RefusesTwoRemoteOrTwoLocalSidesBeforeAnythingElse) {
    const CmdError refused{
        "unsupported", "unsupported: remote_transfer 仅支持 远程 ↔ 本地 之间；跨远程介质暂不支持"};
    // No connection is saved for "nowhere", so a lookup made before the check of the two sides
    // would answer connNotFound instead.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sftp://nowhere/a.txt", "ftp://nowhere/in"},
        {"/tmp/a.txt", "/tmp/b"},
        {"C:\\a.txt", "relative"},
    };
    for (const auto& [src, dest] : cases) {
        auto moved = run(remote_transfer(app, backends(), src, dest, "move"));
        ASSERT_FALSE(moved.has_value()) << src;
        EXPECT_EQ(moved.error(), refused);
    }
    EXPECT_TRUE(sftp.calls().empty());
    EXPECT_TRUE(ftp.calls().empty());
    EXPECT_TRUE(activity().empty());
}

// ---- Renaming ----

using RemoteRename = RemoteCommand;

TEST_F(RemoteRename, SendsBothNamesAsReceivedAndAnswersTheNewUri) {
    save("srv");
    sftp.put_file("/docs/a.txt", "A");
    auto renamed = run(remote_rename(app, backends(), "sftp://srv/docs", "a.txt", " b c.txt "));
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    // The spaces around the new name are neither trimmed nor percent-encoded, in the answer or in
    // what the back end receives.
    EXPECT_EQ(*renamed, "sftp://srv/docs/ b c.txt ");
    EXPECT_EQ(sftp.calls().back().args, (std::vector<std::string>{"/docs", "a.txt", " b c.txt "}));
    EXPECT_TRUE(activity().empty());

    sftp.fail_next("rename", RemoteError(Code::DestExists, "/docs/x"));
    renamed = run(remote_rename(app, backends(), "sftp://srv/docs", "y", "x"));
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), (CmdError{"destExists", "destExists: /docs/x"}));
}

TEST_F(RemoteRename, RefusesNamesThatAreNotOneComponent) {
    save("srv");
    for (const std::string& bad : {""s, "."s, ".."s, "../up"s, "a/b"s, "a\0b"s}) {
        // Each bad name is tried once as the old name and once as the new one, paired with a good
        // name so that the message can only be about the bad one.
        for (const auto& [from, to] : {std::pair{bad, "ok"s}, std::pair{"ok"s, bad}}) {
            auto renamed = run(remote_rename(app, backends(), "sftp://srv/docs", from, to));
            ASSERT_FALSE(renamed.has_value());
            EXPECT_EQ(renamed.error(),
                      (CmdError{"invalidPath", "invalidPath: bad entry name: " + bad}));
        }
    }
    EXPECT_TRUE(sftp.calls().empty());
    // Characters that a Unix server allows in a name pass.
    sftp.put_file("/docs/a:b\\c", "x");
    // remote_open refuses a colon or a backslash, because there the name becomes a local file. A
    // rename stays on the server, so both are accepted.
    EXPECT_TRUE(
        run(remote_rename(app, backends(), "sftp://srv/docs", "a:b\\c", "d:e")).has_value());
}

// ---- Saved connections ----

TEST(RemoteConnListCmd, AnswersTheSavedConnectionsInOrder) {
    testing::FakeApp app;
    std::error_code ec;
    // Takes away the folder that holds the saved state. A missing state must read as no
    // connections, not as a failure.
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
    // "zeta" was added first and stays first, which would not hold if the list were sorted by
    // name.
    EXPECT_EQ(listed[0].name, "zeta");
    EXPECT_EQ(listed[1].name, "alpha");
    EXPECT_EQ(listed, store.load().remote_conns);
}

} // namespace
} // namespace corvane::remote_cmd
