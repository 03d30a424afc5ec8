// The SFTP session and its server key, the folder requests over it, the pool and the back end;
// the time limits are in sftp_deadline.cpp, the pipelined transfers in sftp_transfer.cpp.
#include "remote/sftp.hpp"

#include "core/path_part.hpp"
#include "core/unicode.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/fs_error.hpp"
#include "remote/credentials.hpp"
#include "remote/pooled.hpp"
#include "remote/registry.hpp"
#include "remote/sftp_internal.hpp"
#include "state/state_cmd.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace corvane::sftp {

using detail::error;
using detail::in_session;
using detail::Session;
using detail::system_text;
using detail::under_deadline;

std::string detail::system_text(int err) {
    return fscore::os_error_text(OsError{err});
}

namespace {

using detail::type_dir;
using detail::type_link;
using detail::type_mask;

std::string joined(std::string_view a, std::string_view b) {
    std::string s(a);
    s += b;
    return s;
}

// The child path of listings, renames and removals: the folder, "/", the name, as they are.
std::string child_path(std::string_view dir, std::string_view name) {
    std::string s(dir);
    s += '/';
    s += name;
    return s;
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

// The host-key algorithms by family, in the library's own order of preference.
constexpr std::array<std::string_view, 3> host_key_families = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256",
    "rsa-sha2-512,rsa-sha2-256",
};

int family_of(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519:
    case SSH_KEYTYPE_ED25519_CERT01:
        return 0;
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
        return 1;
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_RSA_CERT01:
        return 2;
    default:
        return -1;
    }
}

// Every family's algorithms, `first`'s ahead of the others.
std::string host_keys_preferring(int first) {
    std::string list(host_key_families.at(static_cast<std::size_t>(first)));
    for (std::size_t i = 0; i < host_key_families.size(); ++i) {
        if (std::cmp_not_equal(i, first)) {
            list += ',';
            list += host_key_families[i];
        }
    }
    return list;
}

// The family each trusted key was last met with, so later key exchanges ask for it first, as
// OpenSSH's client orders its choice by the keys it knows.
class TrustedFamilies {
public:
    std::optional<int> get(const std::string& fingerprint) {
        std::lock_guard held(m_lock);
        const auto it = m_families.find(fingerprint);
        return it == m_families.end() ? std::nullopt : std::optional<int>(it->second);
    }
    void put(const std::string& fingerprint, int family) {
        std::lock_guard held(m_lock);
        m_families[fingerprint] = family;
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, int> m_families;
};

TrustedFamilies& trusted_families() {
    static TrustedFamilies families;
    return families;
}

// The fingerprint text of the key the server presented, empty for a host certificate; notes
// the key's family.
std::string presented_fingerprint(ssh_session ssh, int& family) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(ssh, &key) != SSH_OK) {
        return {};
    }
    family = family_of(key);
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

