#include "remote/remote_cmd.hpp"

#include "remote/credentials.hpp"
#include "state/state_cmd.hpp"

namespace corvane::remote_cmd {

remote::RemoteBackend& backend_for(std::string_view kind, remote::RemoteBackend& sftp,
                                   remote::RemoteBackend& ftp, remote::RemoteBackend& webdav) {
    if (kind == "webdav") {
        return webdav;
    }
    if (kind == "ftp") {
        return ftp;
    }
    return sftp;
}

std::optional<std::string> remote_parent_cmd(shell::App& /*app*/, const std::string& uri) {
    return remote::parent_uri(uri);
}

Result<void, CmdError> remote_password_set_cmd(shell::App& app, const std::string& conn_id,
                                               const std::string& password) {
    if (auto stored = remote::password_set(remote::credentials_of(app), conn_id, password);
        !stored) {
        return fail(to_cmd_error(stored.error()));
    }
    return {};
}

Result<void, CmdError> remote_password_delete_cmd(shell::App& app, const std::string& conn_id) {
    if (auto removed = remote::password_delete(remote::credentials_of(app), conn_id); !removed) {
        return fail(to_cmd_error(removed.error()));
    }
    return {};
}

std::vector<remote::RemoteConn> remote_conn_list_cmd(shell::App& app) {
    return state::store_for(app).load().remote_conns;
}

} // namespace corvane::remote_cmd
