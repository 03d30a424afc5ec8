/*
 * Runs the FTP backend end to end against real FTP servers, mostly a scripted pyftpdlib one whose
 * options imitate the habits of other servers, and at the end against vsftpd itself. A test puts
 * files into the server's folder on disk, blocks on an operation until it answers, and then looks
 * at three things: the result or error, the files left on both sides, and often the log of
 * commands the server received. Passwords are looked up by connection id, so one must be stored
 * before the first operation that logs in. A backend keeps its session between operations, which
 * is why command counts and the session's current folder are checked after a series of them. Many
 * tests pin one rule: where a target name cannot be shown to be free, the operation is refused and
 * nothing is replaced.
 */
#include "remote/ftp.hpp"

#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "testing/fake_app.hpp"
#include "testing/ftp_server.hpp"
#include "testing/peak_memory.hpp"
#include "testing/sanitizers.hpp"
#include "testing/short_looks.hpp"
#include "testing/shown_names.hpp"
#include "testing/stalling_fuse.hpp"
#include "testing/unnamed_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane::ftp {
namespace {

namespace fs = std::filesystem;
using remote::ItemKind;
using remote::RemoteEntry;
using remote::RemoteError;
using testing::FtpServer;
using testing::peak_memory;
using testing::reset_peak_memory;
using Code = RemoteError::Code;

// Blocks the calling test thread on the global runtime until the task ends. The task is moved in
// and its result handed back as a value, so a failed operation arrives as a result holding an
// error.
template <class T> T run(runtime::Task<T> task) {
    return runtime::global().block_on(std::move(task));
}

// The parent folders are made first, so tests can name deep paths directly. An existing file is
// truncated. The stream is a temporary that closes at the end of its statement, so the bytes are
// written out before the next FTP command looks at the file.
void write_file(const fs::path& p, const std::string& contents) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

/// The error of a result that should have failed.
RemoteError error_of(auto result) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_FALSE(result.has_value());
    // A result that succeeded has no error to read, so a substitute is returned. The test has
    // already failed by then, and the caller's comparison prints "succeeded" instead of reading an
    // error that is not there.
    return result ? RemoteError(Code::Io, "succeeded") : result.error();
}

// Matches the start of a command line, so "STOR" finds an upload to whatever path, while "RETR
// /pub/b.txt" would also match a longer name beginning the same way. Tests that need the exact
// line count equal strings instead.
bool logged(const FtpServer& server, const std::string& prefix) {
    // One copy of the log is kept in a variable so that begin and end belong to the same
    // container.
    auto lines = server.commands();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// Inside the quoted folder a doubled quote stands for one: "/a ""b"" c" gives /a "b" c. A blank
// after the slash is kept. A reply without quotes, without a closing quote or with nothing between
// them names no folder and gives nullopt.
TEST(FtpReplies, PwdNamesTheQuotedFolder) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {R"(257 "/" is the current directory.)", "/"},
        {R"(257 "/a ""b"" c" is current)", R"(/a "b" c)"},
        {R"(257 "/ lead")", "/ lead"},
        {R"(257 /no/quotes)", std::nullopt},
        {R"(257 "/unterminated)", std::nullopt},
        {R"(257 "" is current)", std::nullopt},
    };
    for (const auto& [line, folder] : cases) {
        EXPECT_EQ(pwd_folder(line), folder) << line;
    }
}

// googletest builds a new object of this fixture for each test, so every test starts with its own
// server, an empty command log, an empty password store and an empty local folder. That is what
// lets tests assert exact counts, such as a single USER line.
class FtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests need not check
        // the shared server again. Servers they start themselves need their own check.
        ASSERT_TRUE(server.ok()) << "the pyftpdlib fixture did not start";
        conn = conn_for(server);
        // Stored under conn.id, so conn has to be filled in before this line.
        ASSERT_TRUE(remote::password_set(passwords, conn.id, FtpServer::password));
    }

    // Each server gets the same id, so the password stored in SetUp also serves the servers a test
    // starts for itself. Sessions are looked up by that id too, so tests that loop over several
    // servers build a new FtpBackend in each round; sharing one would mix up their sessions. The
    // name "Box" is what appears as the host in the expected URIs.
    static remote::RemoteConn conn_for(const FtpServer& s) {
        remote::RemoteConn c;
        c.id = "c-ftp";
        c.name = "Box";
        c.kind = "ftp";
        c.host = "127.0.0.1";
        c.port = static_cast<std::uint16_t>(s.port());
        c.username = FtpServer::user;
        return c;
    }

    const fs::path& root() const { return server.root(); }

    FtpServer server;
    platform::FakeCredentials passwords;
    remote::RemoteConn conn;
    testing::TempDir local;
};

TEST_F(FtpTest, CommandsOnANameShownLossilyReachItsEntryOrAreRefused) {
    // The fixture sends names as their bytes on disk, as real servers do, and reads a doubled
    // 0xFF as one, as RFC 959 has it.
    FtpServer telnet(FtpServer::Options{.telnet = true});
    ASSERT_TRUE(telnet.ok());
    testing::FakeApp app;
    auto c = conn_for(telnet);
    ASSERT_TRUE(remote::password_set(passwords, remote::save_only(app, c), FtpServer::password));
    remote::lay_out_shown_names(telnet.root() / "f", [](const fs::path&) {});
    FtpBackend ftp(passwords);
    // The same backend fills all three slots, so whichever of them the commands choose, they end
    // at this server. The local folder is passed as well, for the commands that copy.
    remote::check_shown_names(app, remote_cmd::Backends{ftp, ftp, ftp}, "ftp://Box/f",
                              telnet.root() / "f", local.path());
}

// Lists one folder holding a plain file, a name with a blank, a hidden file, a folder and a link
// to a folder, and checks how each is shown.
TEST_F(FtpTest, ListsEntriesWithTheirUrisAndKinds) {
    write_file(root() / "pub/a.txt", "hello");
    write_file(root() / "pub/my file.txt", "");
    write_file(root() / "pub/.hidden", "x");
    fs::create_directories(root() / "pub/sub");
    fs::create_directory_symlink("sub", root() / "pub/to-sub");
    FtpBackend ftp(passwords);

    auto listed = run(ftp.list(conn, "/pub", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<RemoteEntry> entries = *listed;
    // The server chooses the order of its lines, so the entries are sorted before they are checked
    // by position. In byte order "." comes before the letters, which puts .hidden first and to-sub
    // last.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 5U);
    // The entry is returned although Hidden::Skip was asked for. Its last field is true, where
    // a.txt has false.
    EXPECT_EQ(entries[0], (RemoteEntry{".hidden", "ftp://Box/pub/.hidden", 1, 0, false, true}));
    EXPECT_EQ(entries[1], (RemoteEntry{"a.txt", "ftp://Box/pub/a.txt", 5, 0, false, false}));
    EXPECT_EQ(entries[2].name, "my file.txt");
    EXPECT_EQ(entries[2].uri, "ftp://Box/pub/my file.txt");
    EXPECT_TRUE(entries[3].is_dir);
    EXPECT_EQ(entries[3].name, "sub");
    // A link to a folder is listed as a file.
    EXPECT_EQ(entries[4].name, "to-sub");
    EXPECT_FALSE(entries[4].is_dir);

    auto top = run(ftp.list(conn, "/", fscore::Hidden::Skip));
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 1U);
    // The URI is the folder's path, a "/" and the name, without merging slashes: for the folder
    // "/" this gives "//pub", while "/pub" and "a.txt" give "/pub/a.txt".
    EXPECT_EQ((*top)[0].uri, "ftp://Box//pub");

    EXPECT_EQ(error_of(run(ftp.list(conn, "/missing", fscore::Hidden::Skip))).code(),
              Code::NotFound);
    // One login served all three listings.
    auto lines = server.commands();
    // The failed listing of /missing is among the three, so this also shows that an answer of "not
    // found" does not cost the session.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "USER tester"), 1);
    EXPECT_TRUE(logged(server, "TYPE I"));
}

/// The remote path of a listed entry, as the commands take it from the entry's URI.
std::string path_of(const RemoteEntry& entry) {
    // A URI that does not parse gives an empty path, so the caller's next check fails instead of
    // reading a result that holds nothing.
    auto parsed = remote::parse_uri(entry.uri);
    return parsed ? parsed->path : std::string();
}

// Two files differ only in a leading blank. Trimming the name anywhere between the listing line,
// the URI and the command would make both entries reach leading.txt, and the contents show which
// file was really touched.
TEST_F(FtpTest, ANameBeginningWithABlankIsListedAndActedOnAsItself) {
    write_file(root() / "pub/ leading.txt", "blank first");
    write_file(root() / "pub/leading.txt", "plain");
    FtpBackend ftp(passwords);

    auto listed = run(ftp.list(conn, "/pub", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> names;
    std::vector<std::string> fetched;
    for (const RemoteEntry& entry : *listed) {
        names.push_back(entry.name);
        // Each listed entry reaches its own file.
        const fs::path into = local / std::to_string(names.size());
        // Each download gets a folder of its own, "1" and then "2", numbered by the names seen so
        // far. Were the blank lost, both files would have the same local name, and separate
        // folders keep that from ending in a collision.
        fs::create_directory(into);
        auto got = run(ftp.download(conn, path_of(entry), ItemKind::File, into));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->filename(), entry.name);
        fetched.push_back(testing::read_file(*got));
    }
    // Compared without order, since the server decides which of the two comes first.
    EXPECT_THAT(fetched, ::testing::UnorderedElementsAre("blank first", "plain"));
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(" leading.txt", "leading.txt"));

    // Had the blank been dropped here, the plain file would have been renamed; the contents
    // checked below tell the two apart.
    auto renamed = run(ftp.rename(conn, "/pub", " leading.txt", "renamed.txt"));
    ASSERT_TRUE(renamed) << renamed.error().text();
    EXPECT_EQ(testing::read_file(root() / "pub/renamed.txt"), "blank first");
    EXPECT_EQ(testing::read_file(root() / "pub/leading.txt"), "plain");
    EXPECT_FALSE(fs::exists(root() / "pub/ leading.txt"));
}

TEST_F(FtpTest, AMissingPathOrAFileIsNotFoundHoweverTheServerAnswersItsListing) {
    // One server refuses such listings; the other answers an empty listing for a missing path
    // and a line named by the path for a file.
    FtpServer lax(FtpServer::Options{.lax_list = true});
    ASSERT_TRUE(lax.ok());
    // The same expectations run against both servers, so callers see one behaviour whatever the
    // server does.
    for (FtpServer* s : {&server, &lax}) {
        SCOPED_TRACE(s == &lax ? "lax server" : "strict server");
        write_file(s->root() / "ls/a.txt", "a");
        fs::create_directories(s->root() / "empty");
        // A folder whose single entry has the folder's own name. Its listing looks like that of a
        // file answered with its own line, so only entering it can tell the two apart.
        write_file(s->root() / "same/same", "x");
        FtpBackend ftp(passwords);
        const auto c = conn_for(*s);
        auto list = [&](const std::string& path) {
            return run(ftp.list(c, path, fscore::Hidden::Skip));
        };

        auto folder = list("/ls");
        ASSERT_TRUE(folder) << folder.error().text();
        ASSERT_EQ(folder->size(), 1U);
        EXPECT_EQ((*folder)[0].name, "a.txt");
        // A listing that can only be a folder's costs no check.
        EXPECT_FALSE(logged(*s, "CWD"));

        // A file, a missing name in a folder that exists, and a path whose parent is missing too.
        for (const std::string path : {"/ls/a.txt", "/ls/missing", "/none/x"}) {
            auto error = error_of(list(path));
            EXPECT_EQ(error.code(), Code::NotFound) << path;
            // The message must carry the path as asked and a 550 from the server, also on the
            // server whose listing reported no failure at all.
            EXPECT_THAT(error.message(), ::testing::StartsWith(path + ": 550")) << path;
        }
        auto empty = list("/empty");
        ASSERT_TRUE(empty) << empty.error().text();
        EXPECT_TRUE(empty->empty());
        auto same = list("/same");
        ASSERT_TRUE(same) << same.error().text();
        ASSERT_EQ(same->size(), 1U);
        EXPECT_EQ((*same)[0].uri, "ftp://Box/same/same");

        // Each check that entered a folder went back to where the session was.
        const auto lines = s->commands();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CWD /empty"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CWD /same"), 1);
        // Two checks entered a folder, /empty and /same, so there are two ways back to "/". The
        // checks on the three failing paths entered nothing and need none.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CWD /"), 2);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "USER tester"), 1);
    }
}

