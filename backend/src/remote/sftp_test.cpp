/*
 * Exercises the SFTP backend and its client over real connections to local test servers, a
 * scripted server that gives false answers, a relay that slows or cuts the traffic, and a socket
 * that stays silent. A test takes a record from conn() or liar(), changes the fields it is about,
 * calls backend() or SftpClient::connect, waits for the task with run() and checks code and
 * message with expect_error. The servers' folders lie on this machine, so they are laid out and
 * checked directly through the file system. The servers and their logs are shared between tests,
 * which is why folders there carry different names.
 */
#include "remote/sftp.hpp"

#include "platform/fake/fake_credentials.hpp"
#include "remote/credentials.hpp"
#include "remote/registry.hpp"
#include "state/state_cmd.hpp"
#include "testing/fake_app.hpp"
#include "testing/peak_memory.hpp"
#include "testing/process.hpp"
#include "testing/relay.hpp"
#include "testing/sanitizers.hpp"
#include "testing/shown_names.hpp"
#include "testing/sshd.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unnamed_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Code = RemoteError::Code;
using remote::raw_name;
using remote::shown_name;
using testing::Relay;
using testing::Sshd;
using testing::TempDir;

// ---- The server ------------------------------------------------------------------------------

std::string read_all(const fs::path& p) {
    return testing::read_file(p);
}

void write_file(const fs::path& p, const std::string& data) {
    // The temporary stream closes at the end of the statement, so the data is in the file before a
    // caller changes its owner or reads it.
    std::ofstream(p, std::ios::binary) << data;
}

/// Kills every process below the server's main process: the sessions of all its clients.
void kill_sessions(int server_pid) {
    // The whole parent-to-children table is built before the first kill: once a parent is dead its
    // children get another parent and could no longer be found below the server. The server's main
    // process is not killed itself, so it can take the next connection.
    std::map<int, std::vector<int>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Only the folders in /proc whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_all(e.path() / "stat");
        // The second field is the command name in parentheses, which may itself hold spaces and
        // parentheses, so the last ')' is searched. From "42 (a) b) S 7" the text after it is "S
        // 7": state S, parent 7. A text without ')' is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<int> todo = {server_pid};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        for (const int child : children[pid]) {
            ::kill(child, SIGKILL);
            // Queued so that a later round reaches the children of this child too; a process
            // without children finds an empty list.
            todo.push_back(child);
        }
    }
}

/// A folder on the server, owned by the test user and removed at the end.
class RemoteDir {
public:
    explicit RemoteDir(const std::string& name) : m_path(Sshd::get().data_dir + "/" + name) {
        // Clears what an interrupted run may have left, so that tests which count the entries
        // start from none.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
        own(m_path);
    }
    ~RemoteDir() {
        // The form with an error code does not throw, as a destructor must not.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    RemoteDir(const RemoteDir&) = delete;
    RemoteDir& operator=(const RemoteDir&) = delete;

    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    /// A file owned by the test user.
    void file(const std::string& rel, const std::string& data) const {
        write_file(*this / rel, data);
        own(*this / rel);
    }
    /// A folder owned by the test user.
    void folder(const std::string& rel) const {
        fs::create_directories(*this / rel);
        own(*this / rel);
    }
    // Uses lchown, so a link changes its own owner and not that of its target; this works for
    // dangling links as well.
    static void own(const fs::path& p) {
        (void)::lchown(p.c_str(), Sshd::get().uid, Sshd::get().gid);
    }

private:
    std::string m_path;
};

// ---- Harness ---------------------------------------------------------------------------------

template <class T> T run(runtime::Task<T> task) {
    // Blocks the calling thread until the task is done, so a test that needs two operations at
    // once starts a thread for one of them.
    return runtime::global().block_on(std::move(task));
}

class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a usable server the test is skipped, not failed, and its body does not run.
        if (!Sshd::get().problem.empty()) {
            GTEST_SKIP() << Sshd::get().problem;
        }
        // The store has to be in the app before a backend looks for it. The password is saved
        // under "c1", the id conn() uses, because calls such as list and upload are given a
        // connection but no password.
        ASSERT_TRUE(m_app.manage<platform::CredentialStore>(m_credentials));
        ASSERT_TRUE(remote::password_set(*m_credentials, "c1", Sshd::get().password).has_value());
    }

    /// The server of testing/lying_sftp.py, whose names no real server sends; no key trusted.
    static RemoteConn liar() {
        // Starts from conn() so that id, name and user stay the same. The saved key has to go, or
        // this server's key would be compared with that of the first server.
        RemoteConn c = conn();
        c.port = static_cast<std::uint16_t>(Sshd::get().lying_port);
        c.known_host_key.clear();
        return c;
    }

    /// A password connection "nas" to the first server, its key trusted.
    static RemoteConn conn() {
        RemoteConn c;
        // The id under which SetUp stores the password. The login method is left at the record's
        // default; tests about other methods set it.
        c.id = "c1";
        c.name = "nas";
        c.host = "127.0.0.1";
        c.port = static_cast<std::uint16_t>(Sshd::get().port);
        c.username = Sshd::get().user;
        c.known_host_key = Sshd::get().fingerprint;
        return c;
    }

    SftpBackend& backend(Limits limits = {}) {
        // Replaces the backend of an earlier call together with its pool, so a reference from that
        // call must not be used any more. Tests that look at the pool keep one reference
        // throughout.
        m_backend = std::make_unique<SftpBackend>(m_app, limits);
        return *m_backend;
    }

    testing::FakeApp m_app;
    std::shared_ptr<platform::FakeCredentials> m_credentials =
        std::make_shared<platform::FakeCredentials>();
    // Declared last and so destroyed first, while the app it was built on still exists.
    std::unique_ptr<SftpBackend> m_backend;
};

template <class T>
void expect_error(const remote::RemoteResult<T>& r, Code code, const std::string& message) {
    // An ASSERT in a helper leaves just the helper; the calling test goes on with its next line.
    ASSERT_FALSE(r.has_value()) << "expected " << remote::code_text(code) << ": " << message;
    EXPECT_EQ(r.error(), RemoteError(code, message)) << r.error().text();
}

template <class T>
void expect_error_prefix(const remote::RemoteResult<T>& r, Code code, const std::string& prefix) {
    ASSERT_FALSE(r.has_value()) << "expected " << remote::code_text(code) << ": " << prefix;
    EXPECT_EQ(r.error().code(), code) << r.error().text();
    EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix) << r.error().text();
    // The text after the prefix comes from the system or the server and may be worded differently
    // from one to another. It must be there, but its words are not compared.
    EXPECT_GT(r.error().message().size(), prefix.size()) << "no error text after the prefix";
}

std::vector<std::string> names_of(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    return names;
}

