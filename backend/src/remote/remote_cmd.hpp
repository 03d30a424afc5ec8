#pragma once

// The remote commands of the page and the choice of back end by kind. Commands that act on a
// location parse its URI, find the saved connection by the URI's name (ignoring ASCII case),
// pick the back end by the URI's scheme, and hand every failure to `to_cmd_error`.
//
// Each asynchronous command has two faces: the row the dispatcher calls, with the three shared
// back ends injected as their own types, and the body behind it over `Backends`, which the
// tests drive with in-memory back ends.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/word.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "fs/fs_transfer.hpp"
#include "fs/fscore.hpp"
#include "remote/ftp.hpp"
#include "remote/remote.hpp"
#include "remote/sftp.hpp"
#include "remote/webdav.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::remote_cmd {

/// The back end for a kind text: exactly "webdav" or "ftp" pick those; every other text
/// (wrongly cased ones included) picks SFTP.
[[nodiscard]] remote::RemoteBackend& backend_for(std::string_view kind, remote::RemoteBackend& sftp,
                                                 remote::RemoteBackend& ftp,
                                                 remote::RemoteBackend& webdav);

/// The three shared back ends, as the command bodies use them.
struct Backends {
    remote::RemoteBackend& sftp;
    remote::RemoteBackend& ftp;
    remote::RemoteBackend& webdav;

    /// `backend_for` over these three.
    [[nodiscard]] remote::RemoteBackend& for_kind(std::string_view kind) const {
        return backend_for(kind, sftp, ftp, webdav);
    }
};

/// What the asynchronous commands answer.
template <class T> using CmdTask = runtime::Task<Result<T, CmdError>>;

/// The type key of a name for the "type" sort: the text after its last ".", lower-cased; the
/// whole name lower-cased when it has no "."; empty when it ends with ".".
[[nodiscard]] std::string ext_of(std::string_view name);

/// Orders remote entries as the listing does: a stable sort by the key `sort_by` names
/// ("size", "mtime", "type"; any other text the lower-cased name), ascending; for exactly
/// "desc" then reversed and stably put folders first. Ties keep their order.
void sort_remote(std::vector<fscore::Entry>& entries, std::string_view sort_by,
                 std::string_view sort_dir);

/// The folder that holds the copies of files opened from the connection named `conn_name`:
/// "remote/{conn_name}" inside this user's private folder under the temporary folder
/// ("corvane-{uid}", 0700, checked). Made when missing; io with the reason when it cannot be.
[[nodiscard]] Result<std::filesystem::path, remote::RemoteError>
open_cache_dir(shell::App& app, std::string_view conn_name);

// ---- Listing and single remote entries ----

/// "remote_list_cmd": the folder at `uri` as a listing of entries (their paths are URIs),
/// hidden ones dropped unless `show_hidden`, sorted by `sort_remote`; the listing's path is the
/// URI normalised (no trailing "/"), while the recent folders get `uri` as sent. A failure of
/// the recent-folder update is only logged.
[[nodiscard]] CmdTask<fscore::Listing> remote_list(shell::App& app, Backends backends,
                                                   std::string uri, bool show_hidden,
                                                   std::string sort_by, std::string sort_dir);

/// "remote_open_cmd": downloads the file at `uri` into `open_cache_dir` (replacing an earlier
/// copy) and opens it with its default program. The connection name and the file name are
/// checked as local names first; nothing is touched when either is refused.
[[nodiscard]] CmdTask<void> remote_open(shell::App& app, Backends backends, std::string uri);

/// "remote_transfer_cmd": copies one file from a remote URI into a local folder or from a local
/// path into a remote folder, and for exactly "move" then deletes the source. Answers where the
/// file now is, and logs section "remote", action `action`, detail "{src} -> {dest_dir}".
/// Two remote or two local sides are refused with unsupported before anything else.
[[nodiscard]] CmdTask<std::string> remote_transfer(shell::App& app, Backends backends,
                                                   std::string src, std::string dest_dir,
                                                   std::string action);

/// "remote_rename_cmd": renames `old_name` to `new_name` in the remote folder `parent_uri` and
/// answers the entry's new URI. A name that is not exactly one path component (empty, ".",
/// "..", holding "/" or NUL) is refused with invalidPath before the server is asked.
[[nodiscard]] CmdTask<std::string> remote_rename(shell::App& app, Backends backends,
                                                 std::string parent_uri, std::string old_name,
                                                 std::string new_name);

// ---- Saved connections ----

/// "remote_conn_add_cmd": saves a new connection (validated, trimmed name, fresh id) and
/// answers every saved connection. Touches no back end and no password.
[[nodiscard]] Result<std::vector<remote::RemoteConn>, CmdError>
remote_conn_add_cmd(shell::App& app, remote::RemoteConn conn);

/// "remote_conn_update_cmd": replaces the connection `id` by `conn` as a whole (its trusted key
/// included) and then drops the SFTP and the FTP client of `id`, one after the other.
[[nodiscard]] CmdTask<std::vector<remote::RemoteConn>>
remote_conn_update(shell::App& app, Backends backends, std::string id, remote::RemoteConn conn);

/// "remote_conn_remove_cmd": removes the connection `id`, drops its SFTP and FTP clients and
/// deletes its stored password (whose failure is ignored).
[[nodiscard]] CmdTask<std::vector<remote::RemoteConn>>
remote_conn_remove(shell::App& app, Backends backends, std::string id);

