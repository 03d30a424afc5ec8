#pragma once

// The SFTP back end: SSH sessions set up over our own TCP connection, the server key compared
// with the trusted one before any credential is sent, a pool of open sessions (one per saved
// connection), and the listing, rename, removal and streamed transfers over them.
//
// The SSH client (libssh) is blocking and a session may serve one thread at a time, so every
// call into it runs as one job on the runtime's blocking pool under the session's own lock.
// Each SFTP request (one directory read, one chunk of a transfer) is its own job, so the
// requests of several operations on one connection interleave. A time limit that runs out
// shuts the connection down, which ends the blocked job at once; the client is then broken and
// leaves the pool. The user's SSH configuration and known-hosts files are never read.

#include "core/runtime.hpp"
#include "remote/remote.hpp"
#include "shell/app.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::sftp {

using remote::ItemKind;
using remote::RemoteConn;
using remote::RemoteEntry;
using remote::RemoteError;
template <class T> using RemoteTask = remote::RemoteTask<T>;

/// The time limits of the back end; tests shorten them.
struct Limits {
    /// The whole session set-up, from name resolution to the started SFTP session.
    runtime::Duration connect = remote::remote_connect_timeout;
    /// One step (a directory read, a rename, a whole removal), and the longest a transfer may
    /// go without moving a byte; a transfer that keeps moving is never cut.
    runtime::Duration op = remote::sftp_op_timeout;
    /// What one directory read may read and keep.
    remote::ListingLimits listing;
};

/// A server key's fingerprint text: "SHA256:" and the SHA-256 digest of its public-key blob in
/// Base64 without padding, the form OpenSSH shows and the form a trusted key is saved in.
[[nodiscard]] std::string fingerprint_text(std::string_view sha256_digest);

/// One open SFTP session. Shared by the operations that use it; the connection closes when the
/// last reference goes. It never reconnects and sends no keep-alive.
class SftpClient {
public:
    struct Session;

    /// Connects to the record's host and port, runs the SSH handshake, compares the server key
    /// with `known_host_key` (empty: any key, remembered for `take_presented_key`), logs in by
    /// `auth` ("password" with `password`, "key" with the file at `key_path`) and starts the
    /// "sftp" subsystem. A password answers the one hidden question of a server that offers
    /// keyboard-interactive and not "password". Failures: timeout "connect {host}:{port} 超时";
    /// connect "{host}:{err}"; hostKey "server key changed: saved={saved}, now={now}";
    /// invalidAuth "auth: {auth}"; auth "no password available", "password auth: {err}",
    /// "password rejected by server", "the server offers no password login; it offers:
    /// {methods}", "keyboard-interactive asks more than a password; it offers: {methods}",
    /// "the server asks for more than a password; it offers: {methods}",
    /// "key auth: {err}", "key rejected by server"; io "load key {keyPath}: {err}" (a key with
    /// a passphrase included; nothing is asked for); connect "channel: {err}",
    /// "subsystem sftp: {err}", "sftp session: {err}".
    [[nodiscard]] static RemoteTask<std::shared_ptr<SftpClient>>
    connect(RemoteConn conn, std::optional<std::string> password,
            runtime::Duration limit = remote::remote_connect_timeout);

    explicit SftpClient(std::shared_ptr<Session> session, std::optional<std::string> presented);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    /// The server key's fingerprint when the record had no trusted key (the empty text for a
    /// host certificate); none when the trusted key matched. The client keeps its copy.
    [[nodiscard]] std::optional<std::string> take_presented_key() const { return m_presented; }

    /// The entries of one folder in the order the server sends them, names that are no single
    /// path part (".", "..", holding "/") left out; their URIs name the connection `conn_name`.
    /// A link to a folder lists as that folder. Any failure: notFound "{path}: {err}", io when
    /// the connection broke or the listing passed `listing`; timeout "read_dir {path} 超时".
    [[nodiscard]] RemoteTask<std::vector<RemoteEntry>> list(std::string conn_name, std::string path,
                                                            runtime::Duration limit,
                                                            remote::ListingLimits listing = {});

    /// The names of one folder's entries as the server has them, left out as list leaves
    /// them; failures as list's.
    [[nodiscard]] RemoteTask<std::vector<std::string>>
    names(std::string path, runtime::Duration limit, remote::ListingLimits listing = {});

    /// One rename request, never onto a name that exists (destExists "{to}", nothing sent but
    /// a look at it); failures by the SFTP status of the answer ("{from}: {err}"), timeout
    /// "rename {from} 超时".
    [[nodiscard]] RemoteTask<void> rename(std::string from, std::string to,
                                          runtime::Duration limit);

    /// Removes a file, or a folder with everything in it, depth first in the order the server
    /// lists them; the first failure ends it. Timeout "remove {path} 超时".
    [[nodiscard]] RemoteTask<void> remove_recursive(std::string path, ItemKind kind,
                                                    runtime::Duration limit);

    /// True when a stat of `path` answers attributes (a file or a folder); any failure counts
    /// as "not there".
    [[nodiscard]] runtime::Task<bool> metadata_is_dir_or_exists(std::string path);

    /// Uploads a local regular file into the remote folder `dir` in three steps: the target
    /// checked, the file stored under a temporary name made exclusively ("{target}.cv-partial",
    /// or a fresh name where that is taken), the upload finished by a rename that never
    /// replaces and a look at the size the server holds. A failure removes the temporary file
    /// where the server allows, and says so where it stays; answers the target path.
    [[nodiscard]] RemoteTask<std::string> upload_from(std::filesystem::path local, std::string dir,
                                                      runtime::Duration limit);

