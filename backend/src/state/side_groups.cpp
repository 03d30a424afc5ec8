/*
 * Edits the sidebar groups in the stored state and answers each successful edit with the whole
 * state. A command at the end of the code takes the store of its app and calls the matching
 * StateStore method, which checks a new name or path first and then hands `transact` a function
 * that edits the state in place. That function returns a Change to be saved and logged, an empty
 * Outcome when there is nothing to save, or an error. Errors reach the caller through `sg_err`,
 * which also logs them.
 */
#include "state/side_groups.hpp"

#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "state/shelf.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace corvane::state {

namespace {

// Serves both to read the numbers in use and to write a new id; were the two to differ, `next_seq`
// would overlook ids made here and give the same number twice.
constexpr std::string_view group_prefix = "sg-";

/// The number of an id written as the prefix and an unsigned 32-bit decimal.
std::optional<std::uint32_t> seq_number(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view rest = id.substr(prefix.size());
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `n` is at most 4294967295 before the next step and the
        // product by ten stays far inside 64 bits, however long the id.
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(n);
}

// Finds the first group with the id, or null. The pointer goes into the vector and is good only
// until groups are added or removed.
SideGroup* find_group(AppState& s, std::string_view id) {
    auto it = std::find_if(s.side_groups.begin(), s.side_groups.end(),
                           [&](const SideGroup& g) { return g.id == id; });
    return it == s.side_groups.end() ? nullptr : &*it;
}

ShelfError group_not_found(std::string_view id) {
    return ShelfError{"group not found: " + std::string(id), "notFound"};
}

} // namespace

Result<std::string, ShelfError> validate_group_name(std::string_view name) {
    const std::string_view trimmed = unicode::trim(name);
    const std::size_t chars = unicode::length(trimmed);
    if (chars == 0 || chars > group_name_max) {
        return fail(ShelfError{"group name required (≤40 chars)", "invalidEntry"});
    }
    return std::string(trimmed);
}

std::uint32_t next_seq(const std::vector<std::string_view>& ids, std::string_view prefix) {
    std::vector<std::uint32_t> used;
    std::uint32_t largest = 0;
    for (std::string_view id : ids) {
        if (auto n = seq_number(id, prefix)) {
            used.push_back(*n);
            largest = std::max(largest, *n);
        }
    }
    if (largest < std::numeric_limits<std::uint32_t>::max()) {
        return largest + 1;
    }
    // NOTE: 1 + the maximum does not fit; the smallest free number keeps ids unique where
    // wrapping to 0 would repeat one sooner or later.
    std::sort(used.begin(), used.end());
    std::uint32_t free = 1;
    // With 4294967295, 2, 1 and 4 in use, the sorted walk raises `free` from 1 to 3 and stops at
    // 4. Numbers below `free`, a 0 or a repeat, match neither branch and are passed over.
    for (const std::uint32_t n : used) {
        if (n == free) {
            ++free;
        } else if (n > free) {
            break;
        }
    }
    return free;
}