// Follows an upload from its temporary name to its final one, and checks that a target already
// there, be it a file or a folder, stops it.
TEST_F(FtpTest, UploadGoesThroughAPartialNameAndNeverReplaces) {
    write_file(local / "a.txt", "payload");
    write_file(local / "empty.bin", "");
    fs::create_directories(root() / "in/taken-dir");
    write_file(root() / "in/old.txt", "original");
    FtpBackend ftp(passwords);

    // The slashes at the end of "/in//" are dropped before the name is joined on, so the answer is
    // "/in/a.txt" and the server sees no doubled slash.
    auto stored = run(ftp.upload(conn, local / "a.txt", "/in//"));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(*stored, "/in/a.txt");
    EXPECT_EQ(testing::read_file(root() / "in/a.txt"), "payload");
    EXPECT_FALSE(fs::exists(root() / "in/a.txt.cv-partial"));
    // The bytes are stored under the temporary name and the finished file is then renamed, so an
    // upload that stops halfway never shows under its final name.
    EXPECT_TRUE(logged(server, "STOR /in/a.txt.cv-partial"));
    EXPECT_TRUE(logged(server, "RNTO /in/a.txt"));

    auto empty = run(ftp.upload(conn, local / "empty.bin", "/in"));
    ASSERT_TRUE(empty) << empty.error().text();
    // An empty file sends no bytes over the data connection and must still come into being on the
    // server.
    EXPECT_EQ(fs::file_size(root() / "in/empty.bin"), 0U);

    // Existing targets, a file (SIZE answers) and a folder (CWD enters it).
    write_file(local / "old.txt", "new");
    write_file(local / "taken-dir", "file");
    EXPECT_EQ(error_of(run(ftp.upload(conn, local / "old.txt", "/in"))),
              RemoteError(Code::DestExists, "/in/old.txt"));
    EXPECT_EQ(testing::read_file(root() / "in/old.txt"), "original");
    EXPECT_EQ(error_of(run(ftp.upload(conn, local / "taken-dir", "/in"))),
              RemoteError(Code::DestExists, "/in/taken-dir"));

    // A local folder and a local path that does not exist get the same answer, so the two checks
    // below share it.
    const RemoteError folder(Code::Unsupported, "目录整传将在后续版本提供,请逐文件上传");
    EXPECT_EQ(error_of(run(ftp.upload(conn, local.path(), "/in"))), folder);
    EXPECT_EQ(error_of(run(ftp.upload(conn, local / "nope", "/in"))), folder);
}

// A failed upload must blame the folder it was meant for and not the temporary name that could not
// be stored.
TEST_F(FtpTest, AnUploadIntoAMissingFolderOrAFileIsNotFoundNamingTheFolder) {
    write_file(local / "a.txt", "payload");
    write_file(root() / "in/plain.txt", "theirs");
    FtpBackend ftp(passwords);
    ASSERT_TRUE(run(ftp.upload(conn, local / "a.txt", "/in")));
    // A stored file costs no check of its folder.
    const auto sent = server.commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "CWD /in"), 0);

    // A folder that is missing, a file used as a folder, and a path below a missing folder. The
    // "/" added in the call must not show up in the message.
    for (const std::string folder : {"/in/missing", "/in/plain.txt", "/in/missing/deeper"}) {
        auto error = error_of(run(ftp.upload(conn, local / "a.txt", folder + "/")));
        EXPECT_EQ(error.code(), Code::NotFound) << folder << ": " << error.text();
        EXPECT_THAT(error.message(), ::testing::StartsWith(folder + ": 550")) << folder;
    }
    EXPECT_EQ(testing::read_file(root() / "in/plain.txt"), "theirs");
    // The two entries are plain.txt and the a.txt stored above. A third would be something a
    // failed attempt left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "in"), fs::directory_iterator()), 2);
    // The session is back in its folder after each check.
    auto listed = run(ftp.list(conn, "/in", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 2U);
}

// The local file has the same name as the last part of the target path. Listing "/in/plain.txt"
// then yields a line called plain.txt, which could be mistaken for an entry inside a folder and
// answered as DestExists.
TEST_F(FtpTest, AnUploadIntoAFilesPathIsNotFoundWhereTheServerListsTheFileAsItsOwnLine) {
    // Without MLST the parent's listing is asked, and LIST of a file answers that file's line.
    FtpServer plain(FtpServer::Options{.mlst = false});
    ASSERT_TRUE(plain.ok());
    write_file(plain.root() / "in/plain.txt", "theirs");
    write_file(local / "plain.txt", "mine");
    FtpBackend ftp(passwords);

    auto error = error_of(run(ftp.upload(conn_for(plain), local / "plain.txt", "/in/plain.txt")));
    EXPECT_EQ(error.code(), Code::NotFound) << error.text();
    EXPECT_THAT(error.message(), ::testing::StartsWith("/in/plain.txt: 550"));
    EXPECT_EQ(testing::read_file(plain.root() / "in/plain.txt"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(plain.root() / "in"), fs::directory_iterator()),
              1);
}

TEST_F(FtpTest, ADropBoxNeverHasAnEntryReplacedByARenameOrAnUpload) {
    // Upload-only folders: the server refuses LIST, or answers it with no lines, and has no
    // MLST, so a missing name cannot be told from a link to nothing.
    for (const std::string mode : {"refuse", "empty"}) {
        SCOPED_TRACE(mode);
        FtpServer box(FtpServer::Options{.drop_box = mode, .mlst = false});
        ASSERT_TRUE(box.ok());
        const fs::path in = box.root() / "in";
        // Six entries are set up here, and each is something a careless rename or upload could
        // destroy. An empty folder matters most, because a POSIX rename of a folder onto an empty
        // one replaces it without an error.
        fs::create_directories(in / "empty-dir");
        fs::create_directories(in / "sub");
        write_file(box.root() / "elsewhere/kept.txt", "kept");
        fs::create_directory_symlink("../elsewhere", in / "to-dir");
        fs::create_symlink("nowhere", in / "dangling");
        write_file(in / "a.txt", "mine");
        write_file(in / "new.txt.cv-partial", "the user's own");
        FtpBackend ftp(passwords);
        const auto c = conn_for(box);

        // SIZE answers for "a.txt" here, and SIZE and CWD say no for a link to nothing as
        // for a free name: without a listing nothing tells them apart.
        const std::tuple<std::string, std::string, RemoteError> renames[] = {
            {"sub", "empty-dir", {Code::DestExists, "/in/empty-dir"}},
            {"a.txt", "to-dir", {Code::DestExists, "/in/to-dir"}},
            {"sub", "free", {Code::Io, "cannot check whether /in/free exists"}},
            {"a.txt", "dangling", {Code::Io, "cannot check whether /in/dangling exists"}},
            {"a.txt", "free", {Code::Io, "cannot check whether /in/free exists"}},
        };
        for (const auto& [from, to, error] : renames) {
            EXPECT_EQ(error_of(run(ftp.rename(c, "/in", from, to))), error) << to;
        }
        // RNFR is the first half of a rename on the wire, so its absence shows that each refusal
        // came before the server was asked to change anything.
        EXPECT_FALSE(logged(box, "RNFR"));
        // Names that CWD can enter are known to be taken before anything is stored, which the
        // missing STOR below confirms. That check has to stay ahead of the next uploads, as those
        // do send a STOR for their empty file.
        for (const std::string name : {"empty-dir", "to-dir"}) {
            write_file(local / name, "upload");
            EXPECT_EQ(error_of(run(ftp.upload(c, local / name, "/in"))),
                      RemoteError(Code::DestExists, "/in/" + name));
        }
        EXPECT_FALSE(logged(box, "STOR"));

        // Nor for an upload: decided with an empty file of our own, removed again, before any
        // of the file's bytes go.
        write_file(local / "new.txt", "new");
        for (const std::string name : {"new.txt", "dangling"}) {
            write_file(local / name, "new");
            EXPECT_EQ(error_of(run(ftp.upload(c, local / name, "/in"))),
                      RemoteError(Code::Io, "cannot check whether /in/" + name + " exists"));
        }
        EXPECT_FALSE(fs::exists(in / "new.txt"));

        EXPECT_TRUE(fs::is_empty(in / "empty-dir"));
        EXPECT_TRUE(fs::is_empty(in / "sub"));
        EXPECT_EQ(fs::read_symlink(in / "to-dir"), "../elsewhere");
        EXPECT_EQ(testing::read_file(box.root() / "elsewhere/kept.txt"), "kept");
        EXPECT_EQ(fs::read_symlink(in / "dangling"), "nowhere");
        EXPECT_EQ(testing::read_file(in / "a.txt"), "mine");
        EXPECT_EQ(testing::read_file(in / "new.txt.cv-partial"), "the user's own");
        // The same six entries as at the start: the empty file used for the decision is gone
        // again, and the user's new.txt.cv-partial was neither reused nor removed.
        EXPECT_EQ(std::distance(fs::directory_iterator(in), fs::directory_iterator()), 6);
    }
}

