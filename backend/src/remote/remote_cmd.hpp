#pragma once

// The remote commands of the page and the choice of back end by kind. Commands that act on a
// location parse its URI, find the saved connection by the URI's name (ignoring ASCII case),
// pick the back end by the URI's scheme, and hand every failure to `to_cmd_error`.

#include "core/cmd_error.hpp"
#include "core/result.hpp"
#include "remote/remote.hpp"
#include "shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::remote_cmd {

/// The back end for a kind text: exactly "webdav" or "ftp" pick those; every other text
/// (wrongly cased ones included) picks SFTP.
[[nodiscard]] remote::RemoteBackend& backend_for(std::string_view kind, remote::RemoteBackend& sftp,
                                                 remote::RemoteBackend& ftp,
                                                 remote::RemoteBackend& webdav);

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

} // namespace corvane::remote_cmd
