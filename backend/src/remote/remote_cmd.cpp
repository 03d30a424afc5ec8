/*
 * Carries out the page's commands on remote files, and a few small ones on saved connections and
 * passwords. Listing, opening, transfer and rename share one path: `locate` runs `resolve` to make
 * the URI concrete, swaps the shown path for the server's real bytes, and only then does the
 * command ask the back end for its work. The `_cmd` rows merely pack the three back ends into a
 * `Backends` and return the task of the body behind them. A step the result depends on ends the
 * command when it fails, while side work such as the recent folders does not. Nothing is kept here
 * between calls: connections, recent folders and the log belong to the store reached through
 * `app`.
 */
#include "remote/remote_cmd.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/unicode.hpp"
#include "fs/fs_cmd.hpp"
#include "platform/files.hpp"
#include "platform/private_dir.hpp"
#include "remote/credentials.hpp"
#include "remote/local_side.hpp"
#include "remote/registry.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace corvane::remote_cmd {

namespace {

using remote::RemoteError;
using Code = RemoteError::Code;

constexpr std::string_view log_target = "corvane::remote_cmd";

/// A remote location made concrete: the parsed URI, its saved connection and the back end of
/// its scheme.
struct Resolved {
    remote::RemoteUri uri;
    remote::RemoteConn conn;
    // Not owned. `resolve` sets it in every value it returns, so the commands dereference it
    // without a null check.
    remote::RemoteBackend* backend = nullptr;
};

// The connection is looked up by the name as written in the URI; the back end follows the
// scheme, not the saved kind.
Result<Resolved, RemoteError> resolve(shell::App& app, const Backends& backends,
                                      std::string_view uri) {
    auto parsed = remote::parse_uri(uri);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    // The store is reached only after the URI has parsed, so a malformed URI fails without any
    // look at the saved connections.
    auto store = state::store_for(app);
    auto conn = remote::remote_find_by_name(store, parsed->conn);
    if (!conn) {
        return fail(RemoteError(Code::ConnNotFound, "conn: " + parsed->conn));
    }
    // Chosen before the return below moves `*parsed` away, because the choice reads its kind.
    remote::RemoteBackend& backend = backends.for_kind(parsed->kind);
    return Resolved{std::move(*parsed), std::move(*conn), &backend};
}

/// A remote location down to the real bytes of its path on the server.
struct Located {
    Resolved at;
    // Kept apart from `at.uri.path`, which stays as the page wrote it: this one goes to the
    // server, the other into URIs for the page.
    std::string real_path;
};

// The URI made concrete, then its path's real bytes: a name the page was shown with U+FFFD
// stands for the one entry of its folder shown so. A `child` that is not empty is a name in
// the URI's folder, matched together with it as one path.
CmdTask<Located> locate(shell::App& app, Backends backends, std::string uri,
                        std::string child = {}) {
    auto resolved = resolve(app, backends, uri);
    if (!resolved) {
        co_return fail(remote::to_cmd_error(resolved.error()));
    }
    // With a path of "/docs" and the child "a.txt" the text to match is "/docs/a.txt". An empty
    // child leaves the folder itself as the target, so a caller that means an entry must refuse an
    // empty name first.
    std::string path = child.empty() ? resolved->uri.path : resolved->uri.path + "/" + child;
    auto real = co_await remote::resolve_shown(*resolved->backend, resolved->conn, std::move(path));
    if (!real) {
        co_return fail(remote::to_cmd_error(real.error()));
    }
    co_return Located{std::move(*resolved), std::move(*real)};
}

// The entry's URI goes where a local entry has its path, so the page can hand that path back to
// the commands here as their `uri`.
fscore::Entry to_entry(remote::RemoteEntry e) {
    fscore::Entry out;
    out.name = std::move(e.name);
    out.path = std::move(e.uri);
    out.is_dir = e.is_dir;
    out.is_hidden = e.hidden;
    out.size = e.size;
    out.mtime_ms = e.mtime_ms;
    return out;
}

} // namespace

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

