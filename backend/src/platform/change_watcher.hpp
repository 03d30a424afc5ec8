#pragma once

// Change notification for folders: watch folders one level deep and receive messages naming
// the paths that changed. One user at a time; messages are queued by the system in between.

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

    /// Starts watching the entries of the folder `dir` (not its subfolders).
    [[nodiscard]] virtual Result<void, std::string> watch(const std::string& dir) = 0;

    /// Stops watching `dir`.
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
