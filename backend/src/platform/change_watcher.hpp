#pragma once

// Change notification for folders: watch folders one level deep and receive messages naming
// the paths that changed. One user at a time; messages are queued by the system in between.
// Watching a folder looks its path up, which waits for ever on a mount that stopped answering:
// that look runs on a thread of its own, so the user's thread never waits on a path.

#include "core/result.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

/// One message of a change watcher.
struct ChangeMessage {
    enum class Kind {
        /// Entries changed; `paths` names them (a watched folder itself when it changed).
        Change,
        /// Notifications were lost (the system's queue overflowed); `paths` is empty.
        Overflow,
    };
    Kind kind = Kind::Change;
    std::vector<std::string> paths;
};

class ChangeWatcher {
public:
    virtual ~ChangeWatcher() = default;

    /// How long `watch` waits for a folder's look unless told otherwise.
    static constexpr std::chrono::seconds answer_wait{1};

    /// Starts watching the entries of the folder `dir` (not its subfolders), waiting for the
    /// look at its path until `wait_until` at most. A folder whose mount has not answered by
    /// then is not watched (the answer says so) until the mount answers; then a Change naming
    /// the folder comes, whatever the look found, since what changed in it went unseen.
    [[nodiscard]] virtual Result<void, std::string>
    watch(const std::string& dir, std::chrono::steady_clock::time_point wait_until) = 0;

    /// `watch` waiting `answer_wait` at most.
    [[nodiscard]] Result<void, std::string> watch(const std::string& dir) {
        return watch(dir, std::chrono::steady_clock::now() + answer_wait);
    }

    /// Stops watching `dir`, or waiting to: a look still out is undone when it answers.
    [[nodiscard]] virtual Result<void, std::string> unwatch(const std::string& dir) = 0;

    /// The next message, waiting at most `timeout`; none when nothing came in time, or at once
    /// after `wake`.
    [[nodiscard]] virtual std::optional<ChangeMessage> next(std::chrono::milliseconds timeout) = 0;

    /// Ends the wait of the `next` under way, or else of the next one, with none. The one call
    /// that may come from another thread.
    virtual void wake() = 0;
};

/// The system's change watcher.
[[nodiscard]] Result<std::unique_ptr<ChangeWatcher>, std::string> create_change_watcher();

} // namespace corvane::platform