std::string ext_of(std::string_view name) {
    const auto dot = name.rfind('.');
    // "a.tar.GZ" gives "gz", ".bashrc" gives "bashrc" and "Makefile" gives "makefile". For "x."
    // the start equals the length, which `substr` allows, and the key is empty.
    return unicode::to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

void sort_remote(std::vector<fscore::Entry>& entries, std::string_view sort_by,
                 std::string_view sort_dir) {
    // Keys are computed once; the sort moves indexes.
    struct Keyed {
        std::string text;
        std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    // A text that is no known key falls back to the name instead of failing the listing.
    const SortKey key = json::word_of<SortKey>(sort_by).value_or(SortKey::Name);
    const bool by_size = key == SortKey::Size;
    const bool by_mtime = key == SortKey::Mtime;
    const bool by_type = key == SortKey::Type;
    // Only the type and name sorts need a text. For size and mtime it stays empty, and the
    // comparison reads the numbers from the entries.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string text;
        if (by_type) {
            text = ext_of(entries[i].name);
        } else if (!by_size && !by_mtime) {
            text = unicode::to_lower(entries[i].name);
        }
        keyed.push_back({std::move(text), i});
    }
    // The comparison looks into `entries` through the indexes, so the entries must stay in place
    // until the sort is done; they are moved out only afterwards.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const fscore::Entry& ea = entries[a.index];
        const fscore::Entry& eb = entries[b.index];
        if (by_size) {
            return ea.size < eb.size;
        }
        if (by_mtime) {
            return ea.mtime_ms < eb.mtime_ms;
        }
        // Ascending by type puts files before folders, and the text decides only between two of
        // the same sort. A folder named "a" thus comes after a file "b.zip", although "a" is less
        // than "zip".
        if (by_type && ea.is_dir != eb.is_dir) {
            return !ea.is_dir;
        }
        // Plain byte order of the lower-cased text, with no sense of numbers: "a10" comes before
        // "a2".
        return a.text < b.text;
    });
    std::vector<fscore::Entry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs exactly once in `keyed`, so no entry is moved from twice.
    for (const Keyed& k : keyed) {
        sorted.push_back(std::move(entries[k.index]));
    }
    // An unknown direction gives an empty optional, which equals no value, so the order stays
    // ascending. Ascending lists do not gather the folders in front.
    if (json::word_of<SortDir>(sort_dir) == SortDir::Desc) {
        std::reverse(sorted.begin(), sorted.end());
        // Keeps the reversed order inside both groups. By size, a folder of 0 and files of 5 and 9
        // sort to 0, 5, 9, are reversed to 9, 5, 0, and end as the folder, 9, 5.
        std::stable_partition(sorted.begin(), sorted.end(),
                              [](const fscore::Entry& e) { return e.is_dir; });
    }
    entries = std::move(sorted);
}

Result<std::filesystem::path, RemoteError> open_cache_dir(shell::App& app,
                                                          std::string_view conn_name) {
    const auto temp = app.folder(shell::Folder::Temp).value_or("/tmp");
    auto own = platform::private_dir(temp, "corvane");
    if (!own) {
        return fail(RemoteError(Code::Io, std::move(own.error())));
    }
    // The name is joined as it stands: ".." would climb out of the private folder, and an absolute
    // path would replace it altogether. The caller must have checked it as a single name, as
    // `remote_open` does.
    auto dir = *own / "remote" / std::string(conn_name);
    std::error_code ec;
    // A folder that already exists sets no error, so opening a second file from the same
    // connection passes here.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return fail(RemoteError(Code::Io, ec.message()));
    }
    return dir;
}

