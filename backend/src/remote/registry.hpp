#pragma once

// The saved connections in the state file ("remoteConns"): add, replace, remove, look up by
// name and record a trusted server key. Each change is one load-change-save under the state
// store's process-wide lock, so two commands never lose each other's edits and a duplicate
// name cannot slip in between a check and a save. Every saved change logs one activity entry
// of section "remote".

#include "remote/remote.hpp"
#include "state/state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::state {

/// A failed save inside a registry edit is a remote io error with the save's text.
template <> struct SaveError<remote::RemoteError> {
    static remote::RemoteError from(std::string text) {
        return {remote::RemoteError::Code::Io, std::move(text)};
    }
};

} // namespace corvane::state

namespace corvane::remote {

/// Validates `conn`, stores its name trimmed, gives it a new id (any id it carries is dropped)
/// and appends it. Fails with the validation error, duplicateName "conn name exists: {name}"
/// when a saved name equals the trimmed one ignoring ASCII case, or io when the save fails.
/// Logs "add" with "{name} ({host})". Answers the saved state.
[[nodiscard]] Result<state::AppState, RemoteError> remote_add(state::StateStore& store,
                                                              RemoteConn conn);

/// Replaces the first connection with `id` by `conn` as a whole (trimmed name, id kept), but for
/// an empty `known_host_key`, which keeps the saved key.
/// Fails with the validation error, then notFound "conn id: {id}", then duplicateName when a
/// connection with another id has the name, or io. Logs "update" with "{old} -> {new}".
[[nodiscard]] Result<state::AppState, RemoteError>
remote_update(state::StateStore& store, std::string_view id, RemoteConn conn);

/// Drops every connection with `id`; notFound "conn id: {id}" (nothing written) when none has
/// it. Logs "remove" with the id. The stored password is the caller's to delete.
[[nodiscard]] Result<state::AppState, RemoteError> remote_remove(state::StateStore& store,
                                                                 std::string_view id);

/// A copy of the first connection whose name equals `name` (untrimmed) ignoring ASCII case.
[[nodiscard]] std::optional<RemoteConn> remote_find_by_name(state::StateStore& store,
                                                            std::string_view name);

/// Sets the trusted server key of the first connection with `id`, replacing any; notFound
/// when none has it. Logs "host-key" with the id.
[[nodiscard]] Result<state::AppState, RemoteError>
remote_set_host_key(state::StateStore& store, std::string_view id, std::string fingerprint);

} // namespace corvane::remote
