#pragma once

// The error of every remote operation, and its conversion into the command error.

#include "core/cmd_error.hpp"

#include <string>

namespace corvane::remote {

/// A remote failure: a fixed camelCase code ("connNotFound", "timeout", "auth", ...) and a
/// message.
struct RemoteError {
    std::string code;
    std::string message;

    /// "{code}: {message}"; both parts stay when the message is empty ("connNotFound: ").
    [[nodiscard]] std::string display() const { return code + ": " + message; }

    friend bool operator==(const RemoteError&, const RemoteError&) = default;
};

/// Logs the failure once (WARN corvane::remote_cmd "remote command error" with the code and the
/// display text) and gives the command error: the same code, the display text as message.
[[nodiscard]] CmdError to_cmd_error(RemoteError error);

} // namespace corvane::remote
