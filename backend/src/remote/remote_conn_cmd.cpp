// The connection commands of the connections dialog: add, edit, remove, and the two tests.

#include "remote/credentials.hpp"
#include "remote/registry.hpp"
#include "remote/remote_cmd.hpp"
#include "state/state_cmd.hpp"

namespace corvane::remote_cmd {

namespace {

using remote::RemoteConn;
using remote::RemoteError;
using Conns = std::vector<RemoteConn>;

// Common ending of add, edit and remove: each answers the whole new list, so the caller need not
// ask for it again. The result is taken by value so that the list can be moved out; a member is
// not moved by a plain return.
Result<Conns, CmdError> conns_of(Result<state::AppState, RemoteError> changed) {
    if (!changed) {
        return fail(remote::to_cmd_error(changed.error()));
    }
    return std::move(changed->remote_conns);
}

// The SFTP pool first, then the FTP pool: their locks are never held together.
runtime::Task<void> drop_clients(const Backends& backends, const std::string& id) {
    // The id is held by reference across both waits, so the caller must keep it alive until this
    // task ends. The callers do so by awaiting it with their own copy.
    co_await backends.sftp.invalidate(id);
    co_await backends.ftp.invalidate(id);
}

} // namespace

// A new connection has no open clients yet, so this needs no back ends and can finish without a
// task.
Result<Conns, CmdError> remote_conn_add_cmd(shell::App& app, RemoteConn conn) {
    auto store = state::store_for(app);
    return conns_of(remote::remote_add(store, std::move(conn)));
}

CmdTask<Conns> remote_conn_update(shell::App& app, Backends backends, std::string id,
                                  RemoteConn conn) {
    auto store = state::store_for(app);
    auto updated = conns_of(remote::remote_update(store, id, std::move(conn)));
    // Clients are dropped only after the edit has been saved. A refused edit changes nothing, so
    // clients opened with the old settings stay in use.
    if (updated) {
        co_await drop_clients(backends, id);
    }
    co_return updated;
}

CmdTask<Conns> remote_conn_remove(shell::App& app, Backends backends, std::string id) {
    auto store = state::store_for(app);
    auto removed = conns_of(remote::remote_remove(store, id));
    // Leaves early so that a connection that could not be removed keeps both its clients and its
    // password.
    if (!removed) {
        co_return removed;
    }
    co_await drop_clients(backends, id);
    // A connection that never had a password, or a store that fails, leaves nothing to report.
    auto forget = [&app, id] { (void)remote::password_delete(remote::credentials_of(app), id); };
    // A keyring call can block, so it runs on the blocking pool. The closure has its own copy of
    // the id but only a reference to the app, which must outlive the task.
    co_await runtime::global().run_blocking(std::move(forget));
    co_return removed;
}

CmdTask<std::string> remote_conn_test(shell::App& app, Backends backends, std::string name,
                                      std::optional<std::string> password) {
    auto found = [&] {
        auto store = state::store_for(app);
        return remote::remote_find_by_name(store, name);
    }();
    if (!found) {
        co_return fail(
            remote::to_cmd_error(RemoteError(RemoteError::Code::ConnNotFound, "conn: " + name)));
    }
    // Kept in this coroutine's frame, so the connection stays valid while the test is awaited and
    // can still be read afterwards.
    const RemoteConn conn = std::move(*found);
    auto test = backends.for_kind(conn.kind).test(conn, std::move(password));
    auto tested = co_await std::move(test);
    if (!tested) {
        co_return fail(remote::to_cmd_error(tested.error()));
    }
    // Success without a value means the back end reported no fingerprint, so the one already saved
    // is answered, which may be empty.
    if (!tested->has_value()) {
        co_return conn.known_host_key;
    }
    std::string fingerprint = std::move(**tested);
    // Trust on first use; an empty fingerprint (a host certificate, FTP) pins nothing.
    if (conn.known_host_key.empty() && !fingerprint.empty()) {
        // With no saved key and a reported "abc", "abc" is saved and answered. If a key is already
        // saved, it is left as it is and the reported one is only answered.
        auto store = state::store_for(app);
        if (auto stored = remote::remote_set_host_key(store, conn.id, fingerprint); !stored) {
            // A key that cannot be saved fails the whole test, even though the server was reached.
            co_return fail(remote::to_cmd_error(stored.error()));
        }
    }
    co_return fingerprint;
}

CmdTask<std::string> remote_conn_test_form(Backends backends, std::string kind, std::string host,
                                           std::uint16_t port, std::string username,
                                           std::string auth, std::string key_path,
                                           std::optional<std::string> password) {
    // Built from the form alone: it has no id and no saved host key, and without an app nothing
    // can be stored, so a fingerprint is only reported.
    RemoteConn conn;
    conn.kind = std::move(kind);
    conn.host = std::move(host);
    conn.port = port;
    conn.username = std::move(username);
    conn.auth = std::move(auth);
    conn.key_path = std::move(key_path);
    // The kind is read from conn because the parameter has already been moved from.
    auto test = backends.for_kind(conn.kind).test(conn, std::move(password));
    auto tested = co_await std::move(test);
    if (!tested) {
        co_return fail(remote::to_cmd_error(tested.error()));
    }
    // No fingerprint gives an empty string, since there is no saved key to fall back on.
    co_return tested->value_or(std::string());
}

// ---- Rows ----

CmdTask<Conns> remote_conn_update_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                      ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                      std::string id, RemoteConn conn) {
    // Not a coroutine itself: it bundles the three back ends and hands on the task. Backends is
    // passed by value, so the temporary built here may end with this call.
    return remote_conn_update(app, Backends{sftp, ftp, webdav}, std::move(id), std::move(conn));
}

CmdTask<Conns> remote_conn_remove_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                      ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                      std::string id) {
    return remote_conn_remove(app, Backends{sftp, ftp, webdav}, std::move(id));
}

CmdTask<std::string> remote_conn_test_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                          ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                          std::string name, std::optional<std::string> password) {
    return remote_conn_test(app, Backends{sftp, ftp, webdav}, std::move(name), std::move(password));
}

CmdTask<std::string> remote_conn_test_form_cmd(sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                                               webdav::WebdavBackend& webdav, std::string kind,
                                               std::string host, std::uint16_t port,
                                               std::string username, std::string auth,
                                               std::string key_path,
                                               std::optional<std::string> password) {
    // Takes no app, unlike the other three, because testing a form neither reads nor changes saved
    // state.
    return remote_conn_test_form(Backends{sftp, ftp, webdav}, std::move(kind), std::move(host),
                                 port, std::move(username), std::move(auth), std::move(key_path),
                                 std::move(password));
}

} // namespace corvane::remote_cmd
