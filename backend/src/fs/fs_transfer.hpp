#pragma once

// Copy and move of one local file or folder tree into another local folder, and the copy
// engine under them, which folder synchronisation reuses. Nothing below a copied folder is
// followed: a symbolic link is recreated as a link with the same target text; mount points and
// special files (FIFOs, sockets, devices) are never opened but left behind, logged one by one
// and counted. A move renames where it can and
// otherwise copies, deleting its source only once the whole copy is written.

#include "core/cmd_error.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/json/word.hpp"
#include "core/result.hpp"
#include "platform/copy.hpp"
#include "platform/fs_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace corvane::fscore {

// ---- Records -------------------------------------------------------------------------------

/// What a transfer does with its source.
enum class TransferAction { Copy, Move };

inline constexpr auto json_enum(json::tag<TransferAction>) {
    return json::enumeration<TransferAction>(
        "TransferAction", {{"copy", TransferAction::Copy}, {"move", TransferAction::Move}});
}

/// The one argument of "fs_transfer": keys "src", "destDir", "action", "overwrite" (absent:
/// false), also accepted as an array in that order.
struct FsTransferArgs {
    std::string src;                   ///< the file or folder to transfer
    std::string dest_dir;              ///< the folder that receives it
    json::Word<TransferAction> action; ///< a word of TransferAction, exactly
    bool overwrite = false;
};

inline constexpr auto json_record(json::tag<FsTransferArgs>) {
    return json::record<FsTransferArgs>("FsTransferArgs",
                                        json::required("src", &FsTransferArgs::src),
                                        json::required("destDir", &FsTransferArgs::dest_dir),
                                        json::required("action", &FsTransferArgs::action),
                                        json::field("overwrite", &FsTransferArgs::overwrite));
}

/// The answer of a transfer: {"dest": display path of the new entry}.
struct FsTransferResult {
    std::string dest;
    friend bool operator==(const FsTransferResult&, const FsTransferResult&) = default;
};

inline constexpr auto json_record(json::tag<FsTransferResult>) {
    return json::record<FsTransferResult>("FsTransferResult",
                                          json::required("dest", &FsTransferResult::dest));
}

/// A transfer that passed its checks.
struct CheckedTransfer {
    std::string source;            ///< canonical folder of the source joined with its own name
    std::string target;            ///< canonical destination folder joined with the source's name
    std::string target_display;    ///< what the page is told
    bool source_is_dir = false;    ///< a folder itself, not a link to one
    bool source_is_link = false;   ///< a symbolic link, transferred as a link
    std::uint64_t source_size = 0; ///< the source's size as read before the transfer
};

// ---- The copy engine -----------------------------------------------------------------------

/// Copies one regular file to the path `to`, keeping its permission bits and times. With
/// Overwrite::Refuse an existing `to` fails (EEXIST); with Overwrite::Allow an existing file is
/// replaced in one step once the copy is whole. A failed copy leaves nothing at `to`.
[[nodiscard]] Result<void, OsError> copy_file(const std::string& from, const std::string& to,
                                              platform::Overwrite overwrite);

/// Copies the folder `from` with everything below it to the folder `to`, creating `to` and any
/// missing parents. With Overwrite::Refuse `to` must be new and nothing in it is replaced; with
/// Overwrite::Allow the tree is merged into an existing `to`, replacing files of the same name.
/// Links are recreated as links; mount points and special files are left behind, each logged at
/// WARN ("copy 跳过 reparse/junction 项" with its path). Answers how many were left behind, over
/// all levels, or the first error; what was copied before an error stays at `to`. Files are
/// copied a few at a time on helper threads, yet the answer, the first error and the entries
/// logged are those of copying one entry after another; a failed copy may leave files at `to`
/// that come after the failing one.
[[nodiscard]] Result<std::uint64_t, OsError>
copy_dir_recursive(const std::string& from, const std::string& to,
                   platform::Overwrite overwrite = platform::Overwrite::Refuse);

// ---- Transfers -----------------------------------------------------------------------------

/// The checks both transfers run first, in this order: empty texts (after trimming) are
/// invalidPath; the source must exist (its error classified) and have a name (a root is
/// invalidPath); the destination must be a folder (normalize_dir's errors); a folder may not
/// go into itself, below itself or into its own parent (intoSelf); an existing target is
/// destExists unless overwrite is allowed.
[[nodiscard]] Result<CheckedTransfer, FsError>
transfer_check(std::string_view src, std::string_view dest_dir, platform::Overwrite overwrite);

/// Copies the file or folder `src` into `dest_dir`; logs "fs copy".
[[nodiscard]] Result<FsTransferResult, FsError>
copy_path(std::string_view src, std::string_view dest_dir, platform::Overwrite overwrite);

/// Moves the file or folder `src` into `dest_dir`: one rename on the same file system, else a
/// copy followed by the removal of the source. A folder whose copy left entries behind keeps
/// its source whole and answers like a copy. Logs "fs move" once the source is gone.
[[nodiscard]] Result<FsTransferResult, FsError>
move_path(std::string_view src, std::string_view dest_dir, platform::Overwrite overwrite);

} // namespace corvane::fscore

namespace corvane::fs_transfer {

/// "fs_transfer": copies or moves as `args.action` says ("copy" or "move", exactly); any other
/// action is refused as {"invalidPath", "unknown action: {}"} with nothing touched.
[[nodiscard]] Result<fscore::FsTransferResult, CmdError>
fs_transfer(const fscore::FsTransferArgs& args);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&fs_transfer>("fs_transfer", {"args"}, command::Bound::long_work),
};

} // namespace corvane::fs_transfer
