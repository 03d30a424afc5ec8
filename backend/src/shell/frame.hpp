#pragma once

// The bridge's messages, shared by both faces. A page sends JSON text frames:
//   {"id": N, "cmd": NAME, "args": {...}}     a program command
//   {"id": N, "window": OP}                   an operation on the page's own window
//   {"emit": NAME, "payload": VALUE}          an event to every page
// and receives answers {"id": N, "ok": true, "result": V} / {"id": N, "ok": false, "error": V}
// and events {"event": NAME, "payload": V}.

#include "core/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::shell::frame {

struct Call {
    std::uint64_t id = 0;
    std::string cmd;
    json::Value args; ///< the "args" value as sent; an empty object when absent
};

struct WindowOp {
    std::uint64_t id = 0;
    std::string op;
};

struct Emit {
    std::string event;
    std::string payload_json; ///< "null" when absent
};

/// A frame that is not one of the above; `id` is set when the frame had a usable one, even if
/// the rest of it could not be read.
struct Invalid {
    std::optional<std::uint64_t> id;
    std::string reason;
};

using Incoming = std::variant<Call, WindowOp, Emit, Invalid>;

/// Reads one frame sent by a page.
[[nodiscard]] Incoming parse(std::string_view text);

/// The start of the answer to call `id`: {"id":N,"ok":true,"result": or the same with
/// "ok":false,"error":. The value and a closing "}" complete it.
[[nodiscard]] std::string answer_head(std::uint64_t id, bool ok);

/// The answer to call `id`; `json` is the result or error value as the back end wrote it.
[[nodiscard]] std::string answer(std::uint64_t id, bool ok, std::string_view json);

/// The error answer to a frame whose call cannot be told: {"id":null,"ok":false,"error":V}.
/// The page fails every call it is waiting for.
[[nodiscard]] std::string unanswerable(std::string_view json);

/// An event frame; `payload_json` is the payload as the back end wrote it.
[[nodiscard]] std::string event(std::string_view name, std::string_view payload_json);

/// A JSON string literal holding `text` (valid UTF-8).
[[nodiscard]] std::string json_string(std::string_view text);

} // namespace corvane::shell::frame