/// A loopback listener that takes connections into its queue and never says a word.
class SilentListener {
public:
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The zeroed address asks for port 0, so the system picks a free one and getsockname
        // reports it. After listen the kernel completes TCP connections by itself without an
        // accept, so a client connects and then waits for a greeting. If a step fails the port
        // stays 0, which the tests check.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            m_port = ntohs(a.sin_port);
        }
    }
    ~SilentListener() { ::close(m_fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// ---- Session set-up --------------------------------------------------------------------------

TEST_F(SftpTest, HostKeyIsTrustedOnFirstUseAndComparedExactlyAfterwards) {
    RemoteConn first = conn();
    first.known_host_key.clear();
    auto fresh = run(backend().test(first, Sshd::get().password));
    ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
    // Without a saved key the test succeeds and hands back the server's fingerprint for saving;
    // with a matching key, below, it hands back nothing.
    EXPECT_EQ(*fresh, std::optional<std::string>(Sshd::get().fingerprint));
    EXPECT_EQ(fresh->value_or("").size(), 50U);

    auto trusted = run(backend().test(conn(), Sshd::get().password));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().text();
    EXPECT_EQ(*trusted, std::nullopt);

    std::string lower = Sshd::get().fingerprint;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    struct Case {
        std::string saved;
        int port;
        std::string now;
    };
    // The first two saved keys differ from the real one just in letter case or by a space at the
    // end, and still count as changed. The third case keeps the right key but goes to the port of
    // a server with another one. The message must show both values unaltered.
    const std::vector<Case> cases = {
        {lower, Sshd::get().port, Sshd::get().fingerprint},
        {Sshd::get().fingerprint + " ", Sshd::get().port, Sshd::get().fingerprint},
        {Sshd::get().fingerprint, Sshd::get().alt_port, Sshd::get().alt_fingerprint},
    };
    for (const auto& c : cases) {
        RemoteConn changed = conn();
        changed.known_host_key = c.saved;
        changed.port = static_cast<std::uint16_t>(c.port);
        expect_error(run(backend().test(changed, Sshd::get().password)), Code::HostKey,
                     "server key changed: saved=" + c.saved + ", now=" + c.now);
    }
    // Neither the password nor any other credential reached the server with the other key.
    const std::string log = read_all(Sshd::get().alt_log);
    // Proves first that the log is that of a server which was reached; with an empty log the
    // checks below would pass without showing anything.
    EXPECT_NE(log.find("Connection from"), std::string::npos) << log;
    for (const char* attempt : {"password", "publickey", "Accepted", "Failed", "Invalid user"}) {
        EXPECT_EQ(log.find(attempt), std::string::npos) << attempt << " in\n" << log;
    }
}

// The server holds an RSA and an ed25519 key; the library alone would choose ed25519.
TEST_F(SftpTest, ATrustedKeyIsFoundBesideAnotherKeyOfTheServer) {
    RemoteConn rsa = conn();
    rsa.port = static_cast<std::uint16_t>(Sshd::get().multi_key_port);
    rsa.known_host_key = Sshd::get().multi_key_rsa_fingerprint;
    // Two rounds, each with a new backend and so a new connection, so that a key choice that
    // varies between connections can show.
    for (int i = 0; i < 2; ++i) {
        auto tested = run(backend().test(rsa, Sshd::get().password));
        ASSERT_TRUE(tested.has_value()) << i << ": " << tested.error().text();
        EXPECT_EQ(*tested, std::nullopt);
    }
    // A key the server does not hold is still a changed key.
    RemoteConn other = rsa;
    other.known_host_key = Sshd::get().alt_fingerprint;
    // Only the start of the message is compared: the server holds two keys, and the one it reports
    // after "now=" is left open.
    expect_error_prefix(run(backend().test(other, Sshd::get().password)), Code::HostKey,
                        "server key changed: saved=" + Sshd::get().alt_fingerprint + ", now=");
}

TEST_F(SftpTest, AuthenticatesByTheMethodTheRecordNames) {
    const auto& keys = Sshd::get().keys;
    struct Case {
        std::string label, auth;
        std::optional<std::string> password;
        std::string key_path;
        std::optional<RemoteError> error; // none: logs in
    };
    const std::string missing_key = Sshd::get().data_dir + "/no-such-key";
    // A missing password and an empty one are different cases: without one the answer is "no
    // password available", while the empty one comes back as rejected by the server. The method's
    // name is compared exactly, so "Password" is as invalid as no method. The key cases cover four
    // file formats that log in and three files that fail with their own reason.
    const std::vector<Case> cases = {
        {"password", "password", Sshd::get().password, "", std::nullopt},
        {"wrong password", "password", "wrong", "",
         RemoteError(Code::Auth, "password rejected by server")},
        {"empty password", "password", "", "",
         RemoteError(Code::Auth, "password rejected by server")},
        {"no password", "password", std::nullopt, "",
         RemoteError(Code::Auth, "no password available")},
        {"method in capitals", "Password", Sshd::get().password, "",
         RemoteError(Code::InvalidAuth, "auth: Password")},
        {"no method", "", Sshd::get().password, "", RemoteError(Code::InvalidAuth, "auth: ")},
        {"OpenSSH ed25519 key", "key", std::nullopt, keys.at("ed25519"), std::nullopt},
        {"PEM RSA key", "key", std::nullopt, keys.at("rsaPem"), std::nullopt},
        {"PKCS#8 RSA key", "key", std::nullopt, keys.at("rsaPkcs8"), std::nullopt},
        {"PEM EC key", "key", std::nullopt, keys.at("ecPem"), std::nullopt},
        {"key with a passphrase", "key", std::nullopt, keys.at("encrypted"),
         RemoteError(Code::Io, "load key " + keys.at("encrypted") +
                                   ": the key is protected by a passphrase")},
        {"relative key file", "key", std::nullopt, "id_ed25519",
         RemoteError(Code::Io, "load key id_ed25519: the key path is not absolute")},
        {"missing key file", "key", std::nullopt, missing_key,
         RemoteError(Code::Io,
                     "load key " + missing_key + ": No such file or directory (os error 2)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RemoteConn login = conn();
        login.auth = c.auth;
        login.key_path = c.key_path;
        // test() is given the password of the case, so the one SetUp stored plays no part in the
        // expected outcomes.
        auto r = run(backend().test(login, c.password));
        if (c.error) {
            expect_error(r, c.error->code(), c.error->message());
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().text();
        }
    }
}

TEST_F(SftpTest, APasswordAnswersAKeyboardInteractiveServerAndOthersSayWhatTheyOffer) {
    const Sshd& servers = Sshd::with_auth_servers();
    // A failure and not a skip: when SetUp found the first server usable, these additional ones
    // are expected to run too.
    ASSERT_TRUE(servers.problem.empty()) << servers.problem;
    struct Case {
        std::string label;
        int port;
        std::string password;
        std::optional<RemoteError> error; // none: logs in
    };
    const std::vector<Case> cases = {
        {"keyboard-interactive", servers.kbd_port, servers.password, std::nullopt},
        {"keyboard-interactive, wrong password", servers.kbd_port, "wrong",
         RemoteError(Code::Auth, "password rejected by server")},
        {"public keys only", servers.key_only_port, servers.password,
         RemoteError(Code::Auth, "the server offers no password login; it offers: publickey")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RemoteConn login = conn();
        login.port = static_cast<std::uint16_t>(c.port);
        login.username = servers.user;
        // These servers are other ones than the server whose key conn() carries, so the connection
        // is made as a first use.
        login.known_host_key.clear();
        auto r = run(backend().test(login, c.password));
        if (c.error) {
            expect_error(r, c.error->code(), c.error->message());
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().text();
        }
    }
    // A successful login alone does not tell which method was used; the server's log does.
    const std::string log = read_all(servers.kbd_log);
    EXPECT_NE(log.find("Accepted keyboard-interactive/pam for " + servers.user), std::string::npos)
        << log;
}

TEST_F(SftpTest, ConnectFailuresNameTheHost) {
    // A port nothing listens on: take a free one and close it again.
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
    // reports. The socket never listens and is closed before the connection is tried, so the
    // attempt is refused.
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len);
    const auto closed_port = ntohs(a.sin_port);
    ::close(closed);

    RemoteConn refused = conn();
    refused.port = closed_port;
    expect_error(run(backend().test(refused, "x")), Code::Connect, "127.0.0.1:Connection refused");

    RemoteConn unknown = conn();
    // The top-level name "invalid" is reserved and does not resolve. The resolver's wording
    // differs between systems, so just the host and a following text are expected.
    unknown.host = "no-such-host.invalid";
    expect_error_prefix(run(backend().test(unknown, "x")), Code::Connect, "no-such-host.invalid:");

    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    RemoteConn mute = conn();
    mute.port = silent.port();
    // The listener completes the TCP connection but sends no SSH greeting, so the limit must cover
    // the greeting too and not just the TCP connect.
    expect_error(run(backend({.connect = 300ms}).test(mute, "x")), Code::Timeout,
                 "connect 127.0.0.1:" + std::to_string(mute.port) + " 超时");
}

// At the real limit, since the SSH library has a shorter wait of its own that must not answer
// first; the listing and the connection test run side by side.
TEST_F(SftpTest, ASilentServerTimesOutAtTheConnectLimitForListingAndTest) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    RemoteConn mute = conn();
    mute.port = silent.port();
    SftpBackend& sftp = backend();
    struct Outcome {
        std::optional<RemoteError> error;
        std::chrono::steady_clock::duration took{};
    };
    // Keeps the error and the time taken; a successful result leaves the error empty, which then
    // fails the comparison below.
    const auto timed = [](auto task) {
        const auto start = std::chrono::steady_clock::now();
        auto result = run(std::move(task));
        Outcome out;
        out.took = std::chrono::steady_clock::now() - start;
        if (!result) {
            out.error = result.error();
        }
        return out;
    };
    Outcome listed;
    // run() blocks, so the listing gets a thread of its own. Side by side the two waits take about
    // 15 seconds and not 30.
    std::thread listing([&] { listed = timed(sftp.list(mute, "/", fscore::Hidden::Show)); });
    const Outcome tested = timed(sftp.test(mute, Sshd::get().password));
    // `listed` is written by the other thread and may be read only after this join.
    listing.join();
    const RemoteError expected(Code::Timeout,
                               "connect 127.0.0.1:" + std::to_string(mute.port) + " 超时");
    const std::pair<const char*, const Outcome*> outcomes[] = {{"listing", &listed},
                                                               {"test", &tested}};
    for (const auto& [what, outcome] : outcomes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(outcome->error, std::optional<RemoteError>(expected))
            << (outcome->error ? outcome->error->text() : "no error");
        // The lower bound catches an earlier answer by the library's own shorter wait, the upper
        // one a second wait added to the first.
        EXPECT_GE(outcome->took, 15s);
        EXPECT_LT(outcome->took, 16s);
    }
}

// ---- Pool and folder operations --------------------------------------------------------------

TEST_F(SftpTest, ListsEntriesWithTheirAttributesAndDoubleSlashJoints) {
    RemoteDir dir("list");
    dir.file("a.txt", "12345");
    dir.file(".profile", "");
    dir.folder("sub");
    fs::create_symlink(dir / "sub", dir / "link");
    RemoteDir::own(dir / "link");
    ::utimensat(AT_FDCWD, (dir / "a.txt").c_str(),
                std::array<timespec, 2>{timespec{1700000000, 0}, timespec{1700000000, 0}}.data(),
                0);

    SftpBackend& sftp = backend();
    // The path is given with a slash at its end and the URI joins it to the name with another,
    // hence the "//a.txt" expected below.
    auto listed = run(sftp.list(conn(), dir.path() + "/", fscore::Hidden::Show));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    std::map<std::string, RemoteEntry> by_name;
    for (const auto& e : *listed) {
        // Keyed by name because the order of a server's listing is not defined.
        by_name[e.name] = e;
    }
    ASSERT_EQ(by_name.size(), 4U) << ::testing::PrintToString(names_of(*listed));
    const RemoteEntry& file = by_name["a.txt"];
    EXPECT_EQ(file.uri, "sftp://nas" + dir.path() + "//a.txt");
    EXPECT_EQ(file.size, 5U);
    // The 1700000000 seconds set above, times 1000.
    EXPECT_EQ(file.mtime_ms, 1700000000000);
    EXPECT_FALSE(file.is_dir);
    EXPECT_FALSE(file.hidden);
    EXPECT_TRUE(by_name[".profile"].hidden);
    EXPECT_TRUE(by_name["sub"].is_dir);
    EXPECT_TRUE(by_name["link"].is_dir) << "a link to a folder lists as a folder";

    auto root = run(sftp.list(conn(), "/", fscore::Hidden::Show));
    ASSERT_TRUE(root.has_value()) << root.error().text();
    const auto etc = std::find_if(root->begin(), root->end(),
                                  [](const RemoteEntry& e) { return e.name == "etc"; });
    ASSERT_NE(etc, root->end());
    // The root is itself "/", and the joining slash makes it "//etc".
    EXPECT_EQ(etc->uri, "sftp://nas//etc");
    EXPECT_TRUE(etc->is_dir);
    EXPECT_EQ(run(sftp.pool().size()), 1U) << "both listings used one pooled session";

    // A missing folder and one the user may not read fail alike.
    fs::create_directory(dir / "closed");
    // This folder is not handed over with own() and gives rights to its owner alone, so the SSH
    // user cannot open it. The expected code is still NotFound and not Permission.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    for (const std::string& path : {dir / "missing", dir / "closed"}) {
        expect_error_prefix(run(sftp.list(conn(), path, fscore::Hidden::Show)), Code::NotFound,
                            path + ": ");
    }
}

TEST_F(SftpTest, NamesThatAreNoSinglePathPartAreNeverListed) {
    // The server lists ".", "..", "a/b", "../escape.txt" and "/abs" beside "ok.txt".
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto listed = run((*client)->list("nas", "/any", 10s));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(names_of(*listed), std::vector<std::string>{"ok.txt"});
    // names() is a second way to read a folder, without building entries and URIs, so it has to
    // drop the same names on its own account.
    auto names = run((*client)->names("/any", 10s));
    ASSERT_TRUE(names.has_value()) << names.error().text();
    EXPECT_EQ(*names, std::vector<std::string>{"ok.txt"});
}

// The library hands names as C strings: "dup\0hidden-tail", first in its packet, would show as a
// second "dup" whose actions reach the real one.
TEST_F(SftpTest, ANameHoldingNulIsNeverListed) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto listed = run((*client)->list("nas", "/nul", 10s));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    // One "dup" is left, the real one. A second would mean that the longer name was cut at its NUL
    // and let through.
    EXPECT_EQ(names_of(*listed), std::vector<std::string>{"dup"});
    auto names = run((*client)->names("/nul", 10s));
    ASSERT_TRUE(names.has_value()) << names.error().text();
    EXPECT_EQ(*names, std::vector<std::string>{"dup"});
}

// A READDIR answer that cannot be read is a failure of the connection, not a missing folder.
TEST_F(SftpTest, AReaddirPacketThatCannotBeReadIsIo) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    // 4294967280 is far above the 262144 bytes that read_names accepts, so the size is refused
    // before memory is taken for it. The message shows the number as the server sent it.
    expect_error(run((*client)->list("nas", "/huge-packet", 10s)), Code::Io,
                 "/huge-packet: READDIR answered with a packet of 4294967280 bytes, not read");
}