    /// Downloads the remote file into `local_dir` through a platform::PendingFile, which a
    /// failure drops again; answers the local path written. Fewer bytes than the server's
    /// status of the open file gives are io naming both sizes.
    [[nodiscard]] RemoteTask<std::filesystem::path> download_to_dir(std::string remote_path,
                                                                    std::filesystem::path local_dir,
                                                                    runtime::Duration limit);

    /// True once the connection broke or a time limit abandoned a request on it: nothing will
    /// work on this client again.
    [[nodiscard]] bool broken() const;

private:
    /// The upload's first step: destExists "{target}" where an entry holds the name.
    [[nodiscard]] RemoteTask<void> check_target(std::string target, runtime::Duration limit,
                                                std::string timeout_text);
    /// The upload's second step, under the limit on inactivity: the local file stored under a
    /// temporary name of its own beside `target` (once the server shows it would rename it);
    /// answers that name.
    [[nodiscard]] RemoteTask<std::string> store_temporary(std::string local, std::string folder,
                                                          std::string target, std::string name,
                                                          runtime::Duration limit,
                                                          std::string timeout_text);
    /// The upload's last step, under a deadline: the temporary file renamed onto `target`, then
    /// the server's size of it compared with the `size` sent (a short copy is removed: io).
    [[nodiscard]] RemoteTask<void> finish_upload(std::string partial, std::string target,
                                                 std::uint64_t size, runtime::Duration limit,
                                                 std::string timeout_text);
    /// `metadata_is_dir_or_exists` under a limit; a broken or silent connection fails with
    /// timeout `timeout_message` once the limit ran out.
    [[nodiscard]] RemoteTask<bool> exists_under_deadline(std::string path, runtime::Duration limit,
                                                         std::string timeout_message);

    std::shared_ptr<Session> m_session;
    std::optional<std::string> m_presented;
};

/// The open sessions by connection id, behind a short-held lock that is never kept across a
/// network exchange.
class SftpPool {
public:
    /// The pooled client of `id`, or none.
    [[nodiscard]] runtime::Task<std::shared_ptr<SftpClient>> get(std::string id);
    /// Pools `client` under `id`, releasing any client pooled there before.
    [[nodiscard]] runtime::Task<void> put(std::string id, std::shared_ptr<SftpClient> client);
    /// Drops the client of `id`, if any; operations already using it finish on it. Called when
    /// the saved connection is edited or removed.
    [[nodiscard]] runtime::Task<void> invalidate(std::string id);
    /// Drops the client of `id` only when it is still `client` (a newer one stays).
    [[nodiscard]] runtime::Task<void> drop(std::string id, std::shared_ptr<SftpClient> client);
    /// How many connections have a pooled client.
    [[nodiscard]] runtime::Task<std::size_t> size();

private:
    runtime::AsyncMutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<SftpClient>> m_clients;
};

/// The SFTP implementation of the remote back end: one per process, registered at start-up.
/// Pooled operations read the saved password from the app's credential store and, while a
/// connection has no trusted server key, save the first key seen (trust on first use).
class SftpBackend final : public remote::RemoteBackend {
public:
    explicit SftpBackend(shell::App& app, Limits limits = {});
    SftpBackend(const SftpBackend&) = delete;
    SftpBackend& operator=(const SftpBackend&) = delete;

    [[nodiscard]] std::string_view kind() const override { return "sftp"; }

    /// A fresh session with exactly `password`, closed again; the pool is not touched.
    [[nodiscard]] RemoteTask<std::optional<std::string>>
    test(RemoteConn conn, std::optional<std::string> password) override;

    [[nodiscard]] RemoteTask<std::vector<RemoteEntry>> list(RemoteConn conn, std::string path,
                                                            fscore::Hidden hidden) override;

    [[nodiscard]] RemoteTask<std::vector<std::string>> names(RemoteConn conn,
                                                             std::string path) override;

    [[nodiscard]] RemoteTask<std::string> rename(RemoteConn conn, std::string dir, std::string from,
                                                 std::string to) override;

    [[nodiscard]] RemoteTask<std::filesystem::path>
    download(RemoteConn conn, std::string path, ItemKind kind,
             std::filesystem::path local_dir) override;

    [[nodiscard]] RemoteTask<std::string> upload(RemoteConn conn, std::filesystem::path local_file,
                                                 std::string dir) override;

    [[nodiscard]] RemoteTask<void> remove(RemoteConn conn, std::string path,
                                          ItemKind kind) override;

    /// Drops the pooled client of the connection (after an edit or a removal).
    [[nodiscard]] runtime::Task<void> invalidate(std::string conn_id) override {
        return m_pool.invalidate(std::move(conn_id));
    }

    /// The client type of the pooled operations.
    using Client = SftpClient;

    /// The pooled client of the connection, or a new session (saved password, first key
    /// trusted and saved when none is) that is then pooled.
    [[nodiscard]] RemoteTask<std::shared_ptr<SftpClient>> get_or_connect(RemoteConn conn);

    /// Ends an operation on `client`: a client whose connection broke under a failed
    /// operation leaves the pool.
    [[nodiscard]] runtime::Task<void> release(const std::string& id,
                                              std::shared_ptr<SftpClient> client, bool failed);

    [[nodiscard]] SftpPool& pool() { return m_pool; }

private:
    shell::App& m_app;
    Limits m_limits;
    SftpPool m_pool;
};

} // namespace corvane::sftp
