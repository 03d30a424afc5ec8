#include "remote/sftp.hpp"

#include "core/unicode.hpp"
#include "platform/file_io.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "remote/credentials.hpp"
#include "remote/pooled.hpp"
#include "remote/registry.hpp"
#include "state/state_cmd.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h> // libssh's sftp_open takes the POSIX open flags
#include <mutex>

namespace corvane::sftp {

namespace asio = boost::asio;
using Code = RemoteError::Code;
using remote::RemoteResult;
using runtime::Duration;
using runtime::Task;

namespace {

// Bytes of one SFTP write request and of one read request; OpenSSH takes up to 255 KiB per
// message, every server at least 32 KiB.
constexpr std::size_t write_chunk = 64 * 1024;
constexpr std::uint32_t read_chunk = 64 * 1024;
// Read requests kept in flight by a download.
constexpr std::size_t reads_in_flight = 32;
// Write requests an upload keeps in flight.
constexpr std::size_t writes_in_flight = 16;
// Bytes one job moves before it lets the other requests on the connection through; an upload
// waits for all its replies at the end of each, so it moves more at a time.
constexpr std::size_t bytes_per_job = 1024 * 1024;
constexpr std::size_t upload_bytes_per_job = 8 * 1024 * 1024;

constexpr std::uint32_t type_mask = 0170000;
constexpr std::uint32_t type_dir = 0040000;
constexpr std::uint32_t type_link = 0120000;

RemoteError error(Code code, std::string message) {
    return {code, std::move(message)};
}

std::string joined(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

std::string system_text(int err) {
    return fscore::os_error_text(OsError{err});
}

// The child path of listings, renames and removals: the folder, "/", the name, as they are.
std::string child_path(std::string_view dir, std::string_view name) {
    std::string s(dir);
    s += '/';
    s += name;
    return s;
}

// Server names that would step out of the folder (or are not one name) are never used as
// path parts.
bool usable_child_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool is_certificate(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_DSS_CERT01:
    case SSH_KEYTYPE_RSA_CERT01:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
    case SSH_KEYTYPE_SK_ED25519_CERT01:
        return true;
    default:
        return false;
    }
}

// The fingerprint text of the key the server presented; empty for a host certificate.
std::string presented_fingerprint(ssh_session ssh) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(ssh, &key) != SSH_OK) {
        return {};
    }
    std::string text;
    unsigned char* digest = nullptr;
    size_t size = 0;
    if (!is_certificate(key) &&
        ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &digest, &size) == SSH_OK) {
        text = fingerprint_text(std::string_view(reinterpret_cast<const char*>(digest), size));
        ssh_clean_pubkey_hash(&digest);
    }
    ssh_key_free(key);
    return text;
}

// Refuses every passphrase request, so an encrypted key fails at once instead of prompting.
int no_passphrase(const char*, char*, size_t, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

Result<ssh_key, std::string> load_private_key(const std::string& path) {
    auto local = platform::local_path(path);
    if (!local) {
        return fail(std::string("the key path is not absolute"));
    }
    auto text = platform::read_file(*local);
    if (!text) {
        return fail(system_text(text.error().code));
    }
    bool asked = false;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text->c_str(), nullptr, &no_passphrase, &asked, &key) ==
        SSH_OK) {
        return key;
    }
    return fail(std::string(asked ? "the key is protected by a passphrase"
                                  : "not a supported private key (OpenSSH, PEM or PKCS#8)"));
}

} // namespace

std::string fingerprint_text(std::string_view sha256_digest) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::string b64(sodium_base64_ENCODED_LEN(sha256_digest.size(), variant), '\0');
    sodium_bin2base64(b64.data(), b64.size(),
                      reinterpret_cast<const unsigned char*>(sha256_digest.data()),
                      sha256_digest.size(), variant);
    b64.resize(b64.find('\0'));
    return joined("SHA256:", b64);
}

// ---- The session -----------------------------------------------------------------------------

struct SftpClient::Session {
    /// One libssh call at a time.
    std::mutex lock;
    ssh_session ssh = nullptr;
    ssh_channel channel = nullptr; ///< owned by `sftp` once it is started
    sftp_session sftp = nullptr;
    /// The TCP connection. libssh works on a duplicate it may close at will, so this one
    /// stays valid for `abort` until the session is freed.
    std::atomic<int> fd{-1};
    std::atomic<bool> broken{false};

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() {
        if (sftp != nullptr) {
            sftp_free(sftp);
        } else if (channel != nullptr) {
            ssh_channel_free(channel);
        }
        if (ssh != nullptr) {
            // libssh closes its descriptor itself on some failures, never in ssh_free.
            const socket_t own = ssh_get_fd(ssh);
            ssh_free(ssh);
            if (own != SSH_INVALID_SOCKET) {
                (void)platform::Fd(own).close();
            }
        }
        (void)platform::Fd(fd.load()).close();
    }

    /// Ends the connection under every blocked call; safe from any thread.
    void abort() {
        broken = true;
        if (const int f = fd.load(); f >= 0) {
            platform::shutdown_socket(f);
        }
    }

    /// After a failed call: notes whether the connection itself is gone.
    void note_failure() {
        if (ssh == nullptr || ssh_is_connected(ssh) == 0 ||
            (sftp != nullptr && (ssh_channel_is_closed(sftp->channel) != 0 ||
                                 ssh_channel_is_eof(sftp->channel) != 0))) {
            broken = true;
        }
    }

    [[nodiscard]] std::string error_text() const {
        return ssh != nullptr ? std::string(ssh_get_error(ssh)) : std::string("no session");
    }

    /// Clears the last SFTP status so a failure without a status reply is not mistaken for
    /// an earlier one.
    void begin_request() {
        if (sftp != nullptr) {
            sftp->errnum = SSH_FX_OK;
        }
    }

    /// A failed SFTP request by its status: 2 notFound, 3 permission, anything else io.
    [[nodiscard]] RemoteError request_error(std::string_view path) {
        const int status = sftp != nullptr ? sftp_get_error(sftp) : -1;
        note_failure();
        std::string message = joined(path, ": ");
        message += error_text();
        if (!broken && status == SSH_FX_NO_SUCH_FILE) {
            return error(Code::NotFound, std::move(message));
        }
        if (!broken && status == SSH_FX_PERMISSION_DENIED) {
            return error(Code::Permission, std::move(message));
        }
        return error(Code::Io, std::move(message));
    }

