#include "shell/frame.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace corvane::shell::frame {

namespace {

constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

// The one member named `key`; nullptr when absent, and `twice` set when it is there more
// than once (such a frame is ambiguous).
const json::Value* member(const json::Value& object, std::string_view key, bool& twice) {
    const json::Value* found = nullptr;
    for (const json::Member& m : object.as_object()) {
        if (m.key == key) {
            twice = twice || found != nullptr;
            found = &m.value;
        }
    }
    return found;
}

} // namespace

Incoming parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        return Invalid{std::nullopt, "message is not a JSON object"};
    }
    json::Value& doc = *parsed;
    bool twice = false;
    const json::Value* id_value = member(doc, "id", twice);
    const json::Value* cmd = member(doc, "cmd", twice);
    const json::Value* args = member(doc, "args", twice);
    const json::Value* window = member(doc, "window", twice);
    const json::Value* emit = member(doc, "emit", twice);
    const json::Value* payload = member(doc, "payload", twice);
    if (twice) {
        return Invalid{std::nullopt, "message repeats a key"};
    }
    std::optional<std::uint64_t> id;
    if (id_value != nullptr) {
        if (!id_value->is_u64() || id_value->as_u64() > max_safe_integer) {
            return Invalid{std::nullopt, "message id is not a non-negative integer"};
        }
        id = id_value->as_u64();
    }

    if (emit != nullptr) {
        if (!emit->is_string()) {
            return Invalid{id, "emit needs an event name"};
        }
        return Emit{emit->as_string(), payload ? json::to_string(*payload) : "null"};
    }
    if (!id) {
        return Invalid{std::nullopt, "message has no id"};
    }
    if (cmd != nullptr) {
        if (!cmd->is_string()) {
            return Invalid{id, "cmd must be a string"};
        }
        return Call{*id, cmd->as_string(), args ? *args : json::Value::object()};
    }
    if (window != nullptr) {
        if (!window->is_string()) {
            return Invalid{id, "window operation must be a string"};
        }
        return WindowOp{*id, window->as_string()};
    }
    return Invalid{id, "message is neither a command nor a window operation"};
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

std::string answer(std::uint64_t id, bool ok, std::string_view json) {
    if (json.empty()) {
        json = "null";
    }
    std::string out = "{\"id\":" + std::to_string(id) +
                      (ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":");
    out += json;
    out += '}';
    return out;
}

std::string event(std::string_view name, std::string_view payload_json) {
    if (payload_json.empty()) {
        payload_json = "null";
    }
    std::string out = "{\"event\":" + json_string(name) + ",\"payload\":";
    out += payload_json;
    out += '}';
    return out;
}

} // namespace corvane::shell::frame