// An OPENDIR answer the library cannot read is no answer about the folder: io, never notFound.
TEST_F(SftpTest, AMalformedHandleIsIo) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    expect_error_prefix(run((*client)->list("nas", "/bad-handle", 10s)), Code::Io, "/bad-handle: ");
}

// STAT says 13 bytes, READ gives 3 and then the end of the file: no whole file, and nothing is
// left of it locally.
TEST_F(SftpTest, ADownloadEndingBeforeTheServersSizeIsIoAndLeavesNoFile) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    TempDir local;
    expect_error(run((*client)->download_to_dir("/short.txt", local.path(), 10s)), Code::Io,
                 "download /short.txt: the server announced 13 bytes and sent 3");
    // An empty folder means that neither the file under its final name nor a temporary one was
    // left behind.
    EXPECT_TRUE(fs::is_empty(local.path()));
}

// The server took every write and the rename, but its STAT of the target says 3 bytes of 8: no
// upload, and the short copy, the upload's own, goes.
TEST_F(SftpTest, AnUploadTheServerKeepsShortIsIoAndItsCopyGoes) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    TempDir local;
    local.write("up.txt", "12345678");
    expect_error(run((*client)->upload_from(local / "up.txt", "/shortup", 10s)), Code::Io,
                 "upload /shortup/up.txt: the server kept 3 of 8 bytes");
    // By the time the size is compared the copy already has its final name, so that name is the
    // one that must be gone.
    EXPECT_FALSE(run((*client)->metadata_is_dir_or_exists("/shortup/up.txt")));
}

