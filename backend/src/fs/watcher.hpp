#pragma once

// The folder watcher: the shared set of watched folders, and the background thread that keeps
// the system's change watcher in step with it and tells every page, once per burst, which
// watched folders changed ("fs-changed" with {"path": key}).

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "platform/change_watcher.hpp"
#include "shell/app.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::watcher {

/// The payload of "fs-changed": the watch key of a folder that changed.
struct FolderChanged {
    std::string path;
};

inline constexpr auto json_record(json::tag<FolderChanged>) {
    return json::record<FolderChanged>("FsChanged", json::field("path", &FolderChanged::path));
}

inline constexpr std::string_view changed_event = "fs-changed";

/// The folders to watch, shared by the watch command and the watcher thread.
struct WatchState {
    /// Guards `targets`; held only to replace or copy it.
    std::mutex mutex;
    /// Watch keys, each once (compared as paths).
    std::set<std::filesystem::path> targets;
    /// Raised after every replacement of `targets`; the only signal that it changed.
    std::atomic<std::uint64_t> generation{0};
    /// Ends the watcher thread's wait, so that a new set is watched at once. Installed by the
    /// thread, removed before it ends; guarded by `mutex`.
    std::function<void()> wake;
};

/// Replaces the watched set with the keys of `dirs` (duplicates collapse), then raises the
/// generation and wakes the watcher thread. A name shown with U+FFFD is the one entry shown so;
/// a missing folder is stored like any other; a relative one, one several entries are shown
/// as, or one whose name needs a look on a mount that does not answer, is left out.
void set_watch_targets(WatchState& state, const std::vector<std::string>& dirs);

/// The key a folder is watched and matched by (its own bytes), and reported by (as text). For
/// "/" paths: trailing "/"
/// removed (the root stays "/"), letter case kept. Other texts: trailing "\" removed and
/// lower-cased.
[[nodiscard]] std::string normalize_watch_key(std::string_view path);

/// Keys added and removed between two lists of folders.
struct TargetDiff {
    std::vector<std::string> added;
    std::vector<std::string> removed;
};
[[nodiscard]] TargetDiff diff_targets(const std::vector<std::string>& next,
                                      const std::vector<std::string>& previous);

/// Appends to `affected` each key of `keys` that is a text prefix of one of `paths`, once.
void affected_dirs(const std::vector<std::string>& keys, const std::vector<std::string>& paths,
                   std::vector<std::string>& affected);

/// How the loop runs; tests shorten the waits, supply a change watcher and observe.
struct LoopOptions {
    std::function<Result<std::unique_ptr<platform::ChangeWatcher>, std::string>()> create =
        platform::create_change_watcher;
    /// Wait for the first message of a batch.
    std::chrono::milliseconds first_wait{500};
    /// Quiet gap that ends a batch.
    std::chrono::milliseconds drain_wait{50};
    /// Pause after the change watcher could not be made.
    std::chrono::milliseconds init_retry{2000};
    /// Called on the watcher thread once a generation has been applied.
    std::function<void(std::uint64_t generation)> on_applied;
};

/// The watcher thread's body: runs until `stop` is requested (never, for the program's own
/// thread). Looks WatchState up in `app` each cycle and emits through `app`.
void watch_loop(shell::App& app, std::stop_token stop, const LoopOptions& options = {});

/// Starts the detached watcher thread for the life of the process.
[[nodiscard]] Result<void, std::string> spawn(shell::App& app);

} // namespace corvane::watcher