    RemoteResult<std::optional<std::string>> set_up(const RemoteConn& conn,
                                                    const std::optional<std::string>& password);

    /// Logs in with the password: by the "password" method, or where the server offers only
    /// keyboard-interactive, by answering its one hidden question with it.
    RemoteResult<void> password_login(const std::string& password);
    RemoteResult<void> keyboard_interactive(const std::string& password);
};

namespace {

using Session = SftpClient::Session;

// Runs `f(session)` on the blocking pool under the session's lock.
template <class F>
auto in_session(std::shared_ptr<Session> session, F f) -> Task<std::invoke_result_t<F&, Session&>> {
    auto job = [session = std::move(session), f = std::move(f)]() mutable {
        // The job lets go of what it holds before the task resumes, so a pool thread is never
        // the last owner of a session racing the task's end.
        const std::shared_ptr<Session> s = std::move(session);
        auto call = std::move(f);
        std::lock_guard held(s->lock);
        return call(*s);
    };
    co_return co_await runtime::global().run_blocking(std::move(job));
}

// A time limit that ends the connection when it runs out, so whatever waits on the server
// fails at once; the operation then reports the time-out.
class Deadline {
public:
    Deadline(const runtime::Executor& ex, const std::shared_ptr<Session>& session, Duration limit)
        : m_timer(ex, limit), m_fired(std::make_shared<std::atomic<bool>>(false)) {
        // Weak: a cancelled wait completes later on a worker and must not own the session.
        m_timer.async_wait([weak = std::weak_ptr<Session>(session),
                            fired = m_fired](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            fired->store(true);
            if (auto s = weak.lock()) {
                s->abort();
            }
        });
    }
    ~Deadline() {
        // The error_code form: a destructor must not throw, and a timer's cancel cannot fail.
        boost::system::error_code ignored;
        m_timer.cancel(ignored);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] bool fired() const { return m_fired->load(); }

private:
    asio::steady_timer m_timer;
    std::shared_ptr<std::atomic<bool>> m_fired;
};

// Runs `op` under a Deadline; a failure after the limit ran out becomes `timeout_message`.
template <class T>
Task<RemoteResult<T>> under_deadline(std::shared_ptr<Session> session, Duration limit,
                                     Task<RemoteResult<T>> op, std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    Deadline deadline(ex, std::move(session), limit);
    RemoteResult<T> result = co_await std::move(op);
    if (!result && deadline.fired()) {
        co_return fail(error(Code::Timeout, std::move(timeout_message)));
    }
    co_return result;
}

// The moment a transfer last moved bytes; the jobs of the transfer note it, the idle watch
// reads it.
class Progress {
public:
    Progress() { moved(); }
    void moved() {
        m_last.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
    }
    [[nodiscard]] std::chrono::steady_clock::time_point last() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_last.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<std::chrono::steady_clock::duration::rep> m_last{0};
};

// A limit on inactivity: it ends the connection once `limit` passed without progress, and
// never while bytes keep moving.
class IdleWatch {
public:
    IdleWatch(const runtime::Executor& ex, const std::shared_ptr<Session>& session, Duration limit,
              std::shared_ptr<const Progress> progress)
        : m_state(std::make_shared<State>(ex, session, limit, std::move(progress))) {
        arm(m_state, m_state->progress->last() + limit);
    }
    ~IdleWatch() {
        m_state->stopped = true;
        // As in Deadline: the form that cannot throw.
        boost::system::error_code ignored;
        m_state->timer.cancel(ignored);
    }
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    [[nodiscard]] bool fired() const { return m_state->fired.load(); }

private:
    struct State {
        State(const runtime::Executor& ex, const std::shared_ptr<Session>& s, Duration l,
              std::shared_ptr<const Progress> p)
            : timer(ex), session(s), limit(l), progress(std::move(p)) {}
        asio::steady_timer timer;
        // Weak: a wait that completes after the transfer must not own the session.
        std::weak_ptr<Session> session;
        Duration limit;
        std::shared_ptr<const Progress> progress;
        bool stopped = false; ///< touched only on the owning task's strand
        std::atomic<bool> fired{false};
    };

    static void arm(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at) {
        state->timer.expires_at(at);
        state->timer.async_wait([state](const boost::system::error_code& ec) {
            if (ec || state->stopped) {
                return;
            }
            const auto due = state->progress->last() + state->limit;
            if (std::chrono::steady_clock::now() < due) {
                arm(state, due);
                return;
            }
            state->fired = true;
            if (auto s = state->session.lock()) {
                s->abort();
            }
        });
    }

    std::shared_ptr<State> m_state;
};

// Runs a transfer's data phase under an IdleWatch; a failure after it fired becomes
// `timeout_message`.
template <class T>
Task<RemoteResult<T>> under_idle_limit(std::shared_ptr<Session> session, Duration limit,
                                       std::shared_ptr<const Progress> progress,
                                       Task<RemoteResult<T>> op, std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    IdleWatch watch(ex, std::move(session), limit, std::move(progress));
    RemoteResult<T> result = co_await std::move(op);
    if (!result && watch.fired()) {
        co_return fail(error(Code::Timeout, std::move(timeout_message)));
    }
    co_return result;
}

// Resolves the host (an IP literal as it is) and connects to the first address that takes the
// connection; answers the socket's descriptor or the last failure's text.
Task<Result<int, std::string>> tcp_connect(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    using asio::ip::tcp;
    std::vector<tcp::endpoint> endpoints;
    std::string literal = host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) {
        endpoints.emplace_back(address, port);
    } else {
        tcp::resolver resolver(ex);
        auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                              asio::as_tuple(asio::use_awaitable));
        if (rec) {
            co_return fail(rec.message());
        }
        for (const auto& r : results) {
            endpoints.push_back(r.endpoint());
        }
    }
    if (endpoints.empty()) {
        co_return fail(std::string("could not resolve to any address"));
    }
    std::string last;
    for (const auto& endpoint : endpoints) {
        tcp::socket socket(ex);
        auto [cec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
        if (!cec) {
            // NOTE: each SFTP write waits for its answer; with Nagle's delay every request
            // would stall on the peer's delayed acknowledgement.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_return socket.release();
        }
        last = cec.message();
    }
    co_return fail(std::move(last));
}

} // namespace

