#include "fs/fs_transfer.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/files.hpp"

#include <cerrno>

namespace corvane::fscore {

namespace {

constexpr std::string_view log_target = "corvane::fscore";

using platform::FileInfo;
using platform::FileType;
using platform::Overwrite;
using platform::TreeDir;

std::string name_text(std::string_view raw) {
    return unicode::decode_lossy(raw);
}

// The folder part and last component of a canonical path ("/a/b" gives "/a" and "b"; "/" has
// no last component).
std::pair<std::string, std::string> split_last(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) {
        return {std::string(), path};
    }
    return {cut == 0 ? std::string("/") : path.substr(0, cut), path.substr(cut + 1)};
}

// Does `path` lie at or below `folder`, component by component?
bool at_or_below(std::string_view path, std::string_view folder) {
    if (path.substr(0, folder.size()) != folder) {
        return false;
    }
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Is the folder `source` (already known by its identity) the folder `dest` or one of its
// ancestors? The identity test also catches a destination reached through a bind mount of the
// source, which no comparison of texts can see.
bool dest_inside(const std::string& dest, const FileInfo& source) {
    std::string at = dest;
    for (;;) {
        if (auto info = platform::file_info(at, platform::Links::Follow)) {
            if (info->device == source.device && info->inode == source.inode) {
                return true;
            }
        }
        if (at == "/") {
            return false;
        }
        at = split_last(at).first;
    }
}

struct TreeCopy {
    Overwrite overwrite;
    std::uint64_t left_behind = 0;
};

Result<void, OsError> copy_tree(TreeDir& from, const TreeDir& to, const std::string& from_display,
                                TreeCopy& run) {
    auto self = from.self_info();
    if (!self) {
        return fail(self.error());
    }
    for (;;) {
        auto next = from.next();
        if (!next) {
            return fail(next.error());
        }
        if (!*next) {
            break;
        }
        const std::string& name = **next;
        auto info = from.info(name);
        if (!info) {
            return fail(info.error());
        }
        const bool own_folder =
            info->type == FileType::Directory && !info->mount_root && info->device == self->device;
        if (own_folder) {
            auto child = from.open_child(name);
            if (!child) {
                return fail(child.error());
            }
            auto made = to.make_child(name, run.overwrite);
            if (!made) {
                return fail(made.error());
            }
            if (auto below =
                    copy_tree(*child, *made, join_display(from_display, name_text(name)), run);
                !below) {
                return below;
            }
        } else if (info->type == FileType::Regular) {
            if (auto copied = from.copy_file(name, to, name, run.overwrite, platform::Times::Keep);
                !copied) {
                return copied;
            }
        } else if (info->type == FileType::Symlink) {
            // Recreated with the same target text, never followed.
            if (auto made = from.copy_link(name, to, name, run.overwrite); !made) {
                return made;
            }
        } else {
            // Mount points, FIFOs, sockets and devices: never followed, never opened.
            log::warn(log_target, "copy 跳过 reparse/junction 项",
                      {log::text("path", join_display(from_display, name_text(name)))});
            ++run.left_behind;
        }
    }
    // Last, so that adding the children neither changes the times nor meets a read-only mode.
    to.take_attributes_of(from);
    return {};
}

// Removes the folder `path` with everything below it, never leaving its file system.
Result<void, OsError> remove_below(TreeDir& folder) {
    auto self = folder.self_info();
    if (!self) {
        return fail(self.error());
    }
    for (;;) {
        auto next = folder.next();
        if (!next) {
            return fail(next.error());
        }
        if (!*next) {
            return {};
        }
        const std::string& name = **next;
        auto info = folder.info(name);
        if (!info) {
            return fail(info.error());
        }
        const bool is_dir = info->type == FileType::Directory;
        if (is_dir) {
            if (info->mount_root || info->device != self->device) {
                return fail(OsError{EXDEV}); // mounted since the copy: not ours to empty
            }
            auto child = folder.open_child(name);
            if (!child) {
                return fail(child.error());
            }
            if (auto emptied = remove_below(*child); !emptied) {
                return emptied;
            }
        }
        if (auto gone = folder.remove(name, is_dir); !gone) {
            return gone;
        }
    }
}

Result<void, OsError> remove_tree(const std::string& path) {
    const auto [parent, name] = split_last(path);
    auto up = TreeDir::open(parent);
    if (!up) {
        return fail(up.error());
    }
    auto folder = up->open_child(name);
    if (!folder) {
        return fail(folder.error());
    }
    if (auto emptied = remove_below(*folder); !emptied) {
        return emptied;
    }
    return up->remove(name, true);
}

Result<void, OsError> remove_file(const std::string& path) {
    const auto [parent, name] = split_last(path);
    auto up = TreeDir::open(parent);
    if (!up) {
        return fail(up.error());
    }
    return up->remove(name, false);
}

// A move deletes its source only once the copy is on the target's device, not just cached.
Result<void, OsError> flush_target(const std::string& target) {
    auto up = TreeDir::open(split_last(target).first);
    if (!up) {
        return fail(up.error());
    }
    return up->flush_file_system();
}

// Recreates the link `t.source` as `t.target`, with the same target text.
Result<void, OsError> copy_one_link(const CheckedTransfer& t, Overwrite overwrite) {
    const auto [from_dir, from_name] = split_last(t.source);
    const auto [to_dir, to_name] = split_last(t.target);
    auto from = TreeDir::open(from_dir);
    if (!from) {
        return fail(from.error());
    }
    auto to = TreeDir::open(to_dir);
    if (!to) {
        return fail(to.error());
    }
    return from->copy_link(from_name, *to, to_name, overwrite);
}

// The file copy of a transfer; a FIFO, socket or device given as the source is refused unread.
Result<void, FsError> copy_one_file(const CheckedTransfer& t, Overwrite overwrite) {
    if (t.source_is_link) {
        if (auto made = copy_one_link(t, overwrite); !made) {
            return fail(classify(made.error()));
        }
        return {};
    }
    auto copied = copy_file(t.source, t.target, overwrite);
    if (!copied) {
        if (copied.error().code == EOPNOTSUPP) {
            return fail(FsError::io("not a regular file"));
        }
        return fail(classify(copied.error()));
    }
    return {};
}

void log_transfer(std::string_view message, const CheckedTransfer& t) {
    log::info(log_target, message,
              {log::text("src", t.source), log::text("dest", t.target_display)});
}

} // namespace

// ---- The copy engine -----------------------------------------------------------------------

Result<void, OsError> copy_file(const std::string& from, const std::string& to,
                                Overwrite overwrite) {
    return platform::copy_file(from, to, overwrite, platform::Times::Keep);
}

Result<std::uint64_t, OsError> copy_dir_recursive(const std::string& from, const std::string& to,
                                                  Overwrite overwrite) {
    auto source = TreeDir::open(from);
    if (!source) {
        return fail(source.error());
    }
    auto target = TreeDir::make(to, overwrite);
    if (!target) {
        return fail(target.error());
    }
    TreeCopy run{overwrite};
    if (auto copied = copy_tree(*source, *target, strip_prefix_magic(from), run); !copied) {
        return fail(copied.error());
    }
    return run.left_behind;
}

// ---- Transfers -----------------------------------------------------------------------------

Result<CheckedTransfer, FsError> transfer_check(std::string_view src, std::string_view dest_dir,
                                                Overwrite overwrite) {
    if (unicode::trim(src).empty() || unicode::trim(dest_dir).empty()) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    // The entry itself: a link is transferred as a link, under its own name, never its target.
    auto source = canonicalize_entry(src);
    if (!source) {
        return fail(source.error());
    }
    auto dest = normalize_dir(dest_dir);
    if (!dest) {
        return fail(dest.error());
    }
    const std::string name = split_last(*source).second;
    if (name.empty()) {
        return fail(FsError(FsError::Kind::InvalidPath));
    }
    auto info = platform::file_info(*source, platform::Links::NoFollow);
    if (!info) {
        return fail(classify(info.error()));
    }
    CheckedTransfer out;
    out.source = std::move(*source);
    out.target = join_display(dest->canonical, name);
    out.target_display = join_display(dest->display, name_text(name));
    out.source_is_dir = info->type == FileType::Directory;
    out.source_is_link = info->type == FileType::Symlink;
    if (out.source_is_dir &&
        (at_or_below(out.target, out.source) || dest_inside(dest->canonical, *info))) {
        return fail(FsError(FsError::Kind::IntoSelf));
    }
    if (overwrite == Overwrite::Refuse &&
        platform::file_info(out.target, platform::Links::NoFollow)) {
        return fail(FsError(FsError::Kind::DestExists));
    }
    return out;
}

Result<FsTransferResult, FsError> copy_path(std::string_view src, std::string_view dest_dir,
                                            Overwrite overwrite) {
    auto checked = transfer_check(src, dest_dir, overwrite);
    if (!checked) {
        return fail(checked.error());
    }
    const CheckedTransfer& t = *checked;
    if (t.source_is_dir) {
        auto left = copy_dir_recursive(t.source, t.target, overwrite);
        if (!left) {
            return fail(classify(left.error()));
        }
        if (*left > 0) {
            log::info(log_target, "copy 含 reparse/junction 项(未跟随)",
                      {log::display("skipped", *left)});
        }
    } else if (auto copied = copy_one_file(t, overwrite); !copied) {
        return fail(copied.error());
    }
    log_transfer("fs copy", t);
    return FsTransferResult{t.target_display};
}

Result<FsTransferResult, FsError> move_path(std::string_view src, std::string_view dest_dir,
                                            Overwrite overwrite) {
    auto checked = transfer_check(src, dest_dir, overwrite);
    if (!checked) {
        return fail(checked.error());
    }
    const CheckedTransfer& t = *checked;
    auto renamed = platform::rename_path(t.source, t.target, overwrite);
    if (!renamed) {
        // Only another file system calls for a copy: a refused or failed rename would fail the
        // same way on the source's removal, after a needless whole copy.
        if (renamed.error().code != EXDEV) {
            return fail(classify(renamed.error()));
        }
        if (t.source_is_dir) {
            auto left = copy_dir_recursive(t.source, t.target, overwrite);
            if (!left) {
                return fail(classify(left.error()));
            }
            if (*left > 0) {
                log::info(log_target, "move 含 reparse/junction 项(未跟随)",
                          {log::display("skipped", *left)});
                return FsTransferResult{t.target_display};
            }
        } else if (auto copied = copy_one_file(t, overwrite); !copied) {
            return fail(copied.error());
        }
        if (auto flushed = flush_target(t.target); !flushed) {
            return fail(classify(flushed.error()));
        }
        auto removed = t.source_is_dir ? remove_tree(t.source) : remove_file(t.source);
        if (!removed) {
            return fail(classify(removed.error()));
        }
    }
    log_transfer("fs move", t);
    return FsTransferResult{t.target_display};
}

} // namespace corvane::fscore

namespace corvane::fs_transfer {

Result<fscore::FsTransferResult, CmdError> fs_transfer(const fscore::FsTransferArgs& args) {
    if (args.action != "copy" && args.action != "move") {
        log::warn("corvane::fs_transfer", "fs_transfer unknown action",
                  {log::text("action", args.action)});
        return fail(CmdError{"invalidPath", "unknown action: " + args.action});
    }
    const auto overwrite =
        args.overwrite ? platform::Overwrite::Allow : platform::Overwrite::Refuse;
    auto done = args.action == "copy" ? fscore::copy_path(args.src, args.dest_dir, overwrite)
                                      : fscore::move_path(args.src, args.dest_dir, overwrite);
    if (!done) {
        return fail(to_cmd_error(done.error()));
    }
    return std::move(*done);
}

} // namespace corvane::fs_transfer
