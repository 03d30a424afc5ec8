/*
 * Keeps the list of saved remote connections inside the application state: adds, edits, removes
 * and finds them, and records host keys. Each change runs as a callback of StateStore::transact,
 * which looks at the list it is handed and refuses before altering anything, so a refused edit
 * leaves that state untouched. A successful one returns an Outcome with the section, the action
 * and a short detail. Names are unique without regard to ASCII case, while edits address a
 * connection by its id.
 */
#include "remote/registry.hpp"

#include "core/unicode.hpp"

#include <algorithm>

namespace corvane::remote {
namespace {

using Code = RemoteError::Code;
using Conns = std::vector<RemoteConn>;
using Edit = Result<state::Outcome, RemoteError>;

constexpr std::string_view section = "remote";

RemoteError not_found(std::string_view id) {
    return {Code::NotFound, "conn id: " + std::string(id)};
}

// Another connection (one whose id is not `self`) already bears `name`.
bool name_taken(const Conns& conns, std::string_view name, std::optional<std::string_view> self) {
    return std::any_of(conns.begin(), conns.end(), [&](const RemoteConn& c) {
        return (!self || c.id != *self) && unicode::equal_ignoring_ascii_case(c.name, name);
    });
}

Result<void, RemoteError> validated_and_trimmed(RemoteConn& conn) {
    if (auto ok = validate(conn); !ok) {
        return fail(std::move(ok.error()));
    }
    // Trimmed before the callers compare and store it, so " Box " counts as a duplicate of "Box".
    conn.name = std::string(unicode::trim(conn.name));
    return {};
}

// The pointer leads into the vector and holds only until entries are added or removed; callers use
// it within the same callback.
RemoteConn* find_id(Conns& conns, std::string_view id) {
    auto it =
        std::find_if(conns.begin(), conns.end(), [&](const RemoteConn& c) { return c.id == id; });
    return it == conns.end() ? nullptr : &*it;
}

} // namespace

Result<state::AppState, RemoteError> remote_add(state::StateStore& store, RemoteConn conn) {
    if (auto ok = validated_and_trimmed(conn); !ok) {
        return fail(std::move(ok.error()));
    }
    return store.transact([&](state::AppState& s) -> Edit {
        if (name_taken(s.remote_conns, conn.name, std::nullopt)) {
            return fail(RemoteError(Code::DuplicateName, "conn name exists: " + conn.name));
        }
        // Replaces whatever id the caller's connection carried.
        conn.id = new_conn_id();
        // Built before the move below empties `conn`.
        std::string detail = conn.name + " (" + conn.host + ")";
        s.remote_conns.push_back(std::move(conn));
        return state::Outcome(state::Change{std::string(section), "add", std::move(detail)});
    });
}

Result<state::AppState, RemoteError> remote_update(state::StateStore& store, std::string_view id,
                                                   RemoteConn conn) {
    if (auto ok = validated_and_trimmed(conn); !ok) {
        return fail(std::move(ok.error()));
    }
    return store.transact([&](state::AppState& s) -> Edit {
        RemoteConn* found = find_id(s.remote_conns, id);
        if (found == nullptr) {
            return fail(not_found(id));
        }
        if (name_taken(s.remote_conns, conn.name, id)) {
            return fail(RemoteError(Code::DuplicateName, "conn name exists: " + conn.name));
        }
        // The caller's copy may predate a key trusted since it was read: an edit never clears it.
        if (conn.known_host_key.empty()) {
            // Moving out of the stored entry is fine, since it is overwritten as a whole just
            // below. A key that is not empty in the edit replaces the stored one.
            conn.known_host_key = std::move(found->known_host_key);
        }
        // Needs the old name, so it comes before the overwrite: "nas -> backup".
        std::string detail = found->name + " -> " + conn.name;
        *found = std::move(conn);
        // The entry keeps the id it was found by, even if `conn` came with another one or none.
        found->id = std::string(id);
        return state::Outcome(state::Change{std::string(section), "update", std::move(detail)});
    });
}

Result<state::AppState, RemoteError> remote_remove(state::StateStore& store, std::string_view id) {
    return store.transact([&](state::AppState& s) -> Edit {
        // No entry erased means an unknown id, so removing the same connection twice answers
        // NotFound the second time.
        if (std::erase_if(s.remote_conns, [&](const RemoteConn& c) { return c.id == id; }) == 0) {
            return fail(not_found(id));
        }
        return state::Outcome(state::Change{std::string(section), "remove", std::string(id)});
    });
}

// Answers a copy from a loaded state; changing it alters nothing stored until it goes through
// remote_update. The name is compared as given, without trimming.
std::optional<RemoteConn> remote_find_by_name(state::StateStore& store, std::string_view name) {
    const state::AppState s = store.load();
    for (const RemoteConn& c : s.remote_conns) {
        if (unicode::equal_ignoring_ascii_case(c.name, name)) {
            return c;
        }
    }
    return std::nullopt;
}

Result<state::AppState, RemoteError>
remote_set_host_key(state::StateStore& store, std::string_view id, std::string fingerprint) {
    return store.transact([&](state::AppState& s) -> Edit {
        RemoteConn* found = find_id(s.remote_conns, id);
        if (found == nullptr) {
            return fail(not_found(id));
        }
        // Overwrites without comparing. An empty fingerprint is stored too, so this can clear a
        // key, which remote_update does not.
        found->known_host_key = std::move(fingerprint);
        return state::Outcome(state::Change{std::string(section), "host-key", std::string(id)});
    });
}

} // namespace corvane::remote