RemoteResult<std::optional<std::string>>
Session::set_up(const RemoteConn& conn, const std::optional<std::string>& password) {
    const auto connect_error = [&](const std::string& text) {
        return fail(error(Code::Connect, joined(conn.host + ":", text)));
    };
    ssh = ssh_new();
    if (ssh == nullptr) {
        return connect_error("out of memory");
    }
    int no = 0;
    // NOTE: no host option: our own socket is used, and libssh would split "user@host".
    if (ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_USER, conn.username.c_str()) != SSH_OK) {
        return connect_error(error_text());
    }
    auto socket_copy = platform::duplicate(fd.load());
    if (!socket_copy) {
        return connect_error(system_text(socket_copy.error().code));
    }
    const int socket_fd = socket_copy->get();
    if (ssh_options_set(ssh, SSH_OPTIONS_FD, &socket_fd) != SSH_OK) {
        return connect_error(error_text());
    }
    (void)socket_copy->release(); // libssh owns it now
    if (ssh_connect(ssh) != SSH_OK) {
        return connect_error(error_text());
    }

    // The key exchange is done and nothing has been sent on behalf of the user yet.
    const std::string now = presented_fingerprint(ssh);
    if (!conn.known_host_key.empty() && now != conn.known_host_key) {
        ssh_session_set_disconnect_message(ssh, "host key changed");
        ssh_disconnect(ssh);
        return fail(error(Code::HostKey,
                          "server key changed: saved=" + conn.known_host_key + ", now=" + now));
    }

    if (conn.auth == "password") {
        if (!password) {
            return fail(error(Code::Auth, "no password available"));
        }
        if (auto logged_in = password_login(*password); !logged_in) {
            return fail(std::move(logged_in.error()));
        }
    } else if (conn.auth == "key") {
        auto key = load_private_key(conn.key_path);
        if (!key) {
            return fail(error(Code::Io, "load key " + conn.key_path + ": " + key.error()));
        }
        const int rc = ssh_userauth_publickey(ssh, nullptr, *key);
        ssh_key_free(*key);
        if (rc == SSH_AUTH_ERROR) {
            return fail(error(Code::Auth, "key auth: " + error_text()));
        }
        if (rc != SSH_AUTH_SUCCESS) {
            return fail(error(Code::Auth, "key rejected by server"));
        }
    } else {
        return fail(error(Code::InvalidAuth, "auth: " + conn.auth));
    }

    channel = ssh_channel_new(ssh);
    if (channel == nullptr || ssh_channel_open_session(channel) != SSH_OK) {
        return fail(error(Code::Connect, "channel: " + error_text()));
    }
    if (ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
        return fail(error(Code::Connect, "subsystem sftp: " + error_text()));
    }
    sftp = sftp_new_channel(ssh, channel);
    if (sftp == nullptr) {
        return fail(error(Code::Connect, "sftp session: " + error_text()));
    }
    if (sftp_init(sftp) != SSH_OK) {
        return fail(error(Code::Connect, "sftp session: " + error_text()));
    }
    if (conn.known_host_key.empty()) {
        return std::optional<std::string>(now);
    }
    return std::optional<std::string>();
}

namespace {

// The login methods a server offers, by their protocol names.
std::string method_names(int listed) {
    const auto methods = static_cast<unsigned>(listed);
    static constexpr std::array<std::pair<unsigned, std::string_view>, 5> known = {{
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    }};
    std::string out;
    for (const auto& [bit, name] : known) {
        if ((methods & bit) != 0) {
            out += out.empty() ? "" : ", ";
            out += name;
        }
    }
    return out.empty() ? std::string("none") : out;
}

} // namespace

RemoteResult<void> Session::password_login(const std::string& password) {
    // As OpenSSH's client does: ask with "none" which methods the server offers.
    int rc = ssh_userauth_none(ssh, nullptr);
    if (rc == SSH_AUTH_SUCCESS) {
        return {};
    }
    if (rc == SSH_AUTH_ERROR) {
        return fail(error(Code::Auth, "password auth: " + error_text()));
    }
    const int listed = ssh_userauth_list(ssh, nullptr);
    const auto methods = static_cast<unsigned>(listed);
    if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
        rc = ssh_userauth_password(ssh, nullptr, password.c_str());
        if (rc == SSH_AUTH_ERROR) {
            return fail(error(Code::Auth, "password auth: " + error_text()));
        }
        if (rc != SSH_AUTH_SUCCESS) {
            return fail(error(Code::Auth, "password rejected by server"));
        }
        return {};
    }
    if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
        return keyboard_interactive(password);
    }
    return fail(error(Code::Auth,
                      "the server offers no password login; it offers: " + method_names(listed)));
}

RemoteResult<void> Session::keyboard_interactive(const std::string& password) {
    bool answered = false;
    int rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        // A round without questions (a message, or PAM's last word) is answered as it is.
        if (const int prompts = ssh_userauth_kbdint_getnprompts(ssh); prompts > 0) {
            char echo = 1;
            (void)ssh_userauth_kbdint_getprompt(ssh, 0, &echo);
            if (answered) {
                // Asked again after the password: it was not taken.
                return fail(error(Code::Auth, "password rejected by server"));
            }
            if (prompts != 1 || echo != 0) {
                return fail(error(Code::Auth,
                                  "keyboard-interactive asks more than a password; it offers: " +
                                      method_names(ssh_userauth_list(ssh, nullptr))));
            }
            if (ssh_userauth_kbdint_setanswer(ssh, 0, password.c_str()) < 0) {
                return fail(error(Code::Auth, "password auth: " + error_text()));
            }
            answered = true;
        }
        rc = ssh_userauth_kbdint(ssh, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) {
        return {};
    }
    if (rc == SSH_AUTH_ERROR) {
        return fail(error(Code::Auth, "password auth: " + error_text()));
    }
    if (rc == SSH_AUTH_PARTIAL) {
        return fail(error(Code::Auth, "the server asks for more than a password; it offers: " +
                                          method_names(ssh_userauth_list(ssh, nullptr))));
    }
    return fail(error(Code::Auth, "password rejected by server"));
}

// ---- SftpClient ------------------------------------------------------------------------------

SftpClient::SftpClient(std::shared_ptr<Session> session, std::optional<std::string> presented)
    : m_session(std::move(session)), m_presented(std::move(presented)) {}

SftpClient::~SftpClient() = default;

bool SftpClient::broken() const {
    return m_session->broken.load();
}