CmdTask<fscore::Listing> remote_list(shell::App& app, Backends backends, std::string uri,
                                     bool show_hidden, std::string sort_by, std::string sort_dir) {
    // Taken before `locate`, so `read_ms` covers the lookup and name matching as well as the
    // listing and the sort. A steady clock never runs backwards, which keeps the difference from
    // going negative before its cast to unsigned.
    const auto started = std::chrono::steady_clock::now();
    auto located = co_await locate(app, backends, uri);
    if (!located) {
        co_return fail(std::move(located.error()));
    }
    // Refers into `located`, which lives in the coroutine's frame across the waits. Moving
    // `real_path` out below leaves `at` intact, but `located` as a whole must not be moved from
    // while this is in use.
    const Resolved& resolved = located->at;
    auto listing =
        resolved.backend->list(resolved.conn, std::move(located->real_path),
                               show_hidden ? fscore::Hidden::Show : fscore::Hidden::Skip);
    auto listed = co_await std::move(listing);
    if (!listed) {
        co_return fail(remote::to_cmd_error(listed.error()));
    }
    fscore::Listing out;
    out.entries.reserve(listed->size());
    for (remote::RemoteEntry& e : *listed) {
        // The back end was already told whether to skip hidden entries. Filtering again makes the
        // answer independent of how it treats that request.
        if (show_hidden || !e.hidden) {
            out.entries.push_back(to_entry(std::move(e)));
        }
    }
    sort_remote(out.entries, sort_by, sort_dir);
    // Counts what is left after the filter, so hidden entries that were dropped are not part of
    // the total.
    out.total = out.entries.size();
    // Reached only once the folder has been listed, so one that cannot be read does not enter the
    // recent folders.
    if (auto pushed = state::store_for(app).push_recent(uri); !pushed) {
        log::warn(log_target, "push_recent failed (remote)", {log::display("err", pushed.error())});
    }
    // Built from the parsed path and not from the real bytes, so the page gets back a location in
    // the form it was shown.
    out.path = remote::make_uri(resolved.uri.kind, resolved.uri.conn, resolved.uri.path);
    out.read_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
    co_return out;
}

CmdTask<void> remote_open(shell::App& app, Backends backends, std::string uri) {
    auto located = co_await locate(app, backends, uri);
    if (!located) {
        co_return fail(std::move(located.error()));
    }
    const Resolved& resolved = located->at;
    const std::string& path = located->real_path;
    // "/docs/a.txt" gives "a.txt". Without any "/" the search yields npos, and adding 1 wraps to
    // 0, which takes the whole path.
    const std::string file_name = path.substr(path.rfind('/') + 1);
    // Both texts become parts of a local path below, so they have to pass before the folder is
    // made. The file name tested is the real one from the server, since that is the name used on
    // disk.
    for (const std::string& name : {resolved.uri.conn, file_name}) {
        if (auto checked = remote::check_entry_name(name); !checked) {
            co_return fail(remote::to_cmd_error(checked.error()));
        }
    }
    auto dir = open_cache_dir(app, resolved.uri.conn);
    if (!dir) {
        co_return fail(remote::to_cmd_error(dir.error()));
    }
    // The launcher gets this path, not the one the download answers, so the file has to arrive
    // under exactly this name.
    const std::filesystem::path cached = *dir / file_name;
    std::error_code ignored;
    // A missing copy is no error, and any other failure is dropped too. If the download then
    // fails, the command ends there and the earlier copy is not opened in its place.
    std::filesystem::remove(cached, ignored);
    auto download = resolved.backend->download(resolved.conn, path, remote::ItemKind::File, *dir);
    if (auto fetched = co_await std::move(download); !fetched) {
        co_return fail(remote::to_cmd_error(fetched.error()));
    }
    // The copy bears the name's real bytes: it goes to the desktop as it is, never matched as a
    // name the page was shown (a copy of another file there may show alike).
    if (auto opened = commands::launcher_of(app).open_path(cached.string()); !opened) {
        co_return fail(to_cmd_error(FsError::io("open failed: " + opened.error())));
    }
    co_return Result<void, CmdError>{};
}