// A server that refuses renames and removals (OpenSSH's -P rename,posix-rename,hardlink,remove)
// can take no upload: that is known before any byte is sent, and the answer names the empty
// temporary file it could not remove.
TEST_F(SftpTest, AnUploadToAServerThatRefusesRenamesStopsBeforeItsBytes) {
    RemoteDir dir("up-norename");
    // Another entry beside the target, to show that the failed upload leaves the rest of the
    // folder alone.
    dir.file("theirs.txt", "kept");
    TempDir local;
    local.write("report.txt", std::string(256 * 1024, 'r'));
    RemoteConn c = conn();
    c.port = static_cast<std::uint16_t>(Sshd::get().no_rename_port);
    // This server has a key of its own, so its fingerprint replaces the one from conn().
    c.known_host_key = Sshd::get().no_rename_fingerprint;
    auto client = run(SftpClient::connect(c, Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto up = run((*client)->upload_from(local / "report.txt", dir.path(), 10s));
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().code(), Code::Permission) << up.error().text();
    // Start and end are matched apart, since the server's own error text may stand between them.
    EXPECT_THAT(up.error().message(),
                ::testing::AllOf(
                    ::testing::StartsWith(dir / "report.txt" + ": the server refuses to rename"),
                    ::testing::EndsWith("nothing was sent; the temporary file " +
                                        dir / "report.txt.cv-partial" + " stays on the server")));
    // Reads names and contents straight from the server's folder. The temporary file must be there
    // with no content, which shows that none of the 256 KiB was written.
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        after[e.path().filename().string()] = read_all(e.path());
    }
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"report.txt.cv-partial", ""},
                                                         {"theirs.txt", "kept"}}));
}

// 200,000 names of 600 bytes that are not UTF-8, within what a listing reads: shown with U+FFFD
// they would build names and URIs of 720 MB.
TEST_F(SftpTest, AListingOfNamesThatAreNoUtf8BuildsNoMoreThanItsBound) {
    auto client = run(SftpClient::connect(liar(), Sshd::get().password));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    // The peak covers the whole process, so it is reset and read as a baseline; otherwise a large
    // transfer in an earlier test could count here.
    testing::reset_peak_memory();
    const std::uint64_t before = testing::peak_memory();
    // Each bad byte would show as U+FFFD, three bytes in UTF-8: 600 become 1800, name and URI
    // together 3600, times 200,000 names 720 MB. The listing has to stop at 128 MiB while it
    // builds, and the bound of 400 MiB below leaves room for the raw names beside it.
    expect_error(run((*client)->list("nas", "/wide", 120s)), Code::Io,
                 "/wide: the listing's names are larger than 128 MiB, not read further");
#ifndef CORVANE_UNDER_ASAN
    // The sanitizer keeps freed blocks in quarantine, so the peak would measure it.
    EXPECT_LT(testing::peak_memory() - before, 400u << 20);
#else
    (void)before;
#endif
}

