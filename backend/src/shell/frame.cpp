#include "shell/frame.hpp"

#include <charconv>
#include <vector>

namespace corvane::shell::frame {

namespace {

constexpr int max_depth = 256;
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;

// A strict JSON scanner that checks a value's grammar and reports its extent, decoding only
// the strings the bridge reads itself (keys, names).
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    void skip_ws() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                          m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek() const { return at_end() ? '\0' : m_text[m_pos]; }
    bool eat(char c) {
        if (peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }
    [[nodiscard]] std::size_t pos() const { return m_pos; }
    [[nodiscard]] std::string_view slice(std::size_t from) const {
        return m_text.substr(from, m_pos - from);
    }

    bool value(int depth = 0) {
        if (depth > max_depth) {
            return false;
        }
        skip_ws();
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    /// Reads a string; decodes it into `out` when given.
    bool string(std::string* out) {
        if (!eat('"')) {
            return false;
        }
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                if (out) {
                    *out += static_cast<char>(c);
                }
                continue;
            }
            if (at_end()) {
                return false;
            }
            const char e = m_text[m_pos++];
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) {
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                    m_pos += 2;
                    std::uint32_t low = 0;
                    if (!hex4(low)) {
                        return false;
                    }
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        append_utf8(out, 0xFFFD);
                        cp = low;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) {
                    cp = 0xFFFD; // a lone surrogate
                }
                append_utf8(out, cp);
                continue;
            }
            default:
                return false;
            }
            if (out) {
                *out += plain;
            }
        }
        return false;
    }

private:
    bool object(int depth) {
        eat('{');
        skip_ws();
        if (eat('}')) {
            return true;
        }
        while (true) {
            skip_ws();
            if (!string(nullptr)) {
                return false;
            }
            skip_ws();
            if (!eat(':') || !value(depth + 1)) {
                return false;
            }
            skip_ws();
            if (eat('}')) {
                return true;
            }
            if (!eat(',')) {
                return false;
            }
        }
    }

    bool array(int depth) {
        eat('[');
        skip_ws();
        if (eat(']')) {
            return true;
        }
        while (true) {
            if (!value(depth + 1)) {
                return false;
            }
            skip_ws();
            if (eat(']')) {
                return true;
            }
            if (!eat(',')) {
                return false;
            }
        }
    }

    bool literal(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word) {
            return false;
        }
        m_pos += word.size();
        return true;
    }

    bool digits() {
        const std::size_t start = m_pos;
        while (peek() >= '0' && peek() <= '9') {
            ++m_pos;
        }
        return m_pos > start;
    }

    bool number() {
        eat('-');
        if (eat('0')) {
            if (peek() >= '0' && peek() <= '9') {
                return false;
            }
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) {
            return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (!eat('+')) {
                eat('-');
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (m_pos + 4 > m_text.size()) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void append_utf8(std::string* out, std::uint32_t cp) {
        if (!out) {
            return;
        }
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

struct Member {
    std::string key;
    std::string_view raw; // the value's JSON text
};

std::optional<std::vector<Member>> read_object(std::string_view text) {
    Scanner s(text);
    s.skip_ws();
    if (!s.eat('{')) {
        return std::nullopt;
    }
    std::vector<Member> members;
    s.skip_ws();
    if (!s.eat('}')) {
        while (true) {
            s.skip_ws();
            Member m;
            if (!s.string(&m.key)) {
                return std::nullopt;
            }
            s.skip_ws();
            if (!s.eat(':')) {
                return std::nullopt;
            }
            s.skip_ws();
            const std::size_t start = s.pos();
            if (!s.value(1)) {
                return std::nullopt;
            }
            m.raw = s.slice(start);
            for (const Member& seen : members) {
                if (seen.key == m.key) {
                    return std::nullopt;
                }
            }
            members.push_back(std::move(m));
            s.skip_ws();
            if (s.eat('}')) {
                break;
            }
            if (!s.eat(',')) {
                return std::nullopt;
            }
        }
    }
    s.skip_ws();
    if (!s.at_end()) {
        return std::nullopt;
    }
    return members;
}

const Member* member(const std::vector<Member>& members, std::string_view key) {
    for (const Member& m : members) {
        if (m.key == key) {
            return &m;
        }
    }
    return nullptr;
}

std::optional<std::uint64_t> read_id(std::string_view raw) {
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), id);
    if (ec != std::errc() || end != raw.data() + raw.size() || id > max_safe_integer ||
        (raw.size() > 1 && raw.front() == '0')) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> read_string(std::string_view raw) {
    std::string out;
    Scanner s(raw);
    if (!s.string(&out) || !s.at_end()) {
        return std::nullopt;
    }
    return out;
}

} // namespace

bool is_json(std::string_view text) {
    Scanner s(text);
    if (!s.value()) {
        return false;
    }
    s.skip_ws();
    return s.at_end();
}

Incoming parse(std::string_view text) {
    const auto members = read_object(text);
    if (!members) {
        return Invalid{std::nullopt, "message is not a JSON object"};
    }
    std::optional<std::uint64_t> id;
    if (const Member* m = member(*members, "id")) {
        id = read_id(m->raw);
        if (!id) {
            return Invalid{std::nullopt, "message id is not a non-negative integer"};
        }
    }

    if (const Member* m = member(*members, "emit")) {
        auto name = read_string(m->raw);
        if (!name) {
            return Invalid{id, "emit needs an event name"};
        }
        const Member* payload = member(*members, "payload");
        return Emit{*name, payload ? std::string(payload->raw) : "null"};
    }
    if (!id) {
        return Invalid{std::nullopt, "message has no id"};
    }
    if (const Member* m = member(*members, "cmd")) {
        auto cmd = read_string(m->raw);
        if (!cmd) {
            return Invalid{id, "cmd must be a string"};
        }
        const Member* args = member(*members, "args");
        return Call{*id, *cmd, args ? std::string(args->raw) : "{}"};
    }
    if (const Member* m = member(*members, "window")) {
        auto op = read_string(m->raw);
        if (!op) {
            return Invalid{id, "window operation must be a string"};
        }
        return WindowOp{*id, *op};
    }
    return Invalid{id, "message is neither a command nor a window operation"};
}

std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string answer(std::uint64_t id, bool ok, std::string_view json) {
    if (json.empty()) {
        json = "null";
    }
    std::string out = "{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":");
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