CmdTask<std::string> remote_transfer(shell::App& app, Backends backends, std::string src,
                                     std::string dest_dir, std::string action) {
    // Any action text other than the move word means a plain copy.
    const bool is_move =
        json::word_of<fscore::TransferAction>(action) == fscore::TransferAction::Move;
    const bool from_remote = remote::is_remote(src);
    // Equal answers mean both sides are remote or both are local; exactly one remote side gets
    // past this point.
    if (from_remote == remote::is_remote(dest_dir)) {
        co_return fail(remote::to_cmd_error(RemoteError(
            Code::Unsupported, "remote_transfer 仅支持 远程 ↔ 本地 之间；跨远程介质暂不支持")));
    }
    // Built before the local side is replaced by its real bytes, so the log shows both locations
    // as they were sent.
    const std::string detail = src + " -> " + dest_dir;
    // A relative local side would resolve against our own working folder.
    std::string& local_side = from_remote ? dest_dir : src;
    auto local = platform::local_path(local_side);
    if (!local) {
        co_return fail(remote::to_cmd_error(
            RemoteError(Code::InvalidPath, "path is not absolute: " + local_side)));
    }
    // A name the page was shown with U+FFFD stands for the one local entry shown so.
    auto match = [shown = *local]() -> remote::RemoteResult<std::string> {
        auto real = platform::resolve_shown(shown);
        if (!real) {
            // Only a name several entries show alike is refused, as on the remote side.
            return fail(RemoteError(Code::Io, real.error().io_text()));
        }
        return std::move(*real);
    };
    // `match` captured its own copy of the path when it was made, so `*local` can be given away
    // here.
    auto real_local = co_await remote::on_local_path(std::move(*local), std::move(match));
    if (!real_local) {
        co_return fail(remote::to_cmd_error(real_local.error()));
    }
    // Writes through the reference into `dest_dir` or `src`, so both branches below use the real
    // local path without knowing which one was matched.
    local_side = std::move(*real_local);
    std::string where;
    if (from_remote) {
        auto located = co_await locate(app, backends, src);
        if (!located) {
            co_return fail(std::move(located.error()));
        }
        const Resolved& resolved = located->at;
        const std::string& real = located->real_path;
        auto download =
            resolved.backend->download(resolved.conn, real, remote::ItemKind::File, dest_dir);
        auto fetched = co_await std::move(download);
        if (!fetched) {
            co_return fail(remote::to_cmd_error(fetched.error()));
        }
        // The source goes only after the copy has succeeded. If the removal fails, the command
        // answers that error and writes no log line, though the local copy is already in place.
        if (is_move) {
            auto removal = resolved.backend->remove(resolved.conn, real, remote::ItemKind::File);
            if (auto removed = co_await std::move(removal); !removed) {
                co_return fail(remote::to_cmd_error(removed.error()));
            }
        }
        // The local copy keeps the name's real bytes; the page is shown them as text.
        where = unicode::decode_lossy(fetched->string());
    } else {
        auto located = co_await locate(app, backends, dest_dir);
        if (!located) {
            co_return fail(std::move(located.error()));
        }
        const Resolved& resolved = located->at;
        // The folder's bytes can be moved out because nothing later in this branch needs them. The
        // download branch keeps its `real` for the removal.
        auto upload = resolved.backend->upload(resolved.conn, src, std::move(located->real_path));
        auto sent = co_await std::move(upload);
        if (!sent) {
            co_return fail(remote::to_cmd_error(sent.error()));
        }
        if (is_move) {
            // Holds its own copy of `src`, so it does not depend on the parameter while it waits
            // to run. `std::filesystem::remove` reports no error for a file that is already gone,
            // so that case counts as done.
            auto unlink = [src]() -> remote::RemoteResult<void> {
                std::error_code ec;
                std::filesystem::remove(src, ec);
                if (ec) {
                    return fail(RemoteError(Code::Io, "remove " + src + ": " + ec.message()));
                }
                return {};
            };
            if (auto removed = co_await remote::on_local_path(src, std::move(unlink)); !removed) {
                co_return fail(remote::to_cmd_error(removed.error()));
            }
        }
        where = unicode::decode_lossy(*sent);
    }
    // Reached only when the copy and, for a move, the deletion both succeeded. The action is
    // logged as it was sent, even when it is not a known word.
    state::store_for(app).append_public_log("remote", action, detail);
    co_return where;
}