TEST_F(SftpTest, AListingStopsAtItsLimitsWithAnIoError) {
    RemoteDir dir("bounded");
    for (const char* name : {"one", "two", "three", "four", "five"}) {
        dir.file(name, "");
    }
    struct Case {
        remote::ListingLimits limits;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{.bytes = 1 << 20, .entries = 3},
         dir.path() + ": the listing has more than 3 entries, not read further"},
        {{.bytes = 40, .entries = 100},
         dir.path() + ": the listing is larger than 40 bytes, not read further"},
        // What is built counts apart: names and URIs as shown.
        {{.bytes = 1 << 20, .entries = 100, .shown_bytes = 100},
         dir.path() + ": the listing's names are larger than 100 bytes, not read further"},
    };
    for (const auto& c : cases) {
        // The limits are fixed when a backend is made, so each case needs a new one.
        SftpBackend& sftp = backend(Limits{.listing = c.limits});
        expect_error(run(sftp.list(conn(), dir.path(), fscore::Hidden::Show)), Code::Io, c.message);
    }
    // Five files with a limit of five entries list whole: the limit itself is allowed, and just
    // one more entry is too many.
    auto whole = run(backend(Limits{.listing = {.bytes = 1 << 20, .entries = 5}})
                         .list(conn(), dir.path(), fscore::Hidden::Show));
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(whole->size(), 5U);
}

TEST_F(SftpTest, LinksToFoldersListAsFoldersAndOpenTheirTarget) {
    RemoteDir dir("links");
    dir.folder("target");
    dir.file("target/inside.txt", "12345");
    dir.file("file.txt", "abc");
    // Two links lead to a folder, once by a relative and once by an absolute target; the others
    // lead to a file and to nothing.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"relative", "target"},
        {"absolute", dir / "target"},
        {"to-file", "file.txt"},
        {"dangling", "nowhere"},
    };
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, dir / name);
        RemoteDir::own(dir / name);
    }
    SftpBackend& sftp = backend();
    auto listed = run(sftp.list(conn(), dir.path(), fscore::Hidden::Show));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    std::map<std::string, RemoteEntry> by_name;
    for (const auto& e : *listed) {
        by_name[e.name] = e;
    }
    ASSERT_EQ(by_name.size(), 6U) << ::testing::PrintToString(names_of(*listed));
    for (const char* folder : {"relative", "absolute"}) {
        EXPECT_TRUE(by_name[folder].is_dir) << folder;
        // Size and time must be those of the target as well, not those of the link, which differ.
        EXPECT_EQ(by_name[folder].size, by_name["target"].size) << folder;
        EXPECT_EQ(by_name[folder].mtime_ms, by_name["target"].mtime_ms) << folder;
    }
    // Any other link is a file of its own size: the length of its target text.
    EXPECT_FALSE(by_name["to-file"].is_dir);
    // The link's size is the 8 letters of "file.txt", not the 3 bytes the file holds.
    EXPECT_EQ(by_name["to-file"].size, std::string("file.txt").size());
    EXPECT_FALSE(by_name["dangling"].is_dir);
    EXPECT_EQ(by_name["dangling"].size, std::string("nowhere").size());

    // Opening the link lists its target's entries under the link's path.
    auto inside = run(sftp.list(conn(), dir / "relative", fscore::Hidden::Show));
    ASSERT_TRUE(inside.has_value()) << inside.error().text();
    ASSERT_EQ(inside->size(), 1U);
    // The URI keeps the name "relative" and is not rewritten to the target's path, so it stays
    // below the folder the user opened.
    EXPECT_EQ((*inside)[0].uri, "sftp://nas" + dir / "relative/inside.txt");
    EXPECT_EQ((*inside)[0].size, 5U);
}

TEST_F(SftpTest, ListsNamesThatAreNotUtf8WithReplacementCharacters) {
    RemoteDir dir("lossy");
    dir.file(raw_name, "raw");
    // The decoy's real name is exactly what the raw name looks like once shown, so the two files
    // cannot be told apart in a listing.
    dir.file(shown_name, "decoy");
    auto listed = run(backend().list(conn(), dir.path(), fscore::Hidden::Show));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    // Both entries must be listed; neither replaces the other although name and URI are the same.
    ASSERT_EQ(listed->size(), 2U);
    for (const RemoteEntry& e : *listed) {
        EXPECT_EQ(e.name, shown_name);
        EXPECT_EQ(e.uri, "sftp://nas" + dir / shown_name);
    }
}

TEST_F(SftpTest, CommandsOnANameShownLossilyReachItsEntryOrAreRefused) {
    RemoteDir dir("shown");
    // Its own name: other tests save "nas" in the same state folder.
    RemoteConn shown = conn();
    shown.name = "shown";
    const std::string id = remote::save_only(m_app, shown);
    // Stored under the id this record was saved with; the password SetUp saved under "c1" would
    // not be found for it.
    ASSERT_TRUE(remote::password_set(*m_credentials, id, Sshd::get().password).has_value());
    // The callback hands the laid-out paths to the SSH user, who could otherwise not rename or
    // remove them.
    remote::lay_out_shown_names(dir / "f", [](const fs::path& p) { RemoteDir::own(p); });
    TempDir local;
    SftpBackend& sftp = backend();
    remote::check_shown_names(m_app, remote_cmd::Backends{sftp, sftp, sftp},
                              "sftp://shown" + dir / "f", dir / "f", local.path());
}