RemoteTask<std::shared_ptr<SftpClient>>
SftpClient::connect(RemoteConn conn, std::optional<std::string> password, Duration limit) {
    const auto start = std::chrono::steady_clock::now();
    std::string timeout_text = "connect " + conn.host + ":" + std::to_string(conn.port) + " 超时";
    auto tcp = tcp_connect(conn.host, conn.port);
    auto connected = co_await runtime::with_timeout(std::move(tcp), limit);
    if (!connected) {
        co_return fail(error(Code::Timeout, std::move(timeout_text)));
    }
    if (!*connected) {
        co_return fail(error(Code::Connect, conn.host + ":" + connected->error()));
    }
    auto session = std::make_shared<Session>();
    session->fd = **connected;

    auto set_up = [conn = std::move(conn), password = std::move(password)](Session& s) {
        return s.set_up(conn, password);
    };
    auto steps = in_session(session, std::move(set_up));
    const Duration left = limit - (std::chrono::steady_clock::now() - start);
    auto presented = co_await under_deadline(session, std::max(left, Duration::zero()),
                                             std::move(steps), std::move(timeout_text));
    if (!presented) {
        session->abort();
        co_return fail(std::move(presented.error()));
    }
    co_return std::make_shared<SftpClient>(std::move(session), std::move(*presented));
}

namespace {

// One entry of a directory read: its name as the server has it, and its attributes.
struct DirItem {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool is_dir = false;
    bool is_link = false;
};

// Size, time and type from an entry's attributes; what the server does not send stays 0.
void take_attributes(const sftp_attributes_struct& attrs, DirItem& item) {
    item.size = (attrs.flags & SSH_FILEXFER_ATTR_SIZE) != 0 ? attrs.size : 0;
    item.mtime_ms = (attrs.flags & SSH_FILEXFER_ATTR_ACMODTIME) != 0
                        ? static_cast<std::int64_t>(attrs.mtime) * 1000
                        : 0;
    const bool typed = (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) != 0;
    item.is_dir = typed && (attrs.permissions & type_mask) == type_dir;
    item.is_link = typed && (attrs.permissions & type_mask) == type_link;
}

// Reads the whole folder, "." and ".." left out. A failure answers `on_failure()`, called
// before the handle is closed, while the session still holds the failure's status.
template <class OnFailure>
RemoteResult<std::vector<DirItem>> read_folder(Session& s, const std::string& path,
                                               OnFailure on_failure) {
    s.begin_request();
    sftp_dir dir = sftp_opendir(s.sftp, path.c_str());
    if (dir == nullptr) {
        return fail(on_failure());
    }
    std::vector<DirItem> items;
    while (sftp_attributes attrs = sftp_readdir(s.sftp, dir)) {
        std::string name = attrs->name != nullptr ? attrs->name : "";
        if (name != "." && name != "..") {
            DirItem item;
            item.name = std::move(name);
            take_attributes(*attrs, item);
            items.push_back(std::move(item));
        }
        sftp_attributes_free(attrs);
    }
    if (sftp_dir_eof(dir) == 0) {
        RemoteError e = on_failure();
        sftp_closedir(dir);
        return fail(std::move(e));
    }
    sftp_closedir(dir);
    return items;
}

// A link whose target is a folder lists as that folder, so the page opens it: one stat of the
// link. A dangling link or a link to anything else stays as it is. False when the connection
// broke under the stat.
bool follow_folder_link(Session& s, const std::string& path, DirItem& item) {
    s.begin_request();
    sftp_attributes target = sftp_stat(s.sftp, path.c_str());
    if (target == nullptr) {
        s.note_failure();
        return !s.broken;
    }
    DirItem followed;
    take_attributes(*target, followed);
    sftp_attributes_free(target);
    if (followed.is_dir) {
        item.size = followed.size;
        item.mtime_ms = followed.mtime_ms;
        item.is_dir = true;
    }
    return true;
}

// The listing's failure: any answer about the folder is notFound, a cut connection io.
RemoteError listing_error(Session& s, const std::string& path) {
    s.note_failure();
    return error(s.broken ? Code::Io : Code::NotFound, path + ": " + s.error_text());
}

} // namespace

RemoteTask<std::vector<RemoteEntry>> SftpClient::list(std::string conn_name, std::string path,
                                                      Duration limit) {
    auto read = [conn_name, path](Session& s) -> RemoteResult<std::vector<RemoteEntry>> {
        auto items = read_folder(s, path, [&] { return listing_error(s, path); });
        if (!items) {
            return fail(std::move(items.error()));
        }
        std::vector<RemoteEntry> entries;
        entries.reserve(items->size());
        for (DirItem& item : *items) {
            if (item.is_link && !follow_folder_link(s, child_path(path, item.name), item)) {
                return fail(listing_error(s, path));
            }
            RemoteEntry e;
            // The page gets UTF-8 only: bytes that are not become U+FFFD.
            e.name = unicode::decode_lossy(item.name);
            e.uri = remote::make_uri("sftp", conn_name, child_path(path, item.name));
            e.size = item.size;
            e.mtime_ms = item.mtime_ms;
            e.is_dir = item.is_dir;
            e.hidden = !item.name.empty() && item.name.front() == '.';
            entries.push_back(std::move(e));
        }
        return entries;
    };
    auto op = in_session(m_session, std::move(read));
    co_return co_await under_deadline(m_session, limit, std::move(op),
                                      "read_dir " + path + " 超时");
}

RemoteTask<std::vector<std::string>> SftpClient::names(std::string path, Duration limit) {
    auto read = [path](Session& s) -> RemoteResult<std::vector<std::string>> {
        auto items = read_folder(s, path, [&] { return listing_error(s, path); });
        if (!items) {
            return fail(std::move(items.error()));
        }
        std::vector<std::string> names;
        names.reserve(items->size());
        for (DirItem& item : *items) {
            names.push_back(std::move(item.name));
        }
        return names;
    };
    auto op = in_session(m_session, std::move(read));
    co_return co_await under_deadline(m_session, limit, std::move(op),
                                      "read_dir " + path + " 超时");
}

RemoteTask<void> SftpClient::rename(std::string from, std::string to, Duration limit) {
    auto request = [from, to](Session& s) -> RemoteResult<void> {
        s.begin_request();
        if (sftp_rename(s.sftp, from.c_str(), to.c_str()) != 0) {
            return fail(s.request_error(from));
        }
        return {};
    };
    auto op = in_session(m_session, std::move(request));
    co_return co_await under_deadline(m_session, limit, std::move(op), "rename " + from + " 超时");
}

