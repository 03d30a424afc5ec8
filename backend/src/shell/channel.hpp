#pragma once

// The seam between the shell's faces and the program's command dispatcher.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane::json {
class Value;
}

namespace corvane::shell {

class App;

/// Answers a call once: ok with the JSON text of the result, or not ok with the JSON text of
/// the error (a {code, message} object or a string). Callable from any thread.
using Reply = std::function<void(bool ok, std::string json)>;

/// Answers a call once with its whole answer frame, begun with `frame::answer_head` of the
/// call's id and closed with "}". Callable from any thread.
using FrameReply = std::function<void(std::string frame)>;

/// One page call as a face hands it to the dispatcher, on the loop thread.
struct PageCall {
    /// Label of the calling window ("main", "tray-menu"), bound by the shell.
    std::string window;
    /// Command name exactly as sent.
    std::string command;
    /// The argument value as sent (normally an object).
    std::shared_ptr<const json::Value> args;
    Reply reply;
    /// The call's id and, when the face takes whole frames, the way to answer with one: a large
    /// value is then written once, straight into the frame. Either answers the call.
    std::uint64_t id = 0;
    FrameReply reply_frame;
};

/// The program's dispatcher. Returns false when the name is no command; the shell then
/// answers the JSON string "Command {name} not found" itself.
using Dispatcher = std::function<bool(App& app, PageCall call)>;

} // namespace corvane::shell