TEST_F(SftpTest, RenamesInsideAFolderAndAnswersTheNewUri) {
    RemoteDir dir("rename");
    dir.file("a", "x");
    SftpBackend& sftp = backend();
    EXPECT_EQ(run(sftp.rename(conn(), dir.path(), "a", "b")),
              remote::RemoteResult<std::string>("sftp://nas" + dir.path() + "/b"));
    EXPECT_TRUE(fs::exists(dir / "b"));
    // The first rename took "a" away, so the same source is now missing. The error names the
    // source and not the new name.
    expect_error_prefix(run(sftp.rename(conn(), dir.path(), "a", "c")), Code::NotFound,
                        dir / "a" + ": ");

    // A taken name is refused whatever it is; an empty folder is one the system's rename
    // would replace.
    dir.file("src", "mine");
    dir.folder("src-dir");
    dir.file("taken", "theirs");
    dir.folder("empty");
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    // A file onto a file, a folder onto an empty folder, a file onto a folder and a file onto a
    // dangling link. A look that follows links would find the last name free, although the link is
    // there.
    const std::pair<const char*, const char*> taken[] = {
        {"src", "taken"}, {"src-dir", "empty"}, {"src", "empty"}, {"src", "dangling"}};
    for (const auto& [from, to] : taken) {
        SCOPED_TRACE(std::string(from) + " onto " + to);
        expect_error(run(sftp.rename(conn(), dir.path(), from, to)), Code::DestExists, dir / to);
    }
    // After the four refusals the sources and targets must be as they were, including the empty
    // folder and the link.
    EXPECT_EQ(read_all(dir / "src"), "mine");
    EXPECT_EQ(read_all(dir / "taken"), "theirs");
    EXPECT_TRUE(fs::is_directory(dir / "src-dir"));
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_F(SftpTest, RemovesFilesAndFoldersStoppingAtTheFirstFailure) {
    RemoteDir dir("remove");
    SftpBackend& sftp = backend();

    dir.file("one", "x");
    EXPECT_TRUE(run(sftp.remove(conn(), dir / "one", ItemKind::File)).has_value());
    EXPECT_FALSE(fs::exists(dir / "one"));
    expect_error_prefix(run(sftp.remove(conn(), dir / "one", ItemKind::File)), Code::NotFound,
                        dir / "one: ");
    // The folder of this file belongs to root: the user may not delete it.
    fs::create_directory(dir / "root-owned");
    write_file(dir / "root-owned/f", "x");
    expect_error_prefix(run(sftp.remove(conn(), dir / "root-owned/f", ItemKind::File)),
                        Code::Permission, dir / "root-owned/f: ");

    // Five sub-folders with a file each; the third in the server's order cannot be emptied.
    dir.folder("tree");
    for (const char* name : {"k1", "k2", "k3", "k4", "k5"}) {
        dir.folder(std::string("tree/") + name);
        dir.file(std::string("tree/") + name + "/f", "x");
    }
    // The removal follows the order in which the server lists, which is not defined, so that order
    // is asked for first and the third folder in it is the one made to fail.
    auto order = run(sftp.list(conn(), dir / "tree", fscore::Hidden::Show));
    ASSERT_TRUE(order.has_value()) << order.error().text();
    const auto names = names_of(*order);
    ASSERT_EQ(names.size(), 5U);
    // Without the write permission the folder can still be listed and entered, but the file in it
    // cannot be deleted. The failure must therefore name the file, not the folder.
    fs::permissions(dir / ("tree/" + names[2]), fs::perms::owner_read | fs::perms::owner_exec);

    expect_error_prefix(run(sftp.remove(conn(), dir / "tree", ItemKind::Folder)), Code::Permission,
                        dir / ("tree/" + names[2] + "/f: "));
    // The two folders before the failing one are gone with their files; the failing one and the
    // two after it keep theirs.
    EXPECT_FALSE(fs::exists(dir / ("tree/" + names[0])));
    EXPECT_FALSE(fs::exists(dir / ("tree/" + names[1])));
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_TRUE(fs::exists(dir / ("tree/" + names[i] + "/f"))) << names[i];
    }
    // With the permission back, the same call finishes on what the first attempt left behind.
    fs::permissions(dir / ("tree/" + names[2]), fs::perms::owner_all);
    EXPECT_TRUE(run(sftp.remove(conn(), dir / "tree", ItemKind::Folder)).has_value());
    EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST_F(SftpTest, TwoListingsAtOnceLeaveOnePooledSession) {
    RemoteDir dir("together");
    dir.file("a", "");
    SftpBackend& sftp = backend();
    remote::RemoteResult<std::vector<RemoteEntry>> first, second;
    // The pool starts empty, so both calls may need a connection at the same moment. Whatever they
    // open, one session has to be left.
    std::thread other([&] { first = run(sftp.list(conn(), dir.path(), fscore::Hidden::Show)); });
    second = run(sftp.list(conn(), dir.path(), fscore::Hidden::Show));
    other.join();
    EXPECT_TRUE(first.has_value()) << first.error().text();
    EXPECT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(run(sftp.pool().size()), 1U);
}

TEST_F(SftpTest, ADroppedSessionLeavesThePoolAndTheNextCallReconnects) {
    RemoteDir dir("dropped");
    dir.file("a.txt", "a");
    SftpBackend& sftp = backend();
    // Puts a session into the pool; without it there would be nothing to drop below.
    ASSERT_TRUE(run(sftp.list(conn(), dir.path(), fscore::Hidden::Show)).has_value());

    // A listing changes nothing: it tries once more on a fresh connection.
    kill_sessions(Sshd::get().pid);
    // Gives the killed sessions a moment to end and their sockets to close, so the next call finds
    // a dead connection.
    std::this_thread::sleep_for(100ms);
    auto listed = run(sftp.list(conn(), dir.path(), fscore::Hidden::Show));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(names_of(*listed), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(run(sftp.pool().size()), 1U);

    // Anything else fails as a connection error, never as a missing file, and the next call
    // reconnects.
    kill_sessions(Sshd::get().pid);
    std::this_thread::sleep_for(100ms);
    TempDir local;
    auto got = run(sftp.download(conn(), dir / "a.txt", ItemKind::File, local.path()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code(), Code::Io) << got.error().text();
    // The failed session must have left the pool; otherwise the download below would take the dead
    // connection again.
    EXPECT_EQ(run(sftp.pool().size()), 0U);
    auto again = run(sftp.download(conn(), dir / "a.txt", ItemKind::File, local.path()));
    EXPECT_TRUE(again.has_value()) << again.error().text();
}

TEST_F(SftpTest, APooledConnectionWithoutATrustedKeySavesTheFirstOne) {
    // The store belongs to the same app as the backend, so the key the backend saves can be read
    // through it afterwards.
    state::StateStore store = state::store_for(m_app);
    RemoteConn fresh = conn();
    fresh.known_host_key.clear();
    auto saved = remote::remote_add(store, fresh);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    // Goes on with the record as it was saved, because the password has to be stored under the id
    // of that record.
    fresh = saved->remote_conns.back();
    ASSERT_TRUE(remote::password_set(*m_credentials, fresh.id, Sshd::get().password).has_value());

    RemoteDir dir("tofu");
    auto listed = run(backend().list(fresh, dir.path(), fscore::Hidden::Show));
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    // The listing itself saved the key, with no connection test before it; the record is read
    // again by name, since `fresh` is just a copy.
    EXPECT_EQ(remote::remote_find_by_name(store, "nas")->known_host_key, Sshd::get().fingerprint);
}

// ---- Transfers -------------------------------------------------------------------------------

std::string random_bytes(std::size_t n) {
    // NOLINTNEXTLINE(bugprone-random-generator-seed): a fixed seed, so a failure repeats.
    std::mt19937_64 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) {
        // Keeps the lowest byte of each number. Content without a repeating pattern shows a block
        // that is lost, doubled or out of place.
        c = static_cast<char>(gen());
    }
    return s;
}

TEST_F(SftpTest, UploadsThroughAPartialNameAndRefusesWhatItMustNot) {
    RemoteDir dir("up");
    TempDir local;
    // 3 MiB and 123 bytes is no multiple of a usual block size, so the last block is a short one.
    const std::string data = random_bytes(3 * 1024 * 1024 + 123);
    local.write("report.txt", data);
    SftpBackend& sftp = backend();

    // The user's own entries named like the temporary file, a file and a dangling link, are
    // neither written, followed nor removed: the upload makes a name of its own.
    const std::string theirs(5 * 1024 * 1024, 'z');
    dir.file("report.txt.cv-partial", theirs);
    fs::create_symlink(dir / "nowhere", dir / "b.txt.cv-partial");
    RemoteDir::own(dir / "b.txt.cv-partial");
    local.write("b.txt", "bee");
    // The slashes at the end of the folder are dropped: the answer is the path with a single slash
    // before the name.
    EXPECT_EQ(run(sftp.upload(conn(), local / "report.txt", dir.path() + "//")),
              remote::RemoteResult<std::string>(dir / "report.txt"));
    EXPECT_EQ(run(sftp.upload(conn(), local / "b.txt", dir.path())),
              remote::RemoteResult<std::string>(dir / "b.txt"));
    EXPECT_EQ(read_all(dir / "report.txt"), data);
    EXPECT_EQ(read_all(dir / "b.txt"), "bee");
    EXPECT_EQ(read_all(dir / "report.txt.cv-partial"), theirs);
    EXPECT_EQ(fs::read_symlink(dir / "b.txt.cv-partial"), dir / "nowhere");
    // symlink_status does not follow links, so this tells that nothing at all was created where
    // the user's link points.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
    // The two uploaded files and the two entries of the user; a fifth would be a temporary file
    // left by an upload.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    fs::remove(dir / "b.txt.cv-partial");

    // An existing target, file or folder, is refused before anything is opened.
    dir.folder("taken");
    local.write("taken", "x");
    for (const std::string name : {"report.txt", "taken"}) {
        expect_error(run(sftp.upload(conn(), local / name, dir.path())), Code::DestExists,
                     dir / name);
    }
    // The refusal comes so early that not even a temporary file was made for "taken".
    EXPECT_FALSE(fs::exists(dir / "taken.cv-partial"));
    EXPECT_EQ(read_all(dir / "report.txt.cv-partial"), theirs);
    // Into "/" the target is "/name", never "//name".
    local.write("tmp", "x");
    // "/tmp" already exists on the server, so the refusal shows the joined path without writing to
    // the root.
    expect_error(run(sftp.upload(conn(), local / "tmp", "/")), Code::DestExists, "/tmp");

    // A folder and a path that does not exist get the same answer.
    for (const fs::path& source : {local.path(), local / "missing"}) {
        expect_error(run(sftp.upload(conn(), source, dir.path())), Code::Unsupported,
                     "目录整传将在后续版本提供,请逐文件上传");
    }
}

// The look before the data follows links and finds nothing behind a dangling one; the server
// then refuses the rename, and one look at the target tells why.
TEST_F(SftpTest, AnUploadOntoADanglingLinkIsDestExistsAndKeepsTheLink) {
    RemoteDir dir("up-dangling");
    TempDir local;
    local.write("link.txt", "mine");
    fs::create_symlink(dir / "nowhere", dir / "link.txt");
    RemoteDir::own(dir / "link.txt");
    // The failed rename must come back as DestExists naming the target, not as the server's
    // general error.
    expect_error(run(backend().upload(conn(), local / "link.txt", dir.path())), Code::DestExists,
                 dir / "link.txt");
    EXPECT_EQ(fs::read_symlink(dir / "link.txt"), dir / "nowhere");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
    // Just the link is left: the temporary file with the uploaded bytes was removed after the
    // refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SftpTest, AnUploadIntoAMissingFolderOrAFileIsNotFoundNamingTheFolder) {
    RemoteDir dir("up-nowhere");
    dir.file("plain.txt", "theirs");
    TempDir local;
    local.write("report.txt", "data");
    SftpBackend& sftp = backend();
    // The folder is given with a slash at its end, but the message names it without one.
    expect_error_prefix(run(sftp.upload(conn(), local / "report.txt", dir / "missing/")),
                        Code::NotFound, dir / "missing: ");
    // A file in place of the folder is also NotFound, with a fixed text, so this message is
    // compared whole.
    expect_error(run(sftp.upload(conn(), local / "report.txt", dir / "plain.txt")), Code::NotFound,
                 dir / "plain.txt: not a folder");
    EXPECT_EQ(read_all(dir / "plain.txt"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SftpTest, DownloadsThroughAPartialNameAndChecksTheName) {
    RemoteDir dir("down");
    const std::string data = random_bytes(5 * 1024 * 1024 + 7);
    dir.file("a.txt", data);
    TempDir local;
    SftpBackend& sftp = backend();

    EXPECT_EQ(run(sftp.download(conn(), dir / "a.txt", ItemKind::File, local.path())),
              remote::RemoteResult<fs::path>(local / "a.txt"));
    EXPECT_EQ(read_all(local / "a.txt"), data);
    EXPECT_FALSE(fs::exists(local / "a.txt.cv-partial"));

    struct Case {
        std::string remote;
        Code code;
        std::string message;
    };
    // The local name is the last part of the remote path. With a slash at the end that part is
    // empty and the target is the local folder itself, which exists. "..", a backslash and a colon
    // are refused as names; no such remote files were made, so InvalidPath in place of NotFound
    // shows that the name is checked first.
    const std::vector<Case> cases = {
        {dir / "a.txt", Code::DestExists, (local / "a.txt").string()},
        {dir.path() + "/", Code::DestExists, local.path().string()},
        {dir.path() + "/..", Code::InvalidPath, "bad entry name: .."},
        {dir / "x\\y", Code::InvalidPath, "bad entry name: x\\y"},
        {dir / "x:y", Code::InvalidPath, "bad entry name: x:y"},
    };
    for (const auto& c : cases) {
        expect_error(run(sftp.download(conn(), c.remote, ItemKind::File, local.path())), c.code,
                     c.message);
    }
    expect_error(run(sftp.download(conn(), dir / "a.txt", ItemKind::Folder, local.path())),
                 Code::Unsupported, "目录整传将在后续版本提供,请逐文件下载");

    TempDir other;
    expect_error_prefix(run(sftp.download(conn(), dir / "missing", ItemKind::File, other.path())),
                        Code::NotFound, dir / "missing: ");
    const fs::path nowhere = other / "nowhere";
    // The local folder does not exist, so creating the file fails on this side: the code is Io and
    // the message gives the local path.
    expect_error_prefix(run(sftp.download(conn(), dir / "a.txt", ItemKind::File, nowhere)),
                        Code::Io, "create " + (nowhere / "a.txt").string() + ": ");
    // A user's file and a link named like temporary ones are neither followed nor touched,
    // with unnamed temporary files or without.
    other.write("victim", "keep");
    for (const bool unnamed : {true, false}) {
        testing::allow_unnamed_files(unnamed);
        TempDir into;
        into.write("a.txt.cv-partial", "the user's own");
        fs::create_symlink(other / "victim", into / "missing.cv-partial");
        auto got = run(sftp.download(conn(), dir / "a.txt", ItemKind::File, into.path()));
        auto missing = run(sftp.download(conn(), dir / "missing", ItemKind::File, into.path()));
        // Set back before the first ASSERT below, since a failing one would leave the test and
        // keep the switch off for the tests after it.
        testing::allow_unnamed_files(true);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(read_all(into / "a.txt"), data);
        expect_error_prefix(missing, Code::NotFound, dir / "missing: ");
        EXPECT_EQ(read_all(into / "a.txt.cv-partial"), "the user's own");
        EXPECT_EQ(fs::read_symlink(into / "missing.cv-partial"), other / "victim");
        // The downloaded file and the user's two entries; neither the finished nor the failed
        // download left a temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(into.path()), fs::directory_iterator()), 3);
    }
    EXPECT_EQ(read_all(other / "victim"), "keep");
}

TEST_F(SftpTest, AStalledTransferTimesOutAndDropsTheClient) {
    RemoteDir dir("stall");
    TempDir local;
    local.write("big", random_bytes(16 * 1024 * 1024));
    dir.file("remote-big", random_bytes(16 * 1024 * 1024));
    fs::create_directory(local / "in");
    struct Case {
        std::size_t forwarded; ///< client bytes the relay passes on before it stalls
        bool upload;
        std::string message;
    };
    // The count is of bytes the client sends. An upload sends its data, so 1 MiB is well within
    // the transfer; a download sends mostly small requests, so 2048 bytes already lie in the
    // middle of it.
    const std::vector<Case> cases = {
        {1024 * 1024, true, "upload big 超时"},
        {2048, false, "download " + dir / "remote-big" + " 超时"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Relay relay(Sshd::get().port);
        RemoteConn via = conn();
        via.port = static_cast<std::uint16_t>(relay.port());
        SftpBackend& sftp = backend({.op = 500ms});
        // Logs in and fills the pool through the relay first, so the stall meets the transfer and
        // not the session's set-up.
        ASSERT_TRUE(run(sftp.list(via, dir.path(), fscore::Hidden::Show)).has_value());
        relay.stall_after(c.forwarded);
        if (c.upload) {
            expect_error(run(sftp.upload(via, local / "big", dir.path())), Code::Timeout,
                         c.message);
        } else {
            expect_error(run(sftp.download(via, dir / "remote-big", ItemKind::File, local / "in")),
                         Code::Timeout, c.message);
        }
        // After a time-out the channel is in an unknown state, so the session must not be handed
        // to a later call.
        EXPECT_EQ(run(sftp.pool().size()), 0U) << "the stalled client left the pool";
    }
    // Neither side may show the file under its final name after a transfer that was broken off.
    EXPECT_FALSE(fs::exists(dir / "big"));
    EXPECT_FALSE(fs::exists(local / "in/remote-big"));
}

TEST_F(SftpTest, ATransferThatKeepsMovingIsNeverCutByTheLimit) {
    // 6 MiB at 1 MiB/s takes three times the limit, which bounds only a time without a byte.
    RemoteDir dir("slow");
    TempDir local;
    const std::string data = random_bytes(6 * 1024 * 1024);
    local.write("up.bin", data);
    dir.file("down.bin", data);
    fs::create_directory(local / "in");
    Relay relay(Sshd::get().port);
    RemoteConn via = conn();
    via.port = static_cast<std::uint16_t>(relay.port());
    // The upload alone takes about 6 seconds against this limit of 2, so a limit on the whole
    // transfer would cut it.
    SftpBackend& sftp = backend({.op = 2s});
    ASSERT_TRUE(run(sftp.list(via, dir.path(), fscore::Hidden::Show)).has_value());
    // Slowed down only after the listing has opened the session, so the login runs at full speed.
    // The upload and the download below then both go through the slow relay.
    relay.throttle(1024 * 1024);

    auto sent = run(sftp.upload(via, local / "up.bin", dir.path()));
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(read_all(dir / "up.bin"), data);
    auto got = run(sftp.download(via, dir / "down.bin", ItemKind::File, local / "in"));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(read_all(local / "in/down.bin"), data);
}

TEST_F(SftpTest, ADownloadCutMidwayIsAConnectionErrorAndLeavesNoPartialFile) {
    RemoteDir dir("cut");
    dir.file("big.bin", random_bytes(8 * 1024 * 1024));
    TempDir local;
    Relay relay(Sshd::get().port);
    RemoteConn via = conn();
    via.port = static_cast<std::uint16_t>(relay.port());
    SftpBackend& sftp = backend();
    ASSERT_TRUE(run(sftp.list(via, dir.path(), fscore::Hidden::Show)).has_value());
    // At 512 KiB/s the 8 MiB take about 16 seconds, which leaves ample time to cut the connection
    // while the transfer runs.
    relay.throttle(512 * 1024);

    remote::RemoteResult<fs::path> got;
    std::thread transfer(
        [&] { got = run(sftp.download(via, dir / "big.bin", ItemKind::File, local.path())); });
    // Waits until 64 KiB have reached a local file that is still open. The file may have no name
    // in the folder while it is written, so open files are measured and not folder entries.
    while (testing::open_file_bytes_in(local.path()) < 65536) {
        std::this_thread::sleep_for(10ms);
    }
    relay.cut();
    // The cut ends the download, and `got` may be read only after the thread that writes it is
    // done.
    transfer.join();
    expect_error_prefix(got, Code::Io, "download " + dir / "big.bin" + ": ");
    EXPECT_TRUE(fs::is_empty(local.path())) << "the local file went with the download";
    EXPECT_EQ(run(sftp.pool().size()), 0U);
}

TEST_F(SftpTest, AProcessThatFailsATransferExitsCleanly) {
    // The remote file is opened, then the local one cannot be made; every close is slow.
    RemoteDir dir("exit");
    dir.file("a.txt", random_bytes(1024 * 1024));
    TempDir local;
    // The probe is started through env, which sets the variables for it alone: the shim is loaded
    // before other libraries and its close is told to take 50 ms.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     std::string("LD_PRELOAD=") + CORVANE_SLOW_SFTP_CLOSE,
                                     "CORVANE_SLOW_CLOSE_MS=50"};
#ifdef CORVANE_UNDER_ASAN
    // The preloaded shim comes before the sanitizer's runtime, which refuses to start unless
    // told the order is meant; the shim replaces only sftp_close, nothing the runtime wraps.
    std::string asan_options = "ASAN_OPTIONS=";
    // Options given from outside are kept and joined with ":"; the setting needed here comes last.
    if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0') {
        asan_options += std::string(given) + ":";
    }
    argv.push_back(asan_options + "verify_asan_link_order=0");
#endif
    // The last argument is a local folder that does not exist, which makes the local file fail
    // after the remote one was opened.
    argv.insert(argv.end(),
                {CORVANE_SFTP_EXIT_PROBE, std::to_string(Sshd::get().port), Sshd::get().user,
                 Sshd::get().password, dir / "a.txt", (local / "missing").string()});
    // Three rounds, because a fault in the order of closing at exit depends on timing and need not
    // show in one run.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto ran = testing::run_program(argv);
        // The transfer fails on purpose, yet the process has to end with 0; a crash on the way out
        // would give another code.
        EXPECT_EQ(ran.exit_code, 0) << ran.output;
    }
}

} // namespace
} // namespace corvane::sftp