namespace {

RemoteResult<void> remove_tree(Session& s, const std::string& path, bool is_dir) {
    s.begin_request();
    if (!is_dir) {
        if (sftp_unlink(s.sftp, path.c_str()) != 0) {
            return fail(s.request_error(path));
        }
        return {};
    }
    auto children = read_folder(s, path, [&] { return s.request_error(path); });
    if (!children) {
        return fail(std::move(children.error()));
    }
    for (const DirItem& child : *children) {
        if (!usable_child_name(child.name)) {
            continue;
        }
        if (auto removed = remove_tree(s, child_path(path, child.name), child.is_dir); !removed) {
            return removed;
        }
    }
    s.begin_request();
    if (sftp_rmdir(s.sftp, path.c_str()) != 0) {
        return fail(s.request_error(path));
    }
    return {};
}

} // namespace

RemoteTask<void> SftpClient::remove_recursive(std::string path, ItemKind kind, Duration limit) {
    // NOTE: the whole tree runs as one job; the outermost limit is the one that can run out.
    auto request = [path, is_dir = kind == ItemKind::Folder](Session& s) {
        return remove_tree(s, path, is_dir);
    };
    auto op = in_session(m_session, std::move(request));
    co_return co_await under_deadline(m_session, limit, std::move(op), "remove " + path + " 超时");
}

RemoteTask<bool> SftpClient::exists_under_deadline(std::string path, Duration limit,
                                                   std::string timeout_message) {
    auto ex = co_await asio::this_coro::executor;
    Deadline deadline(ex, m_session, limit);
    const bool found = co_await metadata_is_dir_or_exists(std::move(path));
    if (!found && deadline.fired()) {
        co_return fail(error(Code::Timeout, std::move(timeout_message)));
    }
    co_return found;
}

Task<bool> SftpClient::metadata_is_dir_or_exists(std::string path) {
    auto request = [path](Session& s) {
        s.begin_request();
        sftp_attributes attrs = sftp_stat(s.sftp, path.c_str());
        if (attrs == nullptr) {
            s.note_failure();
            return false;
        }
        sftp_attributes_free(attrs);
        return true;
    };
    co_return co_await in_session(m_session, std::move(request));
}

// ---- Transfers -------------------------------------------------------------------------------

namespace {

// A local file of a transfer, shared with the jobs that read or write it.
using LocalFile = std::shared_ptr<platform::FileStream>;

// A remote file handle of a transfer. Closed by the transfer in a job; one left open by an
// abandoned task is closed on the blocking pool, never on the thread that drops it.
struct RemoteFile {
    std::shared_ptr<Session> session;
    sftp_file file = nullptr;