Result<AppState, ShelfError> StateStore::side_group_add(std::string_view name) {
    auto trimmed = validate_group_name(name);
    if (!trimmed.has_value()) {
        return fail(std::move(trimmed.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // Views into the groups' own ids: they must not be used after the `push_back` below, which
        // may move the groups, so the new id is built first.
        std::vector<std::string_view> ids;
        ids.reserve(s.side_groups.size());
        for (const SideGroup& g : s.side_groups) {
            ids.push_back(g.id);
        }
        std::string id = std::string(group_prefix) + std::to_string(next_seq(ids, group_prefix));
        // Moves the name out, so this function is good for one run.
        s.side_groups.push_back(SideGroup{std::move(id), std::move(*trimmed), {}});
        return Change{"sideGroup", "add", std::to_string(s.side_groups.size())};
    });
}

Result<AppState, ShelfError> StateStore::side_group_rename(std::string_view id,
                                                           std::string_view name) {
    auto trimmed = validate_group_name(name);
    if (!trimmed.has_value()) {
        return fail(std::move(trimmed.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        SideGroup* group = find_group(s, id);
        if (group == nullptr) {
            return fail(group_not_found(id));
        }
        group->name = std::move(*trimmed);
        return Change{"sideGroup", "rename", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::side_group_remove(std::string_view id) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // Takes out every group with the id, where the other edits reach the first only. A miss is
        // no error and still yields a Change.
        std::erase_if(s.side_groups, [&](const SideGroup& g) { return g.id == id; });
        return Change{"sideGroup", "remove", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::side_group_item_add(std::string_view id,
                                                             std::string_view path) {
    // Used for the checks and the messages; `platform::local_path` gets the text as sent, with any
    // outer spaces.
    const std::string_view trimmed = unicode::trim(path);
    const auto bad_path = [](std::string_view text) {
        return ShelfError{"bad group item path: " + std::string(text), "invalidPath"};
    };
    // A text no system call takes is refused as any other local_path refuses.
    if (trimmed.empty() || is_remote(trimmed) || path.size() >= platform::path_limit) {
        return fail(bad_path(trimmed));
    }
    // The path is judged before the group is looked up, and with the system's own text. The
    // item keeps the path as shown, like the shelf; it is the one entry shown so that is judged.
    auto local = look_within(
        trimmed, [own = std::string(path), bad_path]() -> Result<std::string, ShelfError> {
            // Works on its own copy of the text, and the lambda captures nothing by reference, so
            // it does not depend on this call's locals.
            auto local = platform::local_path(own);
            if (!local) {
                return fail(bad_path(unicode::trim(own)));
            }
            auto real = platform::resolve_shown(*local);
            if (!real) {
                return fail(shelf_error(real.error()));
            }
            if (auto info = local_file_info(*real); !info.has_value()) {
                return fail(ShelfError{fscore::os_error_text(info.error()),
                                       std::string(fscore::classify(info.error()).code())});
            }
            return std::move(*local);
        });
    if (!local) {
        return fail(std::move(local.error()));
    }
    auto added = platform::change_state_with([&] {
        return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
            SideGroup* group = find_group(s, id);
            if (group == nullptr) {
                return fail(group_not_found(id));
            }
            // `key` drops trailing slashes, so "/p/b/" and "/p/b" are one item.
            const std::string k = key(*local);
            if (std::any_of(group->items.begin(), group->items.end(),
                            [&](const SideGroupItem& item) { return key(item.path) == k; })) {
                // Comes before the cap so that repeating an item in a full group succeeds, and the
                // empty Outcome leaves the file unwritten.
                return Outcome{};
            }
            // A group of 199 takes one more; one that already holds 200 or more takes none.
            if (group->items.size() >= group_cap) {
                return fail(ShelfError{"group cap 200 reached", "groupFull"});
            }
            group->items.push_back(SideGroupItem{*local, display_name(*local)});
            return Change{"sideGroup", "itemAdd", std::string(id)};
        });
    });
    // An absent answer is reported as a timeout; a refusal from `transact` sits inside `*added`
    // and is passed on as it is.
    if (!added) {
        return fail(shelf_error(FsError(FsError::Kind::Timeout)));
    }
    return std::move(*added);
}

Result<AppState, ShelfError> StateStore::side_group_item_remove(std::string_view id,
                                                                std::string_view path) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        SideGroup* group = find_group(s, id);
        if (group == nullptr) {
            return fail(group_not_found(id));
        }
        // The path is neither trimmed nor looked up on the disk, so an item whose file is gone can
        // still be removed. A leading space matters: the text then no longer starts with "/", and
        // its key differs from that of the item without the space.
        const std::string k = key(path);
        std::erase_if(group->items, [&](const SideGroupItem& item) { return key(item.path) == k; });
        return Change{"sideGroup", "itemRemove", std::string(id)};
    });
}

} // namespace corvane::state

namespace corvane::side_groups {

CmdError sg_err(state::ShelfError e) {
    return state::collection_error("corvane::side_groups", "side group command error",
                                   std::move(e));
}

Result<state::AppState, CmdError> side_group_add_cmd(shell::App& app, const std::string& name) {
    return state::answer(state::store_for(app).side_group_add(name), sg_err);
}

Result<state::AppState, CmdError> side_group_rename_cmd(shell::App& app, const std::string& id,
                                                        const std::string& name) {
    return state::answer(state::store_for(app).side_group_rename(id, name), sg_err);
}

Result<state::AppState, CmdError> side_group_remove_cmd(shell::App& app, const std::string& id) {
    return state::answer(state::store_for(app).side_group_remove(id), sg_err);
}

// The only command here that looks at the item's path on the disk, so it can also fail with the
// system's own error text.
Result<state::AppState, CmdError> side_group_item_add_cmd(shell::App& app, const std::string& id,
                                                          const std::string& path) {
    return state::answer(state::store_for(app).side_group_item_add(id, path), sg_err);
}

Result<state::AppState, CmdError> side_group_item_remove_cmd(shell::App& app, const std::string& id,
                                                             const std::string& path) {
    return state::answer(state::store_for(app).side_group_item_remove(id, path), sg_err);
}

} // namespace corvane::side_groups