TEST_F(FtpTest, AnUploadKeepsAUsersFileNamedLikeItsTemporaryOne) {
    // With MLST, and with the parent's listing.
    FtpServer plain(FtpServer::Options{.mlst = false});
    ASSERT_TRUE(plain.ok());
    for (FtpServer* s : {&server, &plain}) {
        SCOPED_TRACE(s == &plain ? "listing" : "MLST");
        // The user's file has exactly the name an upload of a.txt would use for its temporary
        // copy. The upload has to choose another name and not overwrite or rename this one.
        write_file(s->root() / "in/a.txt.cv-partial", "the user's own");
        write_file(local / "a.txt", "payload");
        FtpBackend ftp(passwords);

        auto stored = run(ftp.upload(conn_for(*s), local / "a.txt", "/in"));
        ASSERT_TRUE(stored) << stored.error().text();
        EXPECT_EQ(testing::read_file(s->root() / "in/a.txt"), "payload");
        EXPECT_EQ(testing::read_file(s->root() / "in/a.txt.cv-partial"), "the user's own");
        // The user's file and the stored a.txt; no temporary file of the upload stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(s->root() / "in"), fs::directory_iterator()),
                  2);
    }
}

/// The names in a folder with what each holds: a file's bytes, a link's target, "<dir>".
std::map<std::string, std::string> folder_state(const fs::path& dir) {
    // Taken before and after an operation, two such maps compare equal only if no name, file
    // content or link target changed. What lies inside a subfolder is not looked into.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        // The link test has to come first: is_directory follows links, so a link to a folder would
        // be reported as "<dir>", and a dangling one would reach read_file.
        out[name] = e.is_symlink()     ? "-> " + fs::read_symlink(e.path()).string()
                    : e.is_directory() ? std::string("<dir>")
                                       : testing::read_file(e.path());
    }
    return out;
}

TEST_F(FtpTest, UploadOnlyFoldersThatRefuseEveryLookHaveNothingReplaced) {
    // As vsftpd's cmds_denied and proftpd's upload-only Limit set them up: SIZE, LIST and MLST
    // answer 550 whether or not the name is there, so nothing can show a name free.
    for (const std::string style : {"vsftpd", "proftpd"}) {
        SCOPED_TRACE(style);
        FtpServer box(FtpServer::Options{.drop_box = style});
        ASSERT_TRUE(box.ok());
        const fs::path in = box.root() / "in";
        write_file(in / "exists.txt", "theirs");
        write_file(in / "user.txt.cv-partial", "the user's own");
        write_file(in / "mine.txt", "mine");
        fs::create_symlink("nowhere", in / "dangling");
        const auto before = folder_state(in);
        FtpBackend ftp(passwords);
        const auto c = conn_for(box);

        // The taken names, the dangling link and the free name must all get the same answer, since
        // this server gives the client nothing to tell them apart by.
        for (const std::string to : {"exists.txt", "dangling", "user.txt.cv-partial", "free"}) {
            EXPECT_EQ(error_of(run(ftp.rename(c, "/in", "mine.txt", to))),
                      RemoteError(Code::Io, "cannot check whether /in/" + to + " exists"));
        }
        for (const std::string name : {"exists.txt", "dangling", "user.txt"}) {
            write_file(local / name, "upload");
            auto error = error_of(run(ftp.upload(c, local / name, "/in")));
            EXPECT_EQ(error.code(), Code::Io);
            // Only the start is compared, because the message goes on to name an empty file that
            // could not be removed where the server denies DELE.
            EXPECT_THAT(error.message(),
                        ::testing::StartsWith("cannot check whether /in/" + name + " exists"));
        }
        EXPECT_FALSE(logged(box, "RNFR"));
        auto after = folder_state(in);
        if (style == "proftpd") {
            // DELE is denied there: the empty file that showed nothing can be checked stays,
            // once, and the answer named it; no copy of the file's bytes is left.
            const auto left = std::erase_if(after, [](const auto& entry) {
                // The dash after ".cv-partial" keeps the user's own user.txt.cv-partial out of the
                // match. If it were erased here, the comparison with the earlier state would fail.
                return entry.first.find(".cv-partial-") != std::string::npos &&
                       entry.second.empty();
            });
            // Three uploads were tried and one empty file remains, so the later attempts did not
            // each leave another.
            EXPECT_EQ(left, 1U);
        }
        // For proftpd the leftover has been taken out of the map above. Everything else must be as
        // it was, file contents and link target included.
        EXPECT_EQ(after, before);
    }
}