/// "remote_conn_test_cmd": connects to the saved connection `name` (ignoring ASCII case, not
/// trimmed) by its kind's back end with `password`. When the connection has no trusted key yet
/// and the server presented one, that key is stored and answered; otherwise the answer is the
/// presented fingerprint, or the stored key when the back end gives none. An empty fingerprint
/// is never stored.
[[nodiscard]] CmdTask<std::string> remote_conn_test(shell::App& app, Backends backends,
                                                    std::string name,
                                                    std::optional<std::string> password);

/// "remote_conn_test_form_cmd": connects with an unsaved record made of the form's fields as
/// sent (nothing validated, the state never read or written) and answers the presented
/// fingerprint, or the empty text.
[[nodiscard]] CmdTask<std::string> remote_conn_test_form(Backends backends, std::string kind,
                                                         std::string host, std::uint16_t port,
                                                         std::string username, std::string auth,
                                                         std::string key_path,
                                                         std::optional<std::string> password);

// ---- The handlers of the task commands ----

[[nodiscard]] CmdTask<fscore::Listing>
remote_list_cmd(shell::App& app, sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                webdav::WebdavBackend& webdav, std::string uri, bool show_hidden,
                json::Word<SortKey> sort_by, json::Word<SortDir> sort_dir);
[[nodiscard]] CmdTask<void> remote_open_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                            ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                            std::string uri);
[[nodiscard]] CmdTask<std::string> remote_transfer_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                                       ftp::FtpBackend& ftp,
                                                       webdav::WebdavBackend& webdav,
                                                       std::string src, std::string dest_dir,
                                                       json::Word<fscore::TransferAction> action);
[[nodiscard]] CmdTask<std::string> remote_rename_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                                     ftp::FtpBackend& ftp,
                                                     webdav::WebdavBackend& webdav,
                                                     std::string parent_uri, std::string old_name,
                                                     std::string new_name);
[[nodiscard]] CmdTask<std::vector<remote::RemoteConn>>
remote_conn_update_cmd(shell::App& app, sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                       webdav::WebdavBackend& webdav, std::string id, remote::RemoteConn conn);
[[nodiscard]] CmdTask<std::vector<remote::RemoteConn>>
remote_conn_remove_cmd(shell::App& app, sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                       webdav::WebdavBackend& webdav, std::string id);
[[nodiscard]] CmdTask<std::string> remote_conn_test_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                                        ftp::FtpBackend& ftp,
                                                        webdav::WebdavBackend& webdav,
                                                        std::string name,
                                                        std::optional<std::string> password);
[[nodiscard]] CmdTask<std::string>
remote_conn_test_form_cmd(sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                          webdav::WebdavBackend& webdav, std::string kind, std::string host,
                          std::uint16_t port, std::string username, std::string auth,
                          std::string key_path, std::optional<std::string> password);

// ---- Synchronous commands ----

/// "remote_parent_cmd": the parent location, or none at a root or for a text that is no remote
/// URI (a local path, say).
[[nodiscard]] std::optional<std::string> remote_parent_cmd(shell::App& app, const std::string& uri);

/// "remote_password_set_cmd": stores the password of the connection `conn_id` (any id text is
/// accepted; one no connection has is never read).
[[nodiscard]] Result<void, CmdError>
remote_password_set_cmd(shell::App& app, const std::string& conn_id, const std::string& password);

/// "remote_password_delete_cmd": deletes the stored password; none stored is no error.
[[nodiscard]] Result<void, CmdError> remote_password_delete_cmd(shell::App& app,
                                                                const std::string& conn_id);

/// "remote_conn_list_cmd": every saved connection in stored order. Changes nothing.
[[nodiscard]] std::vector<remote::RemoteConn> remote_conn_list_cmd(shell::App& app);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    // Every row that may read the saved password waits on the keyring off the loop.
    command::as_task<&remote_list_cmd>(
        "remote_list_cmd", {"uri", "showHidden", "sortBy", "sortDir"}, command::Bound::off_loop),
    command::as_task<&remote_open_cmd>("remote_open_cmd", {"uri"}, command::Bound::off_loop),
    command::as_task<&remote_transfer_cmd>("remote_transfer_cmd", {"src", "destDir", "action"},
                                           command::Bound::off_loop),
    command::as_task<&remote_rename_cmd>("remote_rename_cmd", {"parentUri", "oldName", "newName"},
                                         command::Bound::off_loop),
    command::as_task<&remote_conn_add_cmd>("remote_conn_add_cmd", {"conn"}),
    command::as_task<&remote_conn_update_cmd>("remote_conn_update_cmd", {"id", "conn"}),
    command::as_task<&remote_conn_remove_cmd>("remote_conn_remove_cmd", {"id"},
                                              command::Bound::off_loop),
    command::as_task<&remote_conn_test_cmd>("remote_conn_test_cmd", {"name", "password"},
                                            command::Bound::off_loop),
    command::as_task<&remote_conn_test_form_cmd>(
        "remote_conn_test_form_cmd",
        {"kind", "host", "port", "username", "auth", "keyPath", "password"},
        command::Bound::off_loop),
    command::on_loop<&remote_parent_cmd>("remote_parent_cmd", {"uri"}),
    // A read of the state folder: on a worker, not on the loop.
    command::as_task<&remote_conn_list_cmd>("remote_conn_list_cmd"),
    command::off_loop<&remote_password_set_cmd>("remote_password_set_cmd", {"connId", "password"}),
    command::off_loop<&remote_password_delete_cmd>("remote_password_delete_cmd", {"connId"}),
};

} // namespace corvane::remote_cmd