    RemoteFile(std::shared_ptr<Session> s, sftp_file f) : session(std::move(s)), file(f) {}
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;
    ~RemoteFile() {
        if (file == nullptr) {
            return;
        }
        try {
            asio::post(runtime::global().blocking_executor(), [s = session, f = file] {
                std::lock_guard held(s->lock);
                sftp_close(f);
            });
        } catch (...) {
            // Only memory can run out here; the server frees the handle with the session.
            runtime::report_fault("closing a remote file", std::current_exception());
        }
    }
    /// Closes the handle (under the session's lock); false when the server reported a failure.
    bool close_locked() { return sftp_close(std::exchange(file, nullptr)) == SSH_NO_ERROR; }
};

// The read requests of a download in flight: the offset and length each asked for.
struct ReadAhead {
    struct Request {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    std::deque<Request> pending;
    std::uint64_t next_offset = 0;
    bool at_end = false;
    std::vector<char> buffer = std::vector<char>(read_chunk);
};

// Waits for the answers of the reads still in flight, so none is left queued in the session.
void drain(RemoteFile& rf, ReadAhead& ra) {
    while (!ra.pending.empty()) {
        const auto r = ra.pending.front();
        ra.pending.pop_front();
        (void)sftp_async_read(rf.file, ra.buffer.data(), r.length, r.id);
    }
}

// The write requests of an upload in flight. libssh 0.10's sftp_write waits for each status
// before it sends the next request, so uploads send their SSH_FXP_WRITE packets on the channel
// themselves and check the status replies as they come, several requests behind.
struct WriteAhead {
    std::deque<std::uint32_t> pending; ///< request ids in the order they were sent
    std::uint64_t offset = 0;
    bool at_end = false;
    std::vector<unsigned char> packet;
    std::vector<unsigned char> reply;
};

void put_u32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get_u32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool read_exact(ssh_channel channel, unsigned char* to, std::size_t size) {
    while (size > 0) {
        const int n = ssh_channel_read(channel, to, static_cast<std::uint32_t>(size), 0);
        if (n <= 0) {
            return false;
        }
        to += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// How one pipelined step failed: the server refused a write (the channel is still in step), or
// the connection failed under it.
struct WriteFailure {
    bool transport = false;
    std::string text;
};

// Reads (from `local_fd`) and sends the next write request. Fewer bytes than a full request
// only at the end of the file.
Result<std::size_t, WriteFailure> send_write(Session& s, sftp_file file,
                                             platform::FileStream& local, WriteAhead& wa) {
    const ssh_string handle = file->handle;
    const std::size_t handle_len = ssh_string_len(handle);
    // length, type, id, handle, offset, data length, data
    const std::size_t header = 4 + 1 + 4 + 4 + handle_len + 8 + 4;
    wa.packet.resize(header + write_chunk);
    auto got = local.read_full(
        std::span<char>(reinterpret_cast<char*>(wa.packet.data() + header), write_chunk));
    if (!got) {
        return fail(WriteFailure{false, system_text(got.error().code)});
    }
    const std::size_t filled = *got;
    wa.at_end = filled < write_chunk;
    if (filled == 0) {
        return std::size_t{0};
    }
    const std::uint32_t id = ++s.sftp->id_counter;
    unsigned char* p = wa.packet.data();
    put_u32(p, static_cast<std::uint32_t>(header - 4 + filled));
    p[4] = SSH_FXP_WRITE;
    put_u32(p + 5, id);
    put_u32(p + 9, static_cast<std::uint32_t>(handle_len));
    std::memcpy(p + 13, ssh_string_data(handle), handle_len);
    unsigned char* q = p + 13 + handle_len;
    put_u32(q, static_cast<std::uint32_t>(wa.offset >> 32));
    put_u32(q + 4, static_cast<std::uint32_t>(wa.offset));
    put_u32(q + 8, static_cast<std::uint32_t>(filled));
    const std::size_t total = header + filled;
    if (ssh_channel_write(s.sftp->channel, p, static_cast<std::uint32_t>(total)) !=
        static_cast<int>(total)) {
        s.note_failure();
        s.broken = true;
        return fail(WriteFailure{true, s.error_text()});
    }
    wa.pending.push_back(id);
    wa.offset += filled;
    return filled;
}

// Reads the status reply of the oldest write still in flight.
Result<void, WriteFailure> check_write(Session& s, WriteAhead& wa) {
    constexpr std::size_t max_reply = 64 * 1024;
    std::array<unsigned char, 4> length{};
    const auto broken = [&](std::string text) {
        // The channel is out of step with the protocol: nothing more can be read from it.
        s.broken = true;
        return fail(WriteFailure{true, std::move(text)});
    };
    if (!read_exact(s.sftp->channel, length.data(), length.size())) {
        s.note_failure();
        return broken(s.error_text());
    }
    const std::uint32_t size = get_u32(length.data());
    if (size < 9 || size > max_reply) {
        return broken("bad reply from the server");
    }
    wa.reply.resize(size);
    if (!read_exact(s.sftp->channel, wa.reply.data(), size)) {
        s.note_failure();
        return broken(s.error_text());
    }
    const unsigned char* r = wa.reply.data();
    const std::uint32_t id = get_u32(r + 1);
    const auto it = std::find(wa.pending.begin(), wa.pending.end(), id);
    if (r[0] != SSH_FXP_STATUS || it == wa.pending.end()) {
        return broken("bad reply from the server");
    }
    wa.pending.erase(it);
    const std::uint32_t status = get_u32(r + 5);
    if (status == SSH_FX_OK) {
        return {};
    }
    std::string text = "SFTP server: status " + std::to_string(status);
    if (size >= 13) {
        const std::uint32_t len = get_u32(r + 9);
        if (len <= size - 13) {
            text = "SFTP server: " + std::string(reinterpret_cast<const char*>(r + 13), len);
        }
    }
    return fail(WriteFailure{false, std::move(text)});
}

// Reads every reply still outstanding, so the channel is left in step for other requests;
// answers the first refusal among them.
Result<void, WriteFailure> drain_writes(Session& s, WriteAhead& wa) {
    Result<void, WriteFailure> first;
    while (!wa.pending.empty()) {
        auto checked = check_write(s, wa);
        if (!checked) {
            if (checked.error().transport) {
                return checked;
            }
            if (first) {
                first = std::move(checked);
            }
        }
    }
    return first;
}

// Closes a transfer's remote handle in a job before its failure is answered: a close left to
// the pool could outlive the caller, and at exit race the teardown of the SSH library.
Task<void> close_remote(std::shared_ptr<Session> session, std::shared_ptr<RemoteFile> file) {
    auto job = [file = std::move(file)](Session&) {
        if (file->file != nullptr) {
            (void)file->close_locked();
        }
    };
    co_await in_session(std::move(session), std::move(job));
}

// A failed download: the remote handle closed, and the partial file it wrote removed.
RemoteTask<void> failed_download(std::shared_ptr<Session> session, std::shared_ptr<RemoteFile> src,
                                 LocalFile out, std::string temp, RemoteError e) {
    co_await close_remote(std::move(session), std::move(src));
    (void)out->close();
    auto remove = [temp = std::move(temp)] {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    co_await runtime::global().run_blocking(std::move(remove));
    co_return fail(std::move(e));
}

} // namespace

RemoteTask<std::string> SftpClient::upload_from(std::filesystem::path local, std::string dir,
                                                Duration limit) {
    const std::string local_text = local.string();
    auto info = platform::file_info(local_text, platform::Links::Follow);
    if (!info || info->type != platform::FileType::Regular) {
        co_return fail(error(Code::Unsupported, "目录整传将在后续版本提供,请逐文件上传"));
    }
    const std::string name = unicode::decode_lossy(local.filename().string());
    if (name.empty()) {
        co_return fail(error(Code::InvalidPath, local_text));
    }
    std::string target = dir;
    while (!target.empty() && target.back() == '/') {
        target.pop_back();
    }
    target += '/';
    target += name;
    const std::string timeout_text = "upload " + name + " 超时";
    auto exists = co_await exists_under_deadline(target, limit, timeout_text);
    if (!exists) {
        co_return fail(std::move(exists.error()));
    }
    if (*exists) {
        co_return fail(error(Code::DestExists, target));
    }
    const std::string partial = target + std::string(remote::partial_suffix);

    auto progress = std::make_shared<Progress>();
    auto data_phase = [](std::shared_ptr<Session> session, std::string local_text,
                         std::string partial, std::string name,
                         std::shared_ptr<Progress> progress) -> RemoteTask<void> {
        auto& rt = runtime::global();
        auto open_local = [local_text]() -> Result<LocalFile, OsError> {
            auto opened = platform::FileStream::open_read(local_text);
            if (!opened) {
                return fail(opened.error());
            }
            return std::make_shared<platform::FileStream>(std::move(*opened));
        };
        auto opened_local = co_await rt.run_blocking(std::move(open_local));
        if (!opened_local) {
            co_return fail(error(Code::Io, "open " + local_text + ": " +
                                               system_text(opened_local.error().code)));
        }
        const LocalFile src = std::move(*opened_local);
        auto open_remote = [partial](Session& s) -> RemoteResult<sftp_file> {
            s.begin_request();
            sftp_file f = sftp_open(s.sftp, partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (f == nullptr) {
                s.note_failure();
                return fail(error(Code::Io, "create " + partial + ": " + s.error_text()));
            }
            return f;
        };
        auto opened = co_await in_session(session, std::move(open_remote));
        if (!opened) {
            co_return fail(std::move(opened.error()));
        }
        auto dest = std::make_shared<RemoteFile>(session, *opened);
        auto ahead = std::make_shared<WriteAhead>();
        for (bool done = false; !done;) {
            // One job moves up to upload_bytes_per_job and leaves no reply unread, so other
            // requests on the connection find the channel in step.
            auto copy = [dest, ahead, src, name, progress](Session& s) -> RemoteResult<bool> {
                WriteAhead& wa = *ahead;
                const auto failed = [&](const WriteFailure& f) -> RemoteResult<bool> {
                    if (!f.transport) {
                        (void)drain_writes(s, wa);
                    }
                    return fail(error(Code::Io, "upload " + name + ": " + f.text));
                };
                for (std::size_t moved = 0; moved < upload_bytes_per_job && !wa.at_end;) {
                    auto sent = send_write(s, dest->file, *src, wa);
                    if (!sent) {
                        return failed(sent.error());
                    }
                    moved += *sent;
                    progress->moved();
                    if (wa.pending.size() >= writes_in_flight) {
                        if (auto checked = check_write(s, wa); !checked) {
                            return failed(checked.error());
                        }
                        progress->moved();
                    }
                }
                if (auto drained = drain_writes(s, wa); !drained) {
                    return failed(drained.error());
                }
                progress->moved();
                return wa.at_end;
            };
            auto step = co_await in_session(session, std::move(copy));
            if (!step) {
                co_await close_remote(session, dest);
                co_return fail(std::move(step.error()));
            }
            done = *step;
        }
        auto finish = [dest](Session& s) -> RemoteResult<void> {
            s.begin_request();
            if (!dest->close_locked()) {
                s.note_failure();
                return fail(error(Code::Io, s.error_text()));
            }
            return {};
        };
        co_return co_await in_session(session, std::move(finish));
    };
    auto op = data_phase(m_session, local_text, partial, name, progress);
    auto moved = co_await under_idle_limit(m_session, limit, progress, std::move(op), timeout_text);
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    auto publish = [partial, target](Session& s) -> RemoteResult<void> {
        s.begin_request();
        if (sftp_rename(s.sftp, partial.c_str(), target.c_str()) != 0) {
            return fail(s.request_error(target));
        }
        return {};
    };
    // NOTE: the checks and the final rename wait under their own limits too, so no step can
    // hang on a silent server.
    auto rename_op = in_session(m_session, std::move(publish));
    auto renamed = co_await under_deadline(m_session, limit, std::move(rename_op), timeout_text);
    if (!renamed) {
        co_return fail(std::move(renamed.error()));
    }
    co_return target;
}

RemoteTask<std::filesystem::path> SftpClient::download_to_dir(std::string remote_path,
                                                              std::filesystem::path local_dir,
                                                              Duration limit) {
    const auto slash = remote_path.rfind('/');
    const std::string name =
        slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);
    if (!name.empty()) {
        if (auto checked = remote::check_entry_name(name); !checked) {
            co_return fail(std::move(checked.error()));
        }
    }
    const std::filesystem::path dest = name.empty() ? local_dir : local_dir / name;
    if (platform::file_info(dest.string(), platform::Links::Follow)) {
        co_return fail(error(Code::DestExists, dest.string()));
    }
    const std::filesystem::path temp = local_dir / (name + std::string(remote::partial_suffix));

    auto progress = std::make_shared<Progress>();
    auto data_phase = [](std::shared_ptr<Session> session, std::string remote_path,
                         std::string temp, std::shared_ptr<Progress> progress) -> RemoteTask<void> {
        auto open_remote = [remote_path](Session& s) -> RemoteResult<sftp_file> {
            s.begin_request();
            sftp_file f = sftp_open(s.sftp, remote_path.c_str(), O_RDONLY, 0);
            if (f == nullptr) {
                return fail(s.request_error(remote_path));
            }
            return f;
        };
        auto opened = co_await in_session(session, std::move(open_remote));
        if (!opened) {
            co_return fail(std::move(opened.error()));
        }
        auto src = std::make_shared<RemoteFile>(session, *opened);
        // NOTE: never through a link planted at the temporary name.
        auto create = [temp]() -> Result<LocalFile, OsError> {
            auto made = platform::FileStream::create_write(temp);
            if (!made) {
                return fail(made.error());
            }
            return std::make_shared<platform::FileStream>(std::move(*made));
        };
        auto created = co_await runtime::global().run_blocking(std::move(create));
        if (!created) {
            co_await close_remote(session, src);
            co_return fail(
                error(Code::Io, "create " + temp + ": " + system_text(created.error().code)));
        }
        const LocalFile out = std::move(*created);
        auto ahead = std::make_shared<ReadAhead>();
        const std::string failure_prefix = "download " + remote_path + ": ";
        for (bool done = false; !done;) {
            auto copy = [src, out, ahead, failure_prefix,
                         progress](Session& s) -> RemoteResult<bool> {
                ReadAhead& ra = *ahead;
                for (std::size_t moved = 0; moved < bytes_per_job;) {
                    while (!ra.at_end && ra.pending.size() < reads_in_flight) {
                        s.begin_request();
                        const int id = sftp_async_read_begin(src->file, read_chunk);
                        if (id < 0) {
                            s.note_failure();
                            drain(*src, ra);
                            return fail(error(Code::Io, failure_prefix + s.error_text()));
                        }
                        ra.pending.push_back(
                            {static_cast<std::uint32_t>(id), ra.next_offset, read_chunk});
                        ra.next_offset += read_chunk;
                    }
                    if (ra.pending.empty()) {
                        return true;
                    }
                    const auto r = ra.pending.front();
                    ra.pending.pop_front();
                    s.begin_request();
                    const int n = sftp_async_read(src->file, ra.buffer.data(), r.length, r.id);
                    if (n < 0) {
                        s.note_failure();
                        drain(*src, ra);
                        return fail(error(Code::Io, failure_prefix + s.error_text()));
                    }
                    progress->moved();
                    if (n == 0) {
                        // The end of the file: later requests can only answer the end too.
                        ra.at_end = true;
                        drain(*src, ra);
                        return true;
                    }
                    if (auto w = out->write_all(
                            std::string_view(ra.buffer.data(), static_cast<std::size_t>(n)));
                        !w) {
                        drain(*src, ra);
                        return fail(error(Code::Io, failure_prefix + system_text(w.error().code)));
                    }
                    moved += static_cast<std::size_t>(n);
                    if (static_cast<std::uint32_t>(n) < r.length) {
                        // A short answer: ask again from where it stopped, so no gap is left.
                        drain(*src, ra);
                        ra.next_offset = r.offset + static_cast<std::uint64_t>(n);
                        sftp_seek64(src->file, ra.next_offset);
                    }
                }
                return false;
            };
            auto step = co_await in_session(session, std::move(copy));
            if (!step) {
                co_return co_await failed_download(session, src, out, temp,
                                                   std::move(step.error()));
            }
            done = *step;
        }
        auto finish = [src, out](Session&) -> RemoteResult<void> {
            (void)src->close_locked();
            if (auto closed = out->close(); !closed) {
                return fail(error(Code::Io, system_text(closed.error().code)));
            }
            return {};
        };
        auto finished = co_await in_session(session, std::move(finish));
        if (!finished) {
            co_return co_await failed_download(session, src, out, temp,
                                               std::move(finished.error()));
        }
        co_return finished;
    };
    auto op = data_phase(m_session, remote_path, temp.string(), progress);
    auto moved = co_await under_idle_limit(m_session, limit, progress, std::move(op),
                                           "download " + remote_path + " 超时");
    if (!moved) {
        co_return fail(std::move(moved.error()));
    }
    // The final name never replaces an entry that appeared since the check.
    auto folder = platform::Dir::open(local_dir.string());
    if (!folder) {
        co_return fail(error(Code::Io, system_text(folder.error().code)));
    }
    if (auto renamed = folder->rename(temp.filename().string(), name, platform::Overwrite::Refuse);
        !renamed) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        if (renamed.error().code == EEXIST) {
            co_return fail(error(Code::DestExists, dest.string()));
        }
        co_return fail(error(Code::Io, system_text(renamed.error().code)));
    }
    co_return dest;
}

// ---- SftpPool --------------------------------------------------------------------------------

Task<std::shared_ptr<SftpClient>> SftpPool::get(std::string id) {
    auto held = co_await m_mutex.lock();
    const auto it = m_clients.find(id);
    co_return it == m_clients.end() ? nullptr : it->second;
}

Task<void> SftpPool::put(std::string id, std::shared_ptr<SftpClient> client) {
    std::shared_ptr<SftpClient> replaced;
    {
        auto held = co_await m_mutex.lock();
        replaced = std::exchange(m_clients[id], std::move(client));
    }
    // The replaced client closes outside the lock.
}

Task<void> SftpPool::invalidate(std::string id) {
    std::shared_ptr<SftpClient> dropped;
    {
        auto held = co_await m_mutex.lock();
        if (const auto it = m_clients.find(id); it != m_clients.end()) {
            dropped = std::move(it->second);
            m_clients.erase(it);
        }
    }
}

Task<void> SftpPool::drop(std::string id, std::shared_ptr<SftpClient> client) {
    std::shared_ptr<SftpClient> dropped;
    {
        auto held = co_await m_mutex.lock();
        if (const auto it = m_clients.find(id); it != m_clients.end() && it->second == client) {
            dropped = std::move(it->second);
            m_clients.erase(it);
        }
    }
}

Task<std::size_t> SftpPool::size() {
    auto held = co_await m_mutex.lock();
    co_return m_clients.size();
}

// ---- SftpBackend -----------------------------------------------------------------------------

SftpBackend::SftpBackend(shell::App& app, Limits limits) : m_app(app), m_limits(limits) {}

RemoteTask<std::optional<std::string>> SftpBackend::test(RemoteConn conn,
                                                         std::optional<std::string> password) {
    auto client =
        co_await SftpClient::connect(std::move(conn), std::move(password), m_limits.connect);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    co_return (*client)->take_presented_key();
}

RemoteTask<std::shared_ptr<SftpClient>> SftpBackend::get_or_connect(RemoteConn conn) {
    if (auto pooled = co_await m_pool.get(conn.id)) {
        co_return pooled;
    }
    auto password = co_await remote::password_get_async(remote::credentials_of(m_app), conn.id);
    if (!password) {
        co_return fail(std::move(password.error()));
    }
    auto client = co_await SftpClient::connect(conn, std::move(*password), m_limits.connect);
    if (!client) {
        co_return fail(std::move(client.error()));
    }
    // Trust on first use: the key of the first session is saved, so a later server with
    // another key is refused before it sees the password again.
    if (auto presented = (*client)->take_presented_key(); presented && !presented->empty()) {
        auto save = [&app = m_app, id = conn.id, key = *presented] {
            state::StateStore store = state::store_for(app);
            return remote::remote_set_host_key(store, id, key);
        };
        auto saved = co_await runtime::global().run_blocking(std::move(save));
        if (!saved) {
            co_return fail(std::move(saved.error()));
        }
    }
    co_await m_pool.put(conn.id, *client);
    co_return std::move(*client);
}

Task<void> SftpBackend::release(const std::string& id, std::shared_ptr<SftpClient> client,
                                bool failed) {
    if (failed && client->broken()) {
        co_await m_pool.drop(id, client);
    }
}

RemoteTask<std::vector<RemoteEntry>> SftpBackend::list(RemoteConn conn, std::string path,
                                                       fscore::Hidden, std::string, std::string) {
    // A listing changes nothing, so a connection that broke under it gets one more try.
    auto op = [&](SftpClient& client) { return client.list(conn.name, path, m_limits.op); };
    co_return co_await remote::run_pooled_retrying(*this, conn, std::move(op));
}

RemoteTask<std::vector<std::string>> SftpBackend::names(RemoteConn conn, std::string path) {
    auto op = [&](SftpClient& client) { return client.names(path, m_limits.op); };
    co_return co_await remote::run_pooled_retrying(*this, conn, std::move(op));
}

RemoteTask<std::string> SftpBackend::rename(RemoteConn conn, std::string dir, std::string from,
                                            std::string to) {
    std::string to_path = child_path(dir, to);
    auto op = [&](SftpClient& client) {
        return client.rename(child_path(dir, from), to_path, m_limits.op);
    };
    auto renamed = co_await remote::run_pooled(*this, conn, std::move(op));
    if (!renamed) {
        co_return fail(std::move(renamed.error()));
    }
    co_return remote::make_uri("sftp", conn.name, to_path);
}

RemoteTask<void> SftpBackend::remove(RemoteConn conn, std::string path, ItemKind kind) {
    auto op = [&](SftpClient& client) {
        return client.remove_recursive(std::move(path), kind, m_limits.op);
    };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

RemoteTask<std::filesystem::path> SftpBackend::download(RemoteConn conn, std::string path,
                                                        ItemKind kind,
                                                        std::filesystem::path local_dir) {
    auto op = [&](SftpClient& client) -> RemoteTask<std::filesystem::path> {
        if (kind == ItemKind::Folder) {
            co_return fail(error(Code::Unsupported, "目录整传将在后续版本提供,请逐文件下载"));
        }
        co_return co_await client.download_to_dir(std::move(path), std::move(local_dir),
                                                  m_limits.op);
    };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

RemoteTask<std::string> SftpBackend::upload(RemoteConn conn, std::filesystem::path local_file,
                                            std::string dir) {
    auto op = [&](SftpClient& client) {
        return client.upload_from(std::move(local_file), std::move(dir), m_limits.op);
    };
    co_return co_await remote::run_pooled(*this, std::move(conn), std::move(op));
}

} // namespace corvane::sftp