TEST_F(FtpTest, ARenameOrUploadNeverReplacesWhatAListingLeavesOut) {
    // Names hidden from listings that SIZE answers for, a server matching names ignoring case,
    // listing lines of forms we cannot read, and a link named "link -> x": each as the real
    // servers answer, each folder compared entry by entry before and after.
    struct Case {
        // One server habit for each case, with the entries to create and the expected answers. The
        // label goes into SCOPED_TRACE, so a failure inside the loop says which case it belongs
        // to.
        std::string what;
        FtpServer::Options options;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> links;
        /// Renames of "mine.txt" and uploads, each with its answer.
        std::vector<std::pair<std::string, RemoteError>> renames;
        std::vector<std::pair<std::string, RemoteError>> uploads;
    };
    // Used where a dangling link appears only in lines that cannot be read. SIZE and CWD say no
    // for such a link, so the honest answer is that its existence is unknown.
    const RemoteError unknown_link(Code::Io, "cannot check whether /in/my link exists");
    // Where something answers for the name, a file through SIZE or a link through a readable line,
    // DestExists is expected. "link -> x" is such a line: it reads "link -> x -> nowhere", and
    // each text before an arrow counts as a possible name, so the target matches.
    const std::vector<Case> cases = {
        {"hidden names",
         {.mlst = false, .hide = true},
         {{"secret.txt", "theirs"}, {"mine.txt", "mine"}},
         {},
         {{"secret.txt", {Code::DestExists, "/in/secret.txt"}}},
         {{"secret.txt", {Code::DestExists, "/in/secret.txt"}}}},
        {"names matched ignoring case",
         {.ignore_case = true},
         {{"exist.txt", "theirs"}, {"mine.txt", "mine"}},
         {},
         {{"EXIST.TXT", {Code::DestExists, "/in/EXIST.TXT"}}},
         {{"Exist.txt", {Code::DestExists, "/in/Exist.txt"}}}},
        {"long-ISO lines",
         {.mlst = false, .list_style = "long-iso"},
         {{"my file.txt", "theirs"}, {"mine.txt", "mine"}},
         {{"my link", "nowhere"}},
         {{"my file.txt", {Code::DestExists, "/in/my file.txt"}}, {"my link", unknown_link}},
         {{"my file.txt", {Code::DestExists, "/in/my file.txt"}}, {"my link", unknown_link}}},
        {"lines without a group",
         {.mlst = false, .list_style = "no-group"},
         {{"my file.txt", "theirs"}, {"mine.txt", "mine"}},
         {{"my link", "nowhere"}},
         {{"my file.txt", {Code::DestExists, "/in/my file.txt"}}, {"my link", unknown_link}},
         {{"my file.txt", {Code::DestExists, "/in/my file.txt"}}}},
        {"a link named with an arrow",
         {.mlst = false},
         {{"mine.txt", "mine"}},
         {{"link -> x", "nowhere"}},
         {{"link -> x", {Code::DestExists, "/in/link -> x"}}},
         {{"link -> x", {Code::DestExists, "/in/link -> x"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpServer s(c.options);
        ASSERT_TRUE(s.ok());
        const fs::path in = s.root() / "in";
        for (const auto& [name, contents] : c.files) {
            write_file(in / name, contents);
        }
        for (const auto& [name, target] : c.links) {
            // Done after the files, because write_file creates the folder the link is placed in.
            fs::create_symlink(target, in / name);
        }
        const auto before = folder_state(in);
        FtpBackend ftp(passwords);
        const auto via = conn_for(s);
        for (const auto& [to, error] : c.renames) {
            EXPECT_EQ(error_of(run(ftp.rename(via, "/in", "mine.txt", to))), error) << to;
        }
        for (const auto& [name, error] : c.uploads) {
            testing::TempDir from;
            write_file(from / name, "upload");
            auto got = error_of(run(ftp.upload(via, from / name, "/in")));
            EXPECT_EQ(got.code(), error.code()) << name << ": " << got.text();
            // The code must match exactly but the message only at its start, so an upload may add
            // details after it.
            EXPECT_THAT(got.message(), ::testing::StartsWith(error.message())) << name;
        }
        // Names mine.txt on purpose: what must not happen is a rename of the user's file, so other
        // RNFR commands are not judged here.
        EXPECT_FALSE(logged(s, "RNFR /in/mine.txt"));
        EXPECT_EQ(folder_state(in), before);
        // Runs for the two cases with unusual line forms. The listing succeeds and is empty,
        // although the folder holds entries.
        if (!c.options.list_style.empty()) {
            // A line we cannot read names nothing: its last word is no entry.
            auto listed = run(ftp.list(via, "/in", fscore::Hidden::Skip));
            ASSERT_TRUE(listed) << listed.error().text();
            EXPECT_THAT(*listed, ::testing::IsEmpty());
        }
    }

    // A rename that changes only the case of its own entry renames it.
    write_file(root() / "in/b.txt", "b");
    FtpBackend ftp(passwords);
    // A listing compared without regard to case finds b.txt when asked about B.TXT. The source
    // itself must not count as the target in its way.
    ASSERT_TRUE(run(ftp.rename(conn, "/in", "b.txt", "B.TXT")));
    EXPECT_EQ(folder_state(root() / "in"), (std::map<std::string, std::string>{{"B.TXT", "b"}}));
}

TEST_F(FtpTest, AListingCutShortProvesNothing) {
    // As pure-ftpd cuts every listing at 10,000 lines; the targets sort past the cut.
    FtpServer cut(FtpServer::Options{.mlst = false, .truncate = 10'000});
    ASSERT_TRUE(cut.ok());
    const fs::path in = cut.root() / "in";
    fs::create_directories(in);
    for (int i = 0; i < 10'000; ++i) {
        // The names run from f100000 to f109999. Equal width makes them sort in numeric order, and
        // all of them sort before "zz", so every zz entry falls past the cut.
        std::ofstream(in / ("f" + std::to_string(100'000 + i)));
    }
    write_file(in / "a.txt", "mine");
    write_file(in / "zz-file", "theirs");
    fs::create_directories(in / "zz-dir");
    fs::create_symlink("nowhere", in / "zz-dangling");
    fs::create_symlink("nowhere", in / "zz dangling");
    const auto before = folder_state(in);
    FtpBackend ftp(passwords);
    const auto via = conn_for(cut);
    // The file, the folder and the plain link are still found by asking for each name itself. The
    // two links differ only in a blank, and for the name with the blank no such answer is to be
    // had, so it ends as "cannot check" and not as free.
    const std::pair<std::string, RemoteError> renames[] = {
        {"zz-file", {Code::DestExists, "/in/zz-file"}},
        {"zz-dir", {Code::DestExists, "/in/zz-dir"}},
        {"zz-dangling", {Code::DestExists, "/in/zz-dangling"}},
        {"zz dangling", {Code::Io, "cannot check whether /in/zz dangling exists"}},
    };
    for (const auto& [to, error] : renames) {
        EXPECT_EQ(error_of(run(ftp.rename(via, "/in", "a.txt", to))), error) << to;
        write_file(local / to, "upload");
        auto sent = error_of(run(ftp.upload(via, local / to, "/in")));
        // Only the code is compared, as the upload's message may say more than the rename's.
        EXPECT_EQ(sent.code(), error.code()) << to << ": " << sent.text();
    }
    EXPECT_FALSE(logged(cut, "RNFR"));
    EXPECT_EQ(folder_state(in), before);
}

// A local disk that stops answering under a transfer: the upload from it and the download into
// it each answer "timeout" naming the disk, and a transfer of a healthy folder goes on.
TEST_F(FtpTest, ATransferWhoseLocalDiskStopsAnsweringAnswersTimeoutNamingIt) {
    fs::create_directories(local / "disk");
    std::string why;
    // Mounting needs FUSE on the machine. Where it is not available, the reason is printed and the
    // test is skipped, not failed.
    auto disk = testing::StallingFuse::mount_with_file(local / "disk", 4096, 1000, why);
    if (!disk) {
        GTEST_SKIP() << why;
    }
    // Shortens the wait for a local disk to 500 ms while this object lives, so the test does not
    // sit through the normal one.
    const testing::ShortLooks looks(std::chrono::milliseconds(500));
    write_file(local / "a.txt", "payload");
    write_file(root() / "in/b.txt", "remote");
    // Stalled after the mount and the other files are ready, since touching the disk later in this
    // thread would hang the test itself.
    disk->stall();
    FtpBackend ftp(passwords);
    const std::string point = (local / "disk").string();
    // Before, each waited for the disk without end: the disk comes back after a bound, so that
    // the test ends either way.
    const auto answered = [&](auto call) {
        // Runs the call on another thread, so this one can give up waiting. Without that, a
        // regression would hang the whole test run.
        auto pending = std::async(std::launch::async, call);
        if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer while the disk stopped answering";
            // Waking the disk lets the stuck call finish. Otherwise get() below would block for
            // good, after the failure had already been recorded.
            disk->resume();
        }
        return pending.get();
    };
    // The error names the mount point, not the file below it, so both directions expect the same
    // text.
    const RemoteError timed_out(Code::Timeout, point + " does not answer");
    EXPECT_EQ(error_of(answered([&] { return run(ftp.upload(conn, local / "disk/data", "/in")); })),
              timed_out);
    EXPECT_EQ(error_of(answered(
                  [&] { return run(ftp.download(conn, "/in/b.txt", ItemKind::File, point)); })),
              timed_out);
    EXPECT_FALSE(fs::exists(root() / "in/data"));

    // The disk is still stalled here and the backend is the same one, so a thread or session held
    // up by the earlier calls would show in this upload.
    auto stored = run(ftp.upload(conn, local / "a.txt", "/in"));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(testing::read_file(root() / "in/a.txt"), "payload");
}

TEST_F(FtpTest, AMoveKeepsItsSourceWhenTheCopyComesOutShort) {
    // The server sends 3 of the 8 bytes SIZE announced, or keeps 3 of the 8 it was sent, and
    // answers 226 either way.
    testing::FakeApp app;
    ASSERT_TRUE(remote::password_set(passwords, remote::save_only(app, conn), FtpServer::password));
    write_file(root() / "short.bin", "12345678");
    fs::create_directories(root() / "in");
    write_file(local / "up/short-up.bin", "abcdefgh");
    fs::create_directories(local / "down");
    FtpBackend ftp(passwords);
    const remote_cmd::Backends backends{ftp, ftp, ftp};

    // A move deletes its source after copying. The copy here ends with a success reply and too few
    // bytes, so only comparing the byte count with the announced size keeps the source alive.
    auto down = run(remote_cmd::remote_transfer(app, backends, "ftp://Box/short.bin",
                                                (local / "down").string(), "move"));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().code, "io");
    EXPECT_THAT(down.error().message, ::testing::HasSubstr("received 3 of 8 bytes"));
    EXPECT_EQ(testing::read_file(root() / "short.bin"), "12345678");
    // The short copy must go as well. Left in place, it would look like a finished file.
    EXPECT_TRUE(fs::is_empty(local / "down"));
    EXPECT_FALSE(logged(server, "DELE /short.bin"));

    auto up = run(remote_cmd::remote_transfer(app, backends, (local / "up/short-up.bin").string(),
                                              "ftp://Box/in", "move"));
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().code, "io");
    EXPECT_THAT(up.error().message, ::testing::HasSubstr("the server holds 3 of 8 bytes"));
    EXPECT_EQ(testing::read_file(local / "up/short-up.bin"), "abcdefgh");
    // Neither the final name nor a temporary one may stay on the server after the short upload.
    EXPECT_TRUE(fs::is_empty(root() / "in"));
}

TEST_F(FtpTest, AByte0xFFInANameGoesDoubledSoNoServerReadsItAsACommand) {
    // One server reads a lone 0xFF as a Telnet command and drops it with the next byte; the
    // other takes the bytes as they come, and then finds no such name.
    FtpServer telnet(FtpServer::Options{.telnet = true});
    ASSERT_TRUE(telnet.ok());
    for (FtpServer* s : {&telnet, &server}) {
        SCOPED_TRACE(s == &telnet ? "telnet" : "raw");
        write_file(s->root() / "bad\xffname.txt", "right");
        // Decoys for a lone 0xFF: dropping it with the next byte turns "bad\xffname.txt" into
        // "badame.txt", and "x\xffnote.txt" into "xote.txt". An undoubled byte would therefore
        // fetch or rename the wrong file and still report success.
        write_file(s->root() / "badame.txt", "wrong");
        write_file(s->root() / "x\xffnote.txt", "mine");
        write_file(s->root() / "xote.txt", "someone else's");
        FtpBackend ftp(passwords);
        const auto via = conn_for(*s);
        const fs::path into = local / (s == &telnet ? "telnet" : "raw");
        fs::create_directories(into);
        auto got = run(ftp.download(via, "/bad\xffname.txt", ItemKind::File, into));
        // An empty folder stands for the top, so the source is "/x\xffnote.txt".
        auto renamed = run(ftp.rename(via, "", "x\xffnote.txt", "renamed.txt"));
        if (s == &telnet) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(testing::read_file(into / "bad\xffname.txt"), "right");
            ASSERT_TRUE(renamed) << renamed.error().text();
            EXPECT_EQ(testing::read_file(s->root() / "renamed.txt"), "mine");
        } else {
            // This server takes both 0xFF bytes literally and finds no such name. A plain failure
            // is what is wanted here, as long as nothing is written locally and no other file is
            // touched.
            EXPECT_FALSE(got);
            EXPECT_FALSE(renamed);
            EXPECT_TRUE(fs::is_empty(into));
        }
        // Checked for both servers, as reaching a decoy is the real harm.
        EXPECT_EQ(testing::read_file(s->root() / "badame.txt"), "wrong");
        EXPECT_EQ(testing::read_file(s->root() / "xote.txt"), "someone else's");
    }
}

TEST_F(FtpTest, UploadOnlyFoldersThatRefuseDeleOrRenamesNeverGetTheFilesBytes) {
    // proftpd's how-to drop box (STOR only), and vsftpd's allow-list without RNFR: no upload
    // can finish there, and it is known before the file's bytes go.
    struct Case {
        std::string what;
        FtpServer::Options options;
        std::string said;
        // How many empty files the server is expected to keep: one where DELE is denied, none
        // where the client can remove its own.
        std::size_t empty_left;
    };
    const Case cases[] = {
        {"STOR only", {.drop_box = "stor-only"}, "cannot check whether /in/a.txt exists", 1},
        {"no RNFR", {.refuse_rename = true}, "the server refuses renames", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpServer box(c.options);
        ASSERT_TRUE(box.ok());
        write_file(box.root() / "in/kept.txt", "theirs");
        // Large enough that sending it by mistake would be plain to see: a leftover with content
        // is not erased below, so the final comparison would show it.
        write_file(local / "a.txt", std::string(100'000, 'a'));
        FtpBackend ftp(passwords);
        // A rename tried first shows the folder's looks, but not that renames fail there.
        EXPECT_EQ(error_of(run(ftp.rename(conn_for(box), "/in", "kept.txt", "other.txt"))).code(),
                  Code::Io);
        std::vector<std::string> answers;
        // Repeated to show that the refusal is remembered. All four attempts must give the same
        // answer, while the log further down holds a single STOR.
        for (int attempt = 0; attempt < 4; ++attempt) {
            auto error = error_of(run(ftp.upload(conn_for(box), local / "a.txt", "/in")));
            EXPECT_EQ(error.code(), Code::Io);
            EXPECT_THAT(error.message(), ::testing::HasSubstr(c.said));
            answers.push_back(error.message());
        }
        auto after = folder_state(box.root() / "in");
        const auto left = std::erase_if(after, [&](const auto& entry) {
            // An empty file that could not be removed stays once, and the answer names it.
            const bool ours = entry.first.starts_with("a.txt.cv-partial") && entry.second.empty();
            // Reads as "if the leftover is ours, the first answer names it". The first answer is
            // used because the empty file was stored during the first attempt.
            EXPECT_TRUE(!ours || answers.front().find(entry.first) != std::string::npos);
            return ours;
        });
        EXPECT_EQ(left, c.empty_left);
        EXPECT_EQ(after, (std::map<std::string, std::string>{{"kept.txt", "theirs"}}));
        // One STOR in four attempts, for the empty file that settled the question. The later
        // attempts are refused without storing anything.
        const auto sent = box.commands();
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& l) { return l.starts_with("STOR"); }),
                  1);
    }
}

TEST_F(FtpTest, ListingsOfAMissingFolderAreNotFoundHoweverTheServerSaysSo) {
    // proftpd answers 150 and then 450; inetutils ftpd sends ls's error text as a line, and
    // lists a link to a folder empty though CWD enters it.
    FtpServer proftpd(FtpServer::Options{.list_450 = true});
    FtpServer inetutils(FtpServer::Options{.ls_errors = true});
    for (FtpServer* s : {&proftpd, &inetutils}) {
        SCOPED_TRACE(s == &proftpd ? "450 after 150" : "ls error line");
        ASSERT_TRUE(s->ok());
        write_file(s->root() / "pub/a.txt", "a");
        fs::create_directory_symlink("pub", s->root() / "to-pub");
        FtpBackend ftp(passwords);
        const auto via = conn_for(*s);
        auto missing = error_of(run(ftp.list(via, "/missing", fscore::Hidden::Skip)));
        EXPECT_EQ(missing.code(), Code::NotFound) << missing.text();
        // The 550 is expected even from the server that ends LIST with 450, so the message must
        // come from a further look at the path and not from the reply to LIST.
        EXPECT_THAT(missing.message(), ::testing::StartsWith("/missing: 550"));
        auto linked = run(ftp.list(via, "/to-pub", fscore::Hidden::Skip));
        ASSERT_TRUE(linked) << linked.error().text();
        // An empty result would be the wrong answer here: the link leads to a folder with one
        // file. The URI keeps the link's own path and is not resolved to /pub.
        ASSERT_EQ(linked->size(), 1U);
        EXPECT_EQ((*linked)[0].uri, "ftp://Box/to-pub/a.txt");
    }
}

// MLST says no for the link although the name is taken. Trusting that "no" alone would let the
// rename or the upload replace the link.
TEST_F(FtpTest, ADanglingLinkThatMlstDoesNotSeeIsFoundInTheListing) {
    // As proftpd's MLST, which follows links, answers for one whose target is gone.
    FtpServer stock(FtpServer::Options{.mlst_follows_links = true});
    ASSERT_TRUE(stock.ok());
    const fs::path in = stock.root() / "in";
    write_file(in / "a.txt", "mine");
    fs::create_symlink("nowhere", in / "link");
    write_file(local / "link", "upload");
    FtpBackend ftp(passwords);
    const auto c = conn_for(stock);
    EXPECT_EQ(error_of(run(ftp.rename(c, "/in", "a.txt", "link"))),
              RemoteError(Code::DestExists, "/in/link"));
    EXPECT_EQ(error_of(run(ftp.upload(c, local / "link", "/in"))),
              RemoteError(Code::DestExists, "/in/link"));
    EXPECT_EQ(folder_state(in),
              (std::map<std::string, std::string>{{"a.txt", "mine"}, {"link", "-> nowhere"}}));
    // Neither a rename nor so much as an empty file was sent, so the listing settled the matter
    // beforehand.
    EXPECT_FALSE(logged(stock, "RNFR"));
    EXPECT_FALSE(logged(stock, "STOR"));
}

TEST_F(FtpTest, FoldersWithBlanksOrPatternCharactersListTheirOwnEntries) {
    // As pure-ftpd reads LIST's argument: blank-separated patterns. The decoys are what those
    // patterns name instead.
    FtpServer patterns(FtpServer::Options{.list_patterns = true});
    ASSERT_TRUE(patterns.ok());
    // Read as patterns, "/my folder" splits at the blank and names /my, and "br[1]" matches br1.
    // The decoy files below sit in exactly those places, so a wrong reading shows up as decoy.txt.
    const std::pair<std::string, std::string> folders[] = {
        {"my folder", "x.txt"}, {"a b", "y.txt"}, {"br[1]", "z.txt"}};
    for (const auto& [folder, file] : folders) {
        write_file(patterns.root() / folder / file, "own");
    }
    write_file(patterns.root() / "my/decoy.txt", "decoy");
    write_file(patterns.root() / "br1/decoy.txt", "decoy");
    FtpBackend ftp(passwords);
    const auto c = conn_for(patterns);
    for (const auto& [folder, file] : folders) {
        auto listed = run(ftp.list(c, "/" + folder, fscore::Hidden::Skip));
        ASSERT_TRUE(listed) << listed.error().text();
        ASSERT_EQ(listed->size(), 1U) << folder;
        // Going from the URI back to a path also checks that blanks and brackets survive the round
        // trip.
        EXPECT_EQ(path_of((*listed)[0]), std::string("/").append(folder).append("/").append(file));
    }
    // A missing folder with a blank in its name must still be reported as missing, and not as an
    // empty folder.
    EXPECT_EQ(error_of(run(ftp.list(c, "/no such", fscore::Hidden::Skip))).code(), Code::NotFound);
    // The session is back in its folder: a plain listing still lists what it names.
    auto top = run(ftp.list(c, "/my", fscore::Hidden::Skip));
    ASSERT_TRUE(top) << top.error().text();
    ASSERT_EQ(top->size(), 1U);
    EXPECT_EQ((*top)[0].name, "decoy.txt");
}

TEST_F(FtpTest, InAFolderWithBlanksANameIsLookedAtFromInsideNotByTheWholeListing) {
    // As pure-ftpd reads LIST's argument: "LIST /my folder/x" would name two other paths.
    FtpServer patterns(FtpServer::Options{.mlst = false, .list_patterns = true});
    ASSERT_TRUE(patterns.ok());
    const fs::path in = patterns.root() / "my folder";
    write_file(in / "a.txt", "mine");
    fs::create_symlink("nowhere", in / "link");
    write_file(local / "c.txt", "upload");
    FtpBackend ftp(passwords);
    const auto via = conn_for(patterns);
    EXPECT_EQ(error_of(run(ftp.rename(via, "/my folder", "a.txt", "link"))),
              RemoteError(Code::DestExists, "/my folder/link"));
    // The target is free, so this has to succeed. Refusing each name in such a folder would also
    // protect the link, but would make the folder useless.
    ASSERT_TRUE(run(ftp.rename(via, "/my folder", "a.txt", "b.txt")));
    auto stored = run(ftp.upload(via, local / "c.txt", "/my folder"));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(folder_state(in),
              (std::map<std::string, std::string>{
                  {"b.txt", "mine"}, {"c.txt", "upload"}, {"link", "-> nowhere"}}));
    const auto sent = patterns.commands();
    // A bare LIST would read the whole folder from inside it, at a cost that grows with its size.
    // Asking for the single name is enough.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 0);
}

TEST_F(FtpTest, AFolderThatRefusesRenamesKeepsNoCopyOfAnUpload) {
    // As vsftpd with RNFR denied and STOR allowed.
    FtpServer no_renames(FtpServer::Options{.refuse_rename = true});
    ASSERT_TRUE(no_renames.ok());
    write_file(no_renames.root() / "in/kept.txt", "theirs");
    write_file(local / "a.txt", std::string(100'000, 'a'));
    FtpBackend ftp(passwords);
    // Several attempts, because a copy left by each one would add up in the user's folder.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto error = error_of(run(ftp.upload(conn_for(no_renames), local / "a.txt", "/in")));
        EXPECT_EQ(error.code(), Code::Io);
        EXPECT_THAT(error.message(), ::testing::HasSubstr("the server refuses renames"));
        // The server's own words are passed on, so the user can see why the rename was refused.
        EXPECT_THAT(error.message(), ::testing::HasSubstr("550 Permission denied."));
    }
    EXPECT_EQ(folder_state(no_renames.root() / "in"),
              (std::map<std::string, std::string>{{"kept.txt", "theirs"}}));
}

TEST_F(FtpTest, WhereMlstAnswersNoFolderCheckFails) {
    // Servers that slow failed commands (pure-ftpd does for CWD) make each failed CWD cost a
    // second; once MLST has answered for an entry of the folder, its "no" covers folders too.
    write_file(root() / "in/old.txt", "old");
    write_file(local / "a.txt", "a");
    write_file(local / "b.txt", "b");
    FtpBackend ftp(passwords);
    ASSERT_TRUE(run(ftp.upload(conn, local / "a.txt", "/in")));
    // Counts only the CWD commands that the server refused; one that enters a folder costs no
    // delay.
    auto failed_cwd = [&] {
        const auto failed = server.failed();
        return std::count_if(failed.begin(), failed.end(),
                             [](const std::string& line) { return line.starts_with("CWD"); });
    };
    // Taken after the first upload, which may still need one failed CWD before MLST has proved
    // itself in this folder.
    const auto first = failed_cwd();
    ASSERT_TRUE(run(ftp.upload(conn, local / "b.txt", "/in")));
    ASSERT_TRUE(run(ftp.rename(conn, "/in", "a.txt", "c.txt")));
    EXPECT_EQ(error_of(run(ftp.rename(conn, "/in", "c.txt", "old.txt"))),
              RemoteError(Code::DestExists, "/in/old.txt"));
    EXPECT_EQ(error_of(run(ftp.upload(conn, local / "b.txt", "/in"))),
              RemoteError(Code::DestExists, "/in/b.txt"));
    EXPECT_LE(first, 1);
    // Four more operations, two that succeed and two refused as DestExists, must add no failed
    // CWD.
    EXPECT_EQ(failed_cwd(), first);
    // Nor is the folder's whole listing read: its size costs nothing.
    const auto sent = server.commands();
    // Both ways of reading the whole folder are ruled out: by its path, and from inside it with a
    // bare LIST.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST /in"), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST"), 0);
    EXPECT_EQ(
        folder_state(root() / "in"),
        (std::map<std::string, std::string>{{"old.txt", "old"}, {"b.txt", "b"}, {"c.txt", "a"}}));
}

TEST_F(FtpTest, ADataConnectionCutAfterListOrRetrIsAConnectionError) {
    // Each row holds the name the server reacts to, the error expected of a listing and the error
    // expected of a download. Both are Io: a broken data connection says nothing about whether the
    // path exists, so NotFound would mislead.
    const std::array<std::array<std::string, 3>, 2> cases = {{
        {"cut425", "/cut425: 425 cut", "read /cut425.bin: 425 cut"},
        {"cut426", "/cut426: 426 cut", "read /cut426.bin: 426 cut"},
    }};
    for (const auto& [name, listing, retrieving] : cases) {
        write_file(root() / name / "a.txt", "a");
        write_file(root() / (name + ".bin"), "b");
        FtpBackend ftp(passwords);
        EXPECT_EQ(error_of(run(ftp.list(conn, "/" + name, fscore::Hidden::Skip))),
                  RemoteError(Code::Io, listing));
        EXPECT_EQ(
            error_of(run(ftp.download(conn, "/" + name + ".bin", ItemKind::File, local.path()))),
            RemoteError(Code::Io, retrieving));
        EXPECT_TRUE(fs::is_empty(local.path()));
    }
}

TEST_F(FtpTest, AListingIsBoundedInBytesEntriesAndTime) {
    // The server sends 300 MB of long lines, 200,001 short ones, or a line every 0.2 s.
    FtpBackend ftp(passwords);
    auto list = [&](FtpBackend& backend, const std::string& path) {
        return run(backend.list(conn, path, fscore::Hidden::Skip));
    };
    // The 300 MB are never read to the end; reading stops once the 128 MiB bound is passed.
    EXPECT_EQ(error_of(list(ftp, "/flood")),
              RemoteError(Code::Io, "/flood: the listing passes 128 MiB"));
    // An absolute ceiling for the whole process. It leaves room for the 128 MiB of text and its
    // handling, but not for all the server sends plus copies of it.
    EXPECT_LT(peak_memory(), std::uint64_t{400} * 1024 * 1024);
    // The server sends 200,001 lines, one more than the limit, so this checks the exact edge.
    EXPECT_EQ(error_of(list(ftp, "/many")),
              RemoteError(Code::Io, "/many: the listing passes 200000 entries"));
    // The session stays in step after a listing it cut short.
    write_file(root() / "pub/a.txt", "a");
    auto listed = list(ftp, "/pub");
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 1U);
    auto lines = server.commands();
    // Still a single login after two listings that were cut off, so the rest of each was dealt
    // with without giving up the session.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "USER tester"), 1);
    // A target check in such a folder goes by the other looks.
    write_file(root() / "many/a.txt", "a");
    // The folder's listing passes the entry limit and cannot be used. The rename must still go
    // through, as the answers for the single name show it to be free.
    ASSERT_TRUE(run(ftp.rename(conn, "/many", "a.txt", "b.txt")));
    EXPECT_TRUE(fs::exists(root() / "many/b.txt"));

    Limits limits;
    // This limit covers the listing as a whole. With a line every 0.2 s the connection is never
    // quiet for long, so a limit on silence alone would not end it.
    limits.list = std::chrono::seconds(1);
    FtpBackend hurried(passwords, limits);
    EXPECT_EQ(error_of(list(hurried, "/trickle")),
              RemoteError(Code::Timeout, "list /trickle 超时"));
}

TEST_F(FtpTest, WhatAListingBuildsIsBoundedWhateverItsNamesHold) {
    // 200,000 lines of 600 bytes, inside both bounds of what is read, whose names are bytes
    // 0xFF: each is shown as three bytes, in the name and again in the address.
    FtpBackend ftp(passwords);
    // Resets the peak and keeps what was in use at this point, so memory held from earlier tests
    // is not counted below.
    const std::uint64_t held = reset_peak_memory();
    // As read, 200,000 lines of 600 bytes are 120,000,000 bytes, under the 134,217,728 of 128 MiB.
    // Shown, nearly each byte becomes three and appears twice, close to 720 million bytes, so the
    // bound has to be applied to what is built as well.
    EXPECT_EQ(error_of(run(ftp.list(conn, "/ff", fscore::Hidden::Skip))),
              RemoteError(Code::Io, "/ff: the listing passes 128 MiB once shown"));
#ifndef CORVANE_UNDER_ASAN
    // The sanitizer keeps freed blocks in quarantine, so the peak would measure it.
    EXPECT_LT(peak_memory() - held, std::uint64_t{600} * 1024 * 1024);
#endif
    write_file(root() / "pub/a.txt", "a");
    EXPECT_TRUE(run(ftp.list(conn, "/pub", fscore::Hidden::Skip)));
}

TEST_F(FtpTest, AReplyOfEmptyLinesIsBounded) {
    // "211-" and then empty lines without end, in answer to FEAT during a target check.
    FtpServer flood(FtpServer::Options{.drop_box = "refuse", .flood_feat = true});
    ASSERT_TRUE(flood.ok());
    write_file(flood.root() / "in/a.txt", "a");
    Limits limits;
    // The server keeps sending, and the time limit is generous, so it is the size of the reply
    // that has to end this. A timeout would fail the check for Io.
    limits.idle = std::chrono::seconds(20);
    FtpBackend ftp(passwords, limits);
    const std::uint64_t held = reset_peak_memory();
    auto error = error_of(run(ftp.rename(conn_for(flood), "/in", "a.txt", "b.txt")));
    EXPECT_EQ(error.code(), Code::Io) << error.text();
    EXPECT_THAT(error.message(), ::testing::HasSubstr("reply too long"));
    // Empty lines carry almost no text but still cost memory if each is stored, so the growth is
    // measured and not just the error.
    EXPECT_LT(peak_memory() - held, std::uint64_t{64} * 1024 * 1024);
    EXPECT_TRUE(fs::exists(flood.root() / "in/a.txt"));
}

TEST_F(FtpTest, AnErrorRepeatsAtMostTwoHundredCharactersOfTheServersReply) {
    FtpServer wordy(FtpServer::Options{.refuse_rename = true, .long_failures = true});
    ASSERT_TRUE(wordy.ok());
    write_file(wordy.root() / "in/a.txt", "a");
    FtpBackend ftp(passwords);
    auto error = error_of(run(ftp.rename(conn_for(wordy), "/in", "a.txt", "b.txt")));
    // Some of the server's text must still come through; cutting all of it would also pass the
    // length check.
    EXPECT_THAT(error.message(), ::testing::HasSubstr("www"));
    // Two hundred characters of the reply, with the rest of the room for the client's own words
    // and the two paths.
    EXPECT_LT(error.message().size(), std::size_t{400}) << error.text();
    EXPECT_TRUE(fs::exists(wordy.root() / "in/a.txt"));
}

TEST_F(FtpTest, OverIpv6DataConnectionsAreOpenedWithEpsv) {
    // pyftpdlib answers PASV on IPv6 with an address the client cannot read.
    FtpServer v6(FtpServer::Options{.host = "::1"});
    // Some machines and containers have no IPv6 loopback, which says nothing about the client, so
    // the test is skipped there.
    if (!v6.ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto c = conn_for(v6);
    // conn_for fills in the IPv4 loopback address, which has to be replaced for this server.
    c.host = "::1";
    write_file(v6.root() / "pub/a.txt", "over IPv6");
    write_file(local / "up.txt", "sent over IPv6");
    fs::create_directory(local / "in");
    FtpBackend ftp(passwords);

    auto listed = run(ftp.list(c, "/pub", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ((*listed)[0].name, "a.txt");
    auto got = run(ftp.download(c, "/pub/a.txt", ItemKind::File, local / "in"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(testing::read_file(local / "in/a.txt"), "over IPv6");
    auto stored = run(ftp.upload(c, local / "up.txt", "/pub"));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(testing::read_file(v6.root() / "pub/up.txt"), "sent over IPv6");
    EXPECT_TRUE(logged(v6, "EPSV"));
    // PASV must not even be tried first, since its answer is of no use on an IPv6 connection.
    EXPECT_FALSE(logged(v6, "PASV"));
}

TEST_F(FtpTest, ARefusedDataConnectionIsAConnectionErrorNotAMissingEntry) {
    FtpServer refusing(FtpServer::Options{.refuse_pasv = true});
    ASSERT_TRUE(refusing.ok());
    write_file(refusing.root() / "pub/a.txt", "a");
    const auto c = conn_for(refusing);
    FtpBackend ftp(passwords);
    auto listing = error_of(run(ftp.list(c, "/pub", fscore::Hidden::Skip)));
    // The file and its folder exist, so NotFound would be wrong. The 425 concerns the data
    // connection, and the whole reply is kept in the message.
    EXPECT_EQ(listing, RemoteError(Code::Io, "/pub: 425 Use EPSV."));
    auto download = error_of(run(ftp.download(c, "/pub/a.txt", ItemKind::File, local.path())));
    EXPECT_EQ(download, RemoteError(Code::Io, "retr /pub/a.txt: 425 Use EPSV."));
}

TEST_F(FtpTest, DownloadRefusesExistingAndUnusableNamesBeforeRetrieving) {
    write_file(root() / "pub/a.txt", "remote bytes");
    write_file(local / "dest/b.txt", "mine");
    write_file(root() / "pub/b.txt", "theirs");
    FtpBackend ftp(passwords);

    auto got = run(ftp.download(conn, "/pub/a.txt", ItemKind::File, local / "dest"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, local / "dest/a.txt");
    EXPECT_EQ(testing::read_file(local / "dest/a.txt"), "remote bytes");
    EXPECT_FALSE(fs::exists(local / "dest/a.txt.cv-partial"));

    // The error carries the local path, because it is the local file that stands in the way.
    EXPECT_EQ(error_of(run(ftp.download(conn, "/pub/b.txt", ItemKind::File, local / "dest"))),
              RemoteError(Code::DestExists, (local / "dest/b.txt").string()));
    EXPECT_EQ(testing::read_file(local / "dest/b.txt"), "mine");
    // The refusal comes before RETR, so no bytes are fetched for a file that could not be put in
    // place.
    EXPECT_FALSE(logged(server, "RETR /pub/b.txt"));
    // A path ending in "/" names the folder itself, which exists.
    EXPECT_EQ(error_of(run(ftp.download(conn, "/pub/", ItemKind::File, local / "dest"))).code(),
              Code::DestExists);
    for (std::string bad : {"/pub/..", "/pub/a:b", "/pub/a\\b"}) {
        // Skips the five characters of "/pub/", which leaves "..", "a:b" and "a\b". The name would
        // become a local file name, so one that climbs out of the folder or holds a separator or a
        // colon is refused.
        const std::string name = bad.substr(5);
        EXPECT_EQ(error_of(run(ftp.download(conn, bad, ItemKind::File, local / "dest"))),
                  RemoteError(Code::InvalidPath, "bad entry name: " + name));
    }
    EXPECT_EQ(error_of(run(ftp.download(conn, "/pub/none", ItemKind::File, local / "dest"))).code(),
              Code::NotFound);
    EXPECT_FALSE(fs::exists(local / "dest/none.cv-partial"));
}

// The local side writes to a file of its own: a user's files named like temporary ones stay as
// they are, whether the download succeeds or fails, with unnamed temporary files or without.
TEST_F(FtpTest, ADownloadKeepsAUsersFilesNamedLikeTemporaryOnes) {
    write_file(root() / "pub/report.txt", "remote bytes");
    FtpBackend ftp(passwords);
    for (const bool unnamed : {true, false}) {
        // Switches between the two ways of making the local temporary file: one without a name in
        // the folder, and one with a name, which could collide with a user's file.
        testing::allow_unnamed_files(unnamed);
        const fs::path dest = local / (unnamed ? "unnamed" : "named");
        write_file(dest / "report.txt.cv-partial", "the user's own");
        write_file(local / "victim", "keep");
        // A link named like the temporary file of the download that will fail. Opening that name
        // for writing would follow the link and empty "victim".
        fs::create_symlink(local / "victim", dest / "none.cv-partial");

        auto got = run(ftp.download(conn, "/pub/report.txt", ItemKind::File, dest));
        auto missing = run(ftp.download(conn, "/pub/none", ItemKind::File, dest));
        // Restored before the first ASSERT, which returns from the test on failure and would leave
        // the switch off for the tests after it.
        testing::allow_unnamed_files(true);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(testing::read_file(dest / "report.txt"), "remote bytes");
        EXPECT_EQ(error_of(missing).code(), Code::NotFound);
        EXPECT_EQ(testing::read_file(dest / "report.txt.cv-partial"), "the user's own");
        EXPECT_EQ(fs::read_symlink(dest / "none.cv-partial"), local / "victim");
        EXPECT_EQ(testing::read_file(local / "victim"), "keep");
        // report.txt, the user's report.txt.cv-partial and the link none.cv-partial. A fourth
        // entry would be a temporary file left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 3);
    }
}

TEST_F(FtpTest, FolderDownloadAndBadCharactersAreRefusedWithoutTraffic) {
    FtpBackend ftp(passwords);
    EXPECT_EQ(error_of(run(ftp.download(conn, "/pub", ItemKind::Folder, local.path()))),
              RemoteError(Code::Unsupported, "FTP 目录整传暂不支持"));
    // A line break ends an FTP command, so this name would send "DELE /pub/c" as a command of its
    // own. The name has to be refused as a whole, not shortened.
    EXPECT_EQ(error_of(run(ftp.rename(conn, "/pub", "a.txt", "b\r\nDELE /pub/c"))).code(),
              Code::InvalidPath);
    EXPECT_EQ(error_of(run(ftp.remove(conn, "/pub\n", ItemKind::File))).code(), Code::InvalidPath);
    // The length is given explicitly; without it the string would end at the zero byte and the
    // path would be just "/a".
    EXPECT_EQ(error_of(run(ftp.list(conn, std::string("/a\0b", 4), fscore::Hidden::Skip))).code(),
              Code::InvalidPath);
    auto bad_user = conn;
    bad_user.username = "tester\r\nSITE x";
    EXPECT_EQ(error_of(run(ftp.test(bad_user, std::string("pw")))).code(), Code::InvalidUser);
    // A bad password is reported as Auth and not as InvalidUser. The message does not repeat the
    // password.
    EXPECT_EQ(error_of(run(ftp.test(conn, std::string("pw\nDELE x")))),
              RemoteError(Code::Auth, "login: bad character in credentials"));
    // Not even USER was sent: each of these was refused before the session spoke to the server.
    EXPECT_TRUE(server.commands().empty());
}

TEST_F(FtpTest, RenameAndRecursiveRemove) {
    write_file(root() / "pub/a.txt", "a");
    write_file(root() / "pub/b.txt", "b");
    write_file(root() / "tree/one.txt", "1");
    write_file(root() / "tree/deep/two.txt", "2");
    fs::create_directories(root() / "tree/deep/empty");
    FtpBackend ftp(passwords);

    auto renamed = run(ftp.rename(conn, "/pub", "a.txt", "c.txt"));
    ASSERT_TRUE(renamed) << renamed.error().text();
    // Rename answers with the entry's new URI, whereas upload answers with the plain remote path.
    EXPECT_EQ(*renamed, "ftp://Box/pub/c.txt");
    EXPECT_TRUE(fs::exists(root() / "pub/c.txt"));
    EXPECT_EQ(error_of(run(ftp.rename(conn, "/pub", "c.txt", "b.txt"))),
              RemoteError(Code::DestExists, "/pub/b.txt"));
    EXPECT_EQ(testing::read_file(root() / "pub/b.txt"), "b");
    // The looks that showed the target free before show it free again; RNFR refuses the
    // missing source.
    auto gone = error_of(run(ftp.rename(conn, "/pub", "gone", "x")));
    EXPECT_EQ(gone.code(), Code::Io);
    EXPECT_THAT(gone.message(), ::testing::StartsWith("rename /pub/gone→/pub/x: 550"));
    EXPECT_FALSE(fs::exists(root() / "pub/x"));

    // RMD removes only empty folders, so the contents of tree and of deep must go before the
    // folders themselves. The folder "empty" covers one with nothing to delete in it.
    ASSERT_TRUE(run(ftp.remove(conn, "/tree", ItemKind::Folder)));
    EXPECT_FALSE(fs::exists(root() / "tree"));
    ASSERT_TRUE(run(ftp.remove(conn, "/pub/b.txt", ItemKind::File)));
    EXPECT_FALSE(fs::exists(root() / "pub/b.txt"));
    auto rm = error_of(run(ftp.remove(conn, "/pub/b.txt", ItemKind::File)));
    EXPECT_THAT(rm.message(), ::testing::StartsWith("rm /pub/b.txt: 550"));
    auto rmdir = error_of(run(ftp.remove(conn, "/nothing", ItemKind::Folder)));
    // Removing a folder starts by listing it, so a missing one fails in that step and the message
    // begins with "list" and not with a removal.
    EXPECT_THAT(rmdir.message(), ::testing::StartsWith("list /nothing: "));
}

TEST_F(FtpTest, ConnectFailuresAndTest) {
    FtpBackend ftp(passwords);
    EXPECT_EQ(error_of(run(ftp.test(conn, std::nullopt))),
              RemoteError(Code::Auth, "no password available"));
    auto wrong = error_of(run(ftp.test(conn, std::string("wrong"))));
    EXPECT_EQ(wrong.code(), Code::Auth);
    EXPECT_THAT(wrong.message(), ::testing::StartsWith("login: 530"));

    auto tested = run(ftp.test(conn, std::string(FtpServer::password)));
    ASSERT_TRUE(tested) << tested.error().text();
    // Success is an optional that holds an empty string, which is not the same as nullopt.
    EXPECT_EQ(*tested, std::optional<std::string>(""));
    // A connection made by test() is not kept for later operations, so trying out a password never
    // leaves a session in the pool.
    EXPECT_EQ(run(ftp.pool().find(conn.id)), nullptr);

    auto no_saved = conn;
    // No password is stored under this id, so the lookup fails. It also differs from the id used
    // so far, so no existing session could serve it.
    no_saved.id = "c-none";
    EXPECT_EQ(error_of(run(ftp.list(no_saved, "/", fscore::Hidden::Skip))),
              RemoteError(Code::Auth, "no password available"));

    auto closed = conn;
    // The port number stays in conn while the listener goes away, so the connection is refused and
    // not left waiting.
    server.stop();
    auto refused = error_of(run(ftp.test(closed, std::string("pw"))));
    EXPECT_EQ(refused.code(), Code::Connect);
    EXPECT_THAT(refused.message(),
                ::testing::StartsWith("127.0.0.1:" + std::to_string(conn.port) + " "));
}

TEST_F(FtpTest, ServerWithoutGreetingTimesOut) {
    FtpServer silent(FtpServer::Options{"silent", ""});
    ASSERT_TRUE(silent.ok());
    Limits limits;
    // Kept short so that the test ends quickly. The resulting error is worded as a failed connect,
    // with the address, because no session had begun.
    limits.connect = std::chrono::milliseconds(300);
    FtpBackend ftp(passwords, limits);
    const std::string where = "127.0.0.1:" + std::to_string(silent.port());
    EXPECT_EQ(error_of(run(ftp.test(conn_for(silent), std::string("pw")))),
              RemoteError(Code::Timeout, "connect " + where + " 超时"));
}

TEST_F(FtpTest, DataGoesToTheControlPeerWhateverPasvSays) {
    // The second option is the address the server puts into its PASV answer. The listing must
    // arrive all the same, since only the port is taken from there and the host stays that of the
    // control connection.
    FtpServer elsewhere(FtpServer::Options{"normal", "127.0.0.9"});
    ASSERT_TRUE(elsewhere.ok());
    write_file(elsewhere.root() / "f.txt", "x");
    auto c = conn_for(elsewhere);
    FtpBackend ftp(passwords);
    auto listed = run(ftp.list(c, "/", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ((*listed)[0].name, "f.txt");
}

TEST_F(FtpTest, RestartedServerIsNoticedByTheProbe) {
    FtpBackend ftp(passwords);
    ASSERT_TRUE(run(ftp.list(conn, "/", fscore::Hidden::Skip)));
    // The session is remembered so that it can be compared with the one found after the restart.
    auto first = run(ftp.pool().find(conn.id));
    ASSERT_NE(first, nullptr);
    // The server comes back on the same port, but the old control connection died with it. The
    // client learns this only when it uses the session again.
    ASSERT_TRUE(server.restart());

    auto again = run(ftp.list(conn, "/", fscore::Hidden::Skip));
    ASSERT_TRUE(again) << again.error().text();
    auto second = run(ftp.pool().find(conn.id));
    ASSERT_NE(second, nullptr);
    // The listing succeeded on a new session without the caller seeing an error, and the old one
    // is marked as broken.
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->broken());

    // Down for good: the connect error is answered.
    server.stop();
    EXPECT_EQ(error_of(run(ftp.list(conn, "/", fscore::Hidden::Skip))).code(), Code::Connect);

    // After invalidate the next operation logs in afresh.
    ASSERT_TRUE(server.restart());
    // After this the pool must be empty, so the listing below can only succeed by logging in
    // again.
    run(ftp.pool().invalidate(conn.id));
    EXPECT_EQ(run(ftp.pool().find(conn.id)), nullptr);
    ASSERT_TRUE(run(ftp.list(conn, "/", fscore::Hidden::Skip)));
}

TEST_F(FtpTest, StalledTransferTimesOutAndTheNextOperationWorksAtOnce) {
    write_file(root() / "stall.bin", "never sent");
    Limits limits;
    // This bounds a time without progress. The server never sends a byte of stall.bin, so the
    // download ends after 400 ms.
    limits.transfer = std::chrono::milliseconds(400);
    FtpBackend ftp(passwords, limits);

    EXPECT_EQ(error_of(run(ftp.download(conn, "/stall.bin", ItemKind::File, local.path()))),
              RemoteError(Code::Timeout, "download /stall.bin 超时"));
    EXPECT_FALSE(fs::exists(local / "stall.bin.cv-partial"));
    // The stalled session is dropped and not reused: a reply to the old RETR that came late would
    // be taken for the answer to the next command.
    EXPECT_EQ(run(ftp.pool().find(conn.id)), nullptr);

    auto listed = run(ftp.list(conn, "/", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 1U);
}

TEST_F(FtpTest, ATransferThatKeepsMovingIsNeverCutByTheLimit) {
    // 8 MiB at 1 MiB/s takes well over twice the limit, which bounds only a time without a
    // byte. (The server's throttle pauses up to 2 s at a time, so the limit is above that.)
    FtpServer slow(FtpServer::Options{.rate = 1024 * 1024});
    ASSERT_TRUE(slow.ok());
    remote::RemoteConn via = conn_for(slow);
    std::string data(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats every 251 bytes, a prime that no power-of-two buffer size is a
        // multiple of. A block that was lost, doubled or moved therefore changes the contents,
        // where a run of equal bytes would hide it.
        data[i] = static_cast<char>(i * 131 % 251);
    }
    write_file(local / "up.bin", data);
    write_file(slow.root() / "down.bin", data);
    fs::create_directory(local / "in");
    Limits limits;
    limits.transfer = std::chrono::seconds(3);
    FtpBackend ftp(passwords, limits);

    auto sent = run(ftp.upload(via, local / "up.bin", "/"));
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(testing::read_file(slow.root() / "up.bin"), data);
    auto got = run(ftp.download(via, "/down.bin", ItemKind::File, local / "in"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(testing::read_file(local / "in/down.bin"), data);
}

TEST_F(FtpTest, ADownloadCutMidwayIsAConnectionErrorAndLeavesNoPartialFile) {
    // At 256 KiB/s the 4 MiB need about 16 s, which leaves ample time to stop the server in the
    // middle.
    FtpServer slow(FtpServer::Options{.rate = 256 * 1024});
    ASSERT_TRUE(slow.ok());
    remote::RemoteConn via = conn_for(slow);
    write_file(slow.root() / "big.bin", std::string(4 * 1024 * 1024, 'x'));
    FtpBackend ftp(passwords);

    // Written by the transfer thread and read here only after join, so it needs no lock.
    remote::RemoteResult<fs::path> got;
    std::thread transfer(
        [&] { got = run(ftp.download(via, "/big.bin", ItemKind::File, local.path())); });
    // Waits until bytes have arrived, so that the cut falls in the middle and not before the
    // start. Open files are measured because the temporary file may have no name that a look into
    // the folder would find.
    while (testing::open_file_bytes_in(local.path()) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    slow.stop();
    transfer.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code(), Code::Io) << got.error().text();
    EXPECT_TRUE(fs::is_empty(local.path())) << "the local file went with the download";
}

/// A free loopback port, found by binding to port 0.
int free_port() {
    // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
    // server about to be started on it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// Tells whether something listens on the port. The overload with an error code is used, because a
// refused connection is the normal answer while the server is still starting and must not throw.
bool accepts(int port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                   ec);
    return !ec;
}

// A second, independent server: vsftpd with anonymous login into a folder of its own.
class FtpVsftpd : public ::testing::Test {
protected:
    void SetUp() override {
        ftp_user = ::getpwnam("ftp");
        // Without the package, its user or root, the tests built on this fixture are skipped: a
        // skip in SetUp keeps the body from running.
        if (!fs::exists("/usr/sbin/vsftpd") || ftp_user == nullptr || !testing::running_as_root()) {
            GTEST_SKIP() << "vsftpd needs its package, its \"ftp\" user and root to start";
        }
        fs::create_directories(root);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(root.c_str(), 0755);
        // vsftpd's chroot folder for its unprivileged parts must exist, be empty and be no one
        // else's to write; the system's own is made only by its service.
        fs::create_directories(empty);
        ::chmod(empty.c_str(), 0755);
        conn.id = "c-vs";
        conn.name = "vs";
        conn.kind = "ftp";
        conn.host = "127.0.0.1";
        conn.username = "anonymous";
        // Stored under the id set above. The port is still missing at this point and is filled in
        // by start().
        ASSERT_TRUE(remote::password_set(passwords, conn.id, "guest@"));
    }

    /// A folder the anonymous user may write into.
    void writable(const fs::path& folder) const {
        // vsftpd refuses an anonymous root that the anonymous user can write to, so tests hand
        // over a folder below the root and leave the root itself alone. Only the folder changes
        // owner, not the files put into it.
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), ftp_user->pw_uid, ftp_user->pw_gid), 0);
    }

    /// Starts vsftpd with the lines `extra` added to its configuration; false when it did not
    /// come up.
    bool start(const std::string& extra = "") {
        // Files can be prepared before this call, as vsftpd reads them from disk. The port goes
        // both into conn and into the configuration, so operations on conn work only after
        // start().
        const int port = free_port();
        conn.port = static_cast<std::uint16_t>(port);
        // background=NO keeps vsftpd a direct child, so that it ends with the Child object. The
        // lines in extra come last and need their own line end. vsftpd accepts no blanks around
        // "=", so the pieces are joined without any.
        dir.write("vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                 "listen_port=" +
                                     std::to_string(port) +
                                     "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                                     "anon_root=" +
                                     root.string() +
                                     "\nwrite_enable=YES\nanon_upload_enable=YES\n"
                                     "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
                                     "anon_umask=022\nseccomp_sandbox=NO\n"
                                     "secure_chroot_dir=" +
                                     empty.string() +
                                     "\nxferlog_enable=NO\ndirmessage_enable=NO\n" + extra);
        vsftpd = std::make_unique<testing::Child>(
            std::vector<std::string>{"/usr/sbin/vsftpd", (dir / "vsftpd.conf").string()});
        bool up = false;
        // Tries up to 50 times with 100 ms between, about 5 s in all, and stops at the first
        // connection accepted. The assignment inside the condition is what records the success.
        for (int i = 0; i < 50 && !(up = accepts(port)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return up;
    }

    const passwd* ftp_user = nullptr;
    testing::TempDir dir;
    // Built from dir, so dir must stay declared before these two; members are initialised in the
    // order of their declaration.
    const fs::path root = dir / "root";
    const fs::path empty = dir / "empty";
    // Declared after dir and so destroyed before it: the server goes away first and then the
    // folder it serves.
    std::unique_ptr<testing::Child> vsftpd;
    platform::FakeCredentials passwords;
    remote::RemoteConn conn;
};

// Goes through the basic operations against a server that shares no code with the fixture, so a
// habit of pyftpdlib cannot hide a mistake in the client.
TEST_F(FtpVsftpd, ListsTransfersRenamesAndRemoves) {
    writable(root / "pub");
    write_file(root / "pub/a.txt", "from vsftpd");
    write_file(root / "twins/ leading.txt", "blank first");
    write_file(root / "twins/leading.txt", "plain");
    fs::create_directories(root / "empty");
    if (!start()) {
        GTEST_SKIP() << "vsftpd did not start on this machine";
    }
    FtpBackend ftp(passwords);
    testing::TempDir local;
    write_file(local / "up.txt", "to vsftpd");

    auto listed = run(ftp.list(conn, "/pub", fscore::Hidden::Skip));
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1U);
    // The size 11 is the length of "from vsftpd".
    EXPECT_EQ((*listed)[0], (RemoteEntry{"a.txt", "ftp://vs/pub/a.txt", 11, 0, false, false}));

    auto twins = run(ftp.list(conn, "/twins", fscore::Hidden::Skip));
    ASSERT_TRUE(twins) << twins.error().text();
    std::vector<std::string> names;
    for (const RemoteEntry& entry : *twins) {
        names.push_back(entry.name);
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(" leading.txt", "leading.txt"));
    auto blank = run(ftp.download(conn, "/twins/ leading.txt", ItemKind::File, local.path()));
    ASSERT_TRUE(blank) << blank.error().text();
    EXPECT_EQ(testing::read_file(local / " leading.txt"), "blank first");

    // vsftpd answers LIST of a missing path or a file as if it listed a folder.
    for (const std::string path : {"/pub/missing", "/pub/a.txt", "/twins/*.txt"}) {
        auto listing = run(ftp.list(conn, path, fscore::Hidden::Skip));
        ASSERT_FALSE(listing) << path;
        EXPECT_EQ(listing.error().code(), Code::NotFound) << path;
    }
    // The other side of the same check: an empty listing of a folder that does exist must not be
    // turned into an error.
    auto empty = run(ftp.list(conn, "/empty", fscore::Hidden::Skip));
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->empty());

    auto stored = run(ftp.upload(conn, local / "up.txt", "/pub"));
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(testing::read_file(root / "pub/up.txt"), "to vsftpd");
    auto renamed = run(ftp.rename(conn, "/pub", "up.txt", "moved.txt"));
    ASSERT_TRUE(renamed) << renamed.error().text();
    auto got = run(ftp.download(conn, "/pub/moved.txt", ItemKind::File, local.path()));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(testing::read_file(local / "moved.txt"), "to vsftpd");
    ASSERT_TRUE(run(ftp.remove(conn, "/pub/moved.txt", ItemKind::File)));
    EXPECT_FALSE(fs::exists(root / "pub/moved.txt"));
}

TEST_F(FtpVsftpd, NamesHiddenFromListingsAreNeverReplaced) {
    writable(root / "in");
    const fs::path in = root / "in";
    write_file(in / "secret.txt", "theirs");
    write_file(in / "mine.txt", "mine");
    const auto before = folder_state(in);
    // Hides names beginning with "secret" from listings while the file stays reachable by its
    // name, so the listing alone would make the target look free.
    if (!start("hide_file={secret*}\n")) {
        GTEST_SKIP() << "vsftpd did not start on this machine";
    }
    FtpBackend ftp(passwords);
    testing::TempDir local;
    write_file(local / "secret.txt", "upload");
    EXPECT_EQ(error_of(run(ftp.rename(conn, "/in", "mine.txt", "secret.txt"))),
              RemoteError(Code::DestExists, "/in/secret.txt"));
    EXPECT_EQ(error_of(run(ftp.upload(conn, local / "secret.txt", "/in"))),
              RemoteError(Code::DestExists, "/in/secret.txt"));
    EXPECT_EQ(folder_state(in), before);
    // A free name is still free: the looks vsftpd answers show it.
    ASSERT_TRUE(run(ftp.rename(conn, "/in", "mine.txt", "free.txt")));
    EXPECT_EQ(testing::read_file(in / "free.txt"), "mine");
}

TEST_F(FtpVsftpd, AnUploadOnlyFolderHasNothingReplaced) {
    // As administrators deny the looks of an upload-only folder.
    writable(root / "in");
    const fs::path in = root / "in";
    write_file(in / "exists.txt", "theirs");
    write_file(in / "mine.txt", "mine");
    fs::create_symlink("nowhere", in / "dangling");
    const auto before = folder_state(in);
    // With SIZE and LIST denied, a "no" says nothing about the name. DELE is not on the list, so
    // the client can still remove an empty file of its own.
    if (!start("cmds_denied=LIST,NLST,MLSD,STAT,RETR,SIZE,MDTM\n")) {
        GTEST_SKIP() << "vsftpd did not start on this machine";
    }
    FtpBackend ftp(passwords);
    testing::TempDir local;
    // The free name is refused like the taken ones, since the server's answers for all three look
    // the same.
    for (const std::string to : {"exists.txt", "dangling", "free"}) {
        EXPECT_EQ(error_of(run(ftp.rename(conn, "/in", "mine.txt", to))),
                  RemoteError(Code::Io, "cannot check whether /in/" + to + " exists"));
        write_file(local / to, "upload");
        // The whole message is compared here: the empty file could be removed, so there is no
        // leftover to name.
        EXPECT_EQ(error_of(run(ftp.upload(conn, local / to, "/in"))),
                  RemoteError(Code::Io, "cannot check whether /in/" + to + " exists"));
    }
    // Covers the uploads too, so the empty files they stored while deciding are gone again.
    EXPECT_EQ(folder_state(in), before);
}

} // namespace
} // namespace corvane::ftp