SftpClient::Session::~Session() {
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

void SftpClient::Session::abort() {
    broken = true;
    if (const int f = fd.load(); f >= 0) {
        platform::shutdown_socket(f);
    }
}

void SftpClient::Session::note_failure() {
    if (ssh == nullptr || ssh_is_connected(ssh) == 0 ||
        (sftp != nullptr &&
         (ssh_channel_is_closed(sftp->channel) != 0 || ssh_channel_is_eof(sftp->channel) != 0))) {
        broken = true;
    }
}

RemoteError SftpClient::Session::request_error(std::string_view path) {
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

namespace {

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

RemoteResult<std::optional<std::string>> Session::set_up(const RemoteConn& conn,
                                                         const std::optional<std::string>& password,
                                                         const std::string& host_keys,
                                                         Duration limit) {
    const auto connect_error = [&](const std::string& text) {
        return fail(error(Code::Connect, joined(conn.host + ":", text)));
    };
    ssh = ssh_new();
    if (ssh == nullptr) {
        return connect_error("out of memory");
    }
    int no = 0;
    // libssh bounds the handshake by this option, 10 s when it is unset: a wait longer than
    // the set-up's own limit leaves that limit to decide every step.
    long libssh_wait = std::chrono::ceil<std::chrono::seconds>(limit).count() + 1;
    // NOTE: no host option: our own socket is used, and libssh would split "user@host".
    if (ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &libssh_wait) != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
        ssh_options_set(ssh, SSH_OPTIONS_USER, conn.username.c_str()) != SSH_OK ||
        (!host_keys.empty() &&
         ssh_options_set(ssh, SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) != SSH_OK)) {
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
    const std::string now = presented_fingerprint(ssh, presented_family);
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
    // Unset again: the waits of later requests are bounded by each operation's own limit.
    long unbounded = 0;
    (void)ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &unbounded);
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

namespace {

// One set-up on a connection of its own, the key exchange preferring `host_keys` (empty: the
// library's order); `family` gets the presented key's family.
RemoteTask<std::shared_ptr<SftpClient>> connect_once(const RemoteConn& conn,
                                                     const std::optional<std::string>& password,
                                                     std::string host_keys, Duration left,
                                                     int& family) {
    const auto start = std::chrono::steady_clock::now();
    std::string timeout_text = "connect " + conn.host + ":" + std::to_string(conn.port) + " 超时";
    auto tcp = tcp_connect(conn.host, conn.port);
    auto connected = co_await runtime::with_timeout(std::move(tcp), left);
    if (!connected) {
        co_return fail(error(Code::Timeout, std::move(timeout_text)));
    }
    if (!*connected) {
        co_return fail(error(Code::Connect, conn.host + ":" + connected->error()));
    }
    auto session = std::make_shared<Session>();
    session->fd = **connected;

    left = std::max(left - (std::chrono::steady_clock::now() - start), Duration::zero());
    auto set_up = [conn, password, host_keys = std::move(host_keys), left](Session& s) {
        return s.set_up(conn, password, host_keys, left);
    };
    auto steps = in_session(session, std::move(set_up));
    auto presented =
        co_await under_deadline(session, left, std::move(steps), std::move(timeout_text));
    family = session->presented_family;
    if (!presented) {
        session->abort();
        co_return fail(std::move(presented.error()));
    }
    co_return std::make_shared<SftpClient>(std::move(session), std::move(*presented));
}

} // namespace

RemoteTask<std::shared_ptr<SftpClient>>
SftpClient::connect(RemoteConn conn, std::optional<std::string> password, Duration limit) {
    const auto start = std::chrono::steady_clock::now();
    const auto left = [&] {
        return std::max(limit - (std::chrono::steady_clock::now() - start), Duration::zero());
    };
    const std::string& trusted = conn.known_host_key;
    const std::optional<int> known =
        trusted.empty() ? std::nullopt : trusted_families().get(trusted);
    int family = -1;
    // Named, not temporaries of the co_await: g++ 12 mishandles those.
    std::string preferred = known ? host_keys_preferring(*known) : std::string();
    auto first = co_await connect_once(conn, password, std::move(preferred), left(), family);
    if (first || trusted.empty() || first.error().code() != Code::HostKey) {
        co_return first;
    }
    // The server may hold the trusted key beside the one it chose: each other family is asked
    // for first in turn, before the change is reported.
    std::array<bool, host_key_families.size()> tried{};
    for (int f : {known.value_or(-1), family}) {
        if (f >= 0) {
            tried.at(static_cast<std::size_t>(f)) = true;
        }
    }
    for (std::size_t f = 0; f < tried.size(); ++f) {
        if (tried[f] || left() <= Duration::zero()) {
            continue;
        }
        const int candidate = static_cast<int>(f);
        std::string only(host_key_families[f]);
        auto again = co_await connect_once(conn, password, std::move(only), left(), family);
        if (again) {
            trusted_families().put(trusted, candidate);
            co_return again;
        }
        if (again.error().code() != Code::HostKey && again.error().code() != Code::Connect) {
            // The key matched; the failure is the login's or the session's own.
            trusted_families().put(trusted, candidate);
            co_return again;
        }
        if (family >= 0) {
            tried.at(static_cast<std::size_t>(family)) = true;
        }
    }
    co_return first;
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

// Reads the whole folder, names that are no single path part left out, within `limits`. A
// failure answers `on_failure()`, called before the handle is closed, while the session still
// holds the failure's status.
template <class OnFailure>
RemoteResult<std::vector<DirItem>> read_folder(Session& s, const std::string& path,
                                               OnFailure on_failure,
                                               const remote::ListingLimits& limits = {}) {
    s.begin_request();
    sftp_dir dir = sftp_opendir(s.sftp, path.c_str());
    if (dir == nullptr) {
        return fail(on_failure());
    }
    std::vector<DirItem> items;
    std::uint64_t read = 0;
    for (;;) {
        auto batch = detail::read_names(s, dir, path);
        if (!batch) {
            sftp_closedir(dir);
            return fail(std::move(batch.error()));
        }
        if (!*batch) {
            break;
        }
        read += (*batch)->bytes;
        for (detail::ReadName& name : (*batch)->names) {
            const bool too_large = read > limits.bytes;
            // A server's name that is no single part (a NUL or a "/" in it, "." or "..") would
            // make an action on the entry shown reach another path.
            const bool kept = path_part::is_one_part(name.name, path_part::Form::Plain);
            if (too_large || (kept && items.size() >= limits.entries)) {
                sftp_closedir(dir);
                return fail(too_large ? remote::listing_too_large(path, limits)
                                      : remote::listing_too_long(path, limits));
            }
            if (kept) {
                DirItem item;
                item.name = std::move(name.name);
                take_attributes(name.attrs, item);
                items.push_back(std::move(item));
            }
        }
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

// The listing's failure: any status the server answered about the folder is notFound; a cut
// connection, or an answer the library could not read (a malformed HANDLE), is io, and the
// session, out of step with the server, is not used again.
RemoteError listing_error(Session& s, const std::string& path) {
    // The library names a status reply "SFTP server: {text}"; a packet it refused it names by
    // what was wrong with it.
    const bool answered =
        sftp_get_error(s.sftp) != SSH_FX_OK && s.error_text().starts_with("SFTP server: ");
    s.note_failure();
    if (!answered) {
        s.broken = true;
    }
    return error(s.broken ? Code::Io : Code::NotFound, path + ": " + s.error_text());
}

} // namespace

RemoteTask<std::vector<RemoteEntry>> SftpClient::list(std::string conn_name, std::string path,
                                                      Duration limit,
                                                      remote::ListingLimits listing) {
    auto read = [conn_name, path, listing](Session& s) -> RemoteResult<std::vector<RemoteEntry>> {
        auto items = read_folder(
            s, path, [&] { return listing_error(s, path); }, listing);
        if (!items) {
            return fail(std::move(items.error()));
        }
        std::vector<RemoteEntry> entries;
        entries.reserve(items->size());
        // Each byte that is not UTF-8 grows to three as it is shown: what is built is bounded
        // apart from what was read.
        std::uint64_t shown = 0;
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
            shown += e.name.size() + e.uri.size();
            if (shown > listing.shown_bytes) {
                return fail(remote::listing_names_too_large(path, listing));
            }
            entries.push_back(std::move(e));
        }
        return entries;
    };
    auto op = in_session(m_session, std::move(read));
    co_return co_await under_deadline(m_session, limit, std::move(op),
                                      "read_dir " + path + " 超时");
}

RemoteTask<std::vector<std::string>> SftpClient::names(std::string path, Duration limit,
                                                       remote::ListingLimits listing) {
    auto read = [path, listing](Session& s) -> RemoteResult<std::vector<std::string>> {
        auto items = read_folder(
            s, path, [&] { return listing_error(s, path); }, listing);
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
        // The protocol leaves an existing target to the server, and some replace it: a name
        // that is taken (a dangling link included) is refused before anything changes.
        s.begin_request();
        if (sftp_attributes taken = sftp_lstat(s.sftp, to.c_str())) {
            sftp_attributes_free(taken);
            return fail(error(Code::DestExists, to));
        }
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
                                                       fscore::Hidden) {
    // A listing changes nothing, so a connection that broke under it gets one more try.
    auto op = [&](SftpClient& client) {
        return client.list(conn.name, path, m_limits.op, m_limits.listing);
    };
    co_return co_await remote::run_pooled_retrying(*this, conn, std::move(op));
}

RemoteTask<std::vector<std::string>> SftpBackend::names(RemoteConn conn, std::string path) {
    auto op = [&](SftpClient& client) { return client.names(path, m_limits.op, m_limits.listing); };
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