CmdTask<std::string> remote_rename(shell::App& app, Backends backends, std::string parent_uri,
                                   std::string old_name, std::string new_name) {
    // Both names are tested before the old one is joined to its folder, where a "/" or ".." would
    // point at another place. An empty old name would make `locate` match the folder itself, and
    // the rename would then hit that folder.
    for (const std::string& name : {old_name, new_name}) {
        // The names stay on the server, so only its own separators are refused.
        if (auto checked = remote::check_entry_name(name, path_part::Form::Plain); !checked) {
            co_return fail(remote::to_cmd_error(checked.error()));
        }
    }
    // The old name and its folder are matched as one path; the new name is made as given.
    auto located = co_await locate(app, backends, std::move(parent_uri), old_name);
    if (!located) {
        co_return fail(std::move(located.error()));
    }
    const Resolved& resolved = located->at;
    const std::string& real = located->real_path;
    // The matched path is split back into folder and name: "/docs/a.txt" has its last "/" at 5,
    // giving "/docs" and "a.txt". Taking both from the real path gives the server its own bytes
    // even where the page was shown U+FFFD.
    const std::size_t cut = real.rfind('/');
    auto rename = resolved.backend->rename(resolved.conn, real.substr(0, cut), real.substr(cut + 1),
                                           new_name);
    auto renamed = co_await std::move(rename);
    if (!renamed) {
        co_return fail(remote::to_cmd_error(renamed.error()));
    }
    co_return std::move(*renamed);
}

// ---- Rows ----

CmdTask<fscore::Listing> remote_list_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                         ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                         std::string uri, bool show_hidden,
                                         json::Word<SortKey> sort_by,
                                         json::Word<SortDir> sort_dir) {
    // The `Backends` is a temporary, but the body takes it by value, so the coroutine's frame
    // holds its own copy. That copy is only references: the back ends and `app` must outlive the
    // task. Only the text of the two words is passed on, and `sort_remote` interprets it with its
    // fallbacks.
    return remote_list(app, Backends{sftp, ftp, webdav}, std::move(uri), show_hidden,
                       std::move(sort_by.text), std::move(sort_dir.text));
}

CmdTask<void> remote_open_cmd(shell::App& app, sftp::SftpBackend& sftp, ftp::FtpBackend& ftp,
                              webdav::WebdavBackend& webdav, std::string uri) {
    return remote_open(app, Backends{sftp, ftp, webdav}, std::move(uri));
}

CmdTask<std::string> remote_transfer_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                         ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                         std::string src, std::string dest_dir,
                                         json::Word<fscore::TransferAction> action) {
    // The action travels as text because the body both interprets it and writes it to the log.
    return remote_transfer(app, Backends{sftp, ftp, webdav}, std::move(src), std::move(dest_dir),
                           std::move(action.text));
}

CmdTask<std::string> remote_rename_cmd(shell::App& app, sftp::SftpBackend& sftp,
                                       ftp::FtpBackend& ftp, webdav::WebdavBackend& webdav,
                                       std::string parent_uri, std::string old_name,
                                       std::string new_name) {
    return remote_rename(app, Backends{sftp, ftp, webdav}, std::move(parent_uri),
                         std::move(old_name), std::move(new_name));
}

// ---- Synchronous commands ----

std::optional<std::string> remote_parent_cmd(shell::App& /*app*/, const std::string& uri) {
    // Derived from the URI text alone: no connection is looked up and no server is asked, so a
    // parent is answered even for a connection that is not saved.
    return remote::parent_uri(uri);
}

Result<void, CmdError> remote_password_set_cmd(shell::App& app, const std::string& conn_id,
                                               const std::string& password) {
    // Passwords are filed under the connection's id, not under the name that URIs carry.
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
    // Nothing is cached here: each call has the store load the state and takes the connections
    // from it.
    return state::store_for(app).load().remote_conns;
}

} // namespace corvane::remote_cmd
