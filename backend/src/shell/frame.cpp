/*
 * Turns a page's JSON text into one typed message and builds the frames that go back. parse
 * settles repeated keys and the id first, then picks the kind by the keys present; when the text
 * is not valid JSON, recover_id scans it raw so the failure can still reach its call. The builders
 * place ready JSON text into a fixed envelope without checking it, so callers pass valid JSON and
 * quote plain text with json_string first. Nothing is kept between calls.
 */
#include "shell/frame.hpp"

#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace corvane::shell::frame {

namespace {

// 9007199254740991: up to here a JavaScript number holds each integer exactly, while a larger id
// could come back rounded and match no call.
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

// The one member named `key`; nullptr when absent, and `twice` set when it is there more
// than once (such a frame is ambiguous).
const json::Value* member(const json::Value& object, std::string_view key, bool& twice) {
    const json::Value* found = nullptr;
    for (const json::Member& m : object.as_object()) {
        if (m.key == key) {
            // Set but never cleared, so parse can gather several lookups in one flag.
            twice = twice || found != nullptr;
            found = &m.value;
        }
    }
    return found;
}

// The id of a frame the reader refused, read from the raw text: the one top-level member
// "id" before the point where the text breaks, when it is a plain non-negative integer. A frame
// with two ids, or an id that is not such an integer, has none.
std::optional<std::uint64_t> recover_id(std::string_view text) {
    // The cursor the helpers below share; they only move it forward.
    std::size_t i = 0;
    // Skips JSON blanks and tells whether a character is left, so text[i] may be read only after
    // true.
    const auto ws = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
        return i < text.size();
    };
    // Past a string whose opening quote is at i; false when it does not end.
    const auto skip_string = [&] {
        for (++i; i < text.size(); ++i) {
            // Steps over the escaped character too, so an escaped quote does not end the string.
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                ++i;
                return true;
            }
        }
        return false;
    };
    // Past one value of any shape; false when the text breaks inside it.
    const auto skip_value = [&] {
        // Counts open brackets without matching their kind, as only the end of the value matters.
        // Of {"a":} the opening brace gives depth 1 and the closing one 0, so it is skipped whole
        // although it is not valid JSON.
        std::size_t depth = 0;
        do {
            if (!ws()) {
                return false;
            }
            const char c = text[i];
            if (c == '"') {
                if (!skip_string()) {
                    return false;
                }
            } else if (c == '{' || c == '[') {
                ++depth;
                ++i;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    return false;
                }
                --depth;
                ++i;
            } else if (c == ',' || c == ':') {
                if (depth == 0) {
                    return false;
                }
                ++i;
            } else {
                // A number or a word such as true. The current character is none of the stop
                // characters, so the loop moves on by at least one.
                while (i < text.size() && std::string_view(",:{}[]\" \t\n\r").find(text[i]) ==
                                              std::string_view::npos) {
                    ++i;
                }
            }
        } while (depth > 0);
        return true;
    };

    std::optional<std::uint64_t> id;
    bool bad = false;
    if (!ws() || text[i] != '{') {
        return std::nullopt;
    }
    ++i;
    // One turn for each top-level member; the scan ends at the first thing that does not fit and
    // keeps an id found before it.
    while (ws() && text[i] == '"') {
        const std::size_t key_start = i + 1;
        if (!skip_string()) {
            break;
        }
        // The cursor is just past the closing quote. In {"id" the key starts at 2 and the cursor
        // is at 5, so the length is 5 - 1 - 2 = 2.
        const std::string_view key = text.substr(key_start, i - 1 - key_start);
        if (key.find('\\') != std::string_view::npos) {
            return std::nullopt; // might spell "id"
        }
        if (!ws() || text[i] != ':') {
            break;
        }
        ++i;
        if (key == "id") {
            if (id || bad) {
                return std::nullopt;
            }
            ws();
            const std::size_t digits = i;
            std::uint64_t n = 0;
            // The bound is tested before each step, so n * 10 + 9 stays far below the 64-bit
            // limit.
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= max_safe_integer) {
                n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
                ++i;
            }
            const std::size_t count = i - digits;
            // Text that stops right after the digits counts as an end, so {"id":12 still gives 12.
            // 1.5 is refused at its point, and 007 by the leading zero.
            const bool ends = !ws() || text[i] == ',' || text[i] == '}';
            if (count == 0 || (count > 1 && text[digits] == '0') || n > max_safe_integer || !ends) {
                bad = true;
            } else {
                id = n;
            }
            // Skips what the digit loop left of an unusable id, such as .5 of 1.5.
            if (bad && !skip_value()) {
                break;
            }
        } else if (!skip_value()) {
            break;
        }
        if (!ws() || text[i] != ',') {
            break;
        }
        ++i;
    }
    return bad ? std::nullopt : id;
}

} // namespace

Incoming parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return Invalid{recover_id(text), "message is not valid JSON: " + parsed.error().text()};
    }
    if (!parsed->is_object()) {
        return Invalid{std::nullopt, "message is not a JSON object"};
    }
    json::Value& doc = *parsed;
    bool twice = false;
    const json::Value* id_value = member(doc, "id", twice);
    // Checked before the other keys are looked up: a repeated id leaves no call to answer, whereas
    // another repeated key can still be answered under the id.
    if (twice) {
        return Invalid{std::nullopt, "message repeats its id"};
    }
    std::optional<std::uint64_t> id;
    if (id_value != nullptr) {
        if (!id_value->is_u64() || id_value->as_u64() > max_safe_integer) {
            return Invalid{std::nullopt, "message id is not a non-negative integer"};
        }
        id = id_value->as_u64();
    }
    const json::Value* cmd = member(doc, "cmd", twice);
    const json::Value* args = member(doc, "args", twice);
    const json::Value* window = member(doc, "window", twice);
    const json::Value* emit = member(doc, "emit", twice);
    const json::Value* payload = member(doc, "payload", twice);
    if (twice) {
        return Invalid{id, "message repeats a key"};
    }

    // Comes before the demand for an id, since an event needs none; emit also wins over cmd and
    // window in the same frame.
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
        // Absent args become an empty object, so a command can look up members without a special
        // case.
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

// Leaves the object open for the value and the closing brace: 7 and true give
// {"id":7,"ok":true,"result":
std::string answer_head(std::uint64_t id, bool ok) {
    std::string out = "{\"id\":" + std::to_string(id);
    out += ok ? R"(,"ok":true,"result":)" : R"(,"ok":false,"error":)";
    return out;
}

std::string answer(std::uint64_t id, bool ok, std::string_view json) {
    // An empty text would leave the key without a value and make the frame unreadable.
    if (json.empty()) {
        json = "null";
    }
    std::string out = answer_head(id, ok);
    // Makes room for the value and the brace at once, so the string does not grow again on the
    // way.
    out.reserve(out.size() + json.size() + 1);
    out += json;
    out += '}';
    return out;
}

// Unlike answer, it puts nothing in place of an empty text, so the caller must pass a JSON value.
std::string unanswerable(std::string_view json) {
    std::string out = R"({"id":null,"ok":false,"error":)";
    out += json;
    out += '}';
    return out;
}

std::string event(std::string_view name, std::string_view payload_json) {
    if (payload_json.empty()) {
        payload_json = "null";
    }
    // The name is plain text and quoted here; the payload is already JSON and goes in as it is.
    std::string out = "{\"event\":" + json_string(name) + ",\"payload\":";
    out += payload_json;
    out += '}';
    return out;
}

} // namespace corvane::shell::frame
