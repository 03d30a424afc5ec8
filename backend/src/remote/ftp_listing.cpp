#include "remote/ftp_listing.hpp"

#include "core/path_part.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvane::ftp {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t n = 0;
    if (!all_digits(s)) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return n;
}

/// Splits off blank-separated words one at a time, keeping the rest of the line intact so a
/// name with inner blanks survives.
class Words {
public:
    explicit Words(std::string_view line) : m_rest(line) {}

    std::optional<std::string_view> next() {
        skip_blanks();
        if (m_rest.empty()) {
            return std::nullopt;
        }
        std::size_t end = 0;
        while (end < m_rest.size() && !is_blank(m_rest[end])) {
            ++end;
        }
        std::string_view word = m_rest.substr(0, end);
        m_rest.remove_prefix(end);
        return word;
    }

    /// What follows the words taken so far, without the blanks before it.
    std::string_view rest() {
        skip_blanks();
        return m_rest;
    }

    /// What follows the one blank after the words taken so far: where a field ends at a known
    /// column, any further blank belongs to what comes next.
    std::string_view after_separator() {
        if (!m_rest.empty() && is_blank(m_rest.front())) {
            m_rest.remove_prefix(1);
        }
        return m_rest;
    }

private:
    void skip_blanks() {
        while (!m_rest.empty() && is_blank(m_rest.front())) {
            m_rest.remove_prefix(1);
        }
    }
    std::string_view m_rest;
};

bool is_month(std::string_view s) {
    static constexpr std::array<std::string_view, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) {
        return false;
    }
    std::string lower(s);
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return std::find(months.begin(), months.end(), lower) != months.end();
}

bool is_clock(std::string_view s) {
    // "9:05" or "12:00"
    const auto colon = s.find(':');
    return colon != std::string_view::npos && colon >= 1 && colon <= 2 &&
           all_digits(s.substr(0, colon)) && s.size() - colon - 1 == 2 &&
           all_digits(s.substr(colon + 1));
}

bool is_permissions(std::string_view s) {
    // A type letter, nine permission letters, then at most one ACL or attribute marker.
    if (s.size() != 10 && s.size() != 11) {
        return false;
    }
    if (s[0] != 'd' && s[0] != 'l' && s[0] != '-') {
        return false;
    }
    constexpr std::string_view letters = "rwxsStTlL-";
    for (std::size_t i = 1; i < 10; ++i) {
        if (letters.find(s[i]) == std::string_view::npos) {
            return false;
        }
    }
    return s.size() == 10 || s[10] == '+' || s[10] == '@' || s[10] == '.';
}

std::optional<ListedLine> parse_unix(std::string_view line) {
    Words words(line);
    auto perms = words.next();
    if (!perms || !is_permissions(*perms)) {
        return std::nullopt;
    }
    auto links = words.next();
    auto owner = words.next();
    auto group = words.next();
    auto size_word = words.next();
    auto month = words.next();
    auto day = words.next();
    auto time_or_year = words.next();
    if (!time_or_year || !all_digits(*links) || !is_month(*month) || !all_digits(*day) ||
        day->size() > 2) {
        return std::nullopt;
    }
    (void)owner;
    (void)group;
    const bool year = all_digits(*time_or_year) && time_or_year->size() == 4;
    if (!year && !is_clock(*time_or_year)) {
        return std::nullopt;
    }
    auto size = number(*size_word);
    // A name may begin with blanks: only the one blank after the time or year separates it.
    std::string_view name = words.after_separator();
    if (!size || name.empty()) {
        return std::nullopt;
    }
    ListedLine out;
    out.size = *size;
    switch ((*perms)[0]) {
    case 'd':
        out.type = ListedType::Folder;
        break;
    case 'l':
        out.type = ListedType::Link;
        if (auto arrow = name.find(" -> "); arrow != std::string_view::npos) {
            if (name.find(" -> ", arrow + 1) != std::string_view::npos) {
                out.link_text = std::string(name);
            }
            name = name.substr(0, arrow);
        }
        break;
    default:
        out.type = ListedType::File;
    }
    out.name = std::string(name);
    return out;
}

bool is_dos_date(std::string_view s) {
    // MM-DD-YY or MM-DD-YYYY
    if (s.size() != 8 && s.size() != 10) {
        return false;
    }
    return all_digits(s.substr(0, 2)) && s[2] == '-' && all_digits(s.substr(3, 2)) && s[5] == '-' &&
           all_digits(s.substr(6));
}

std::optional<ListedLine> parse_dos(std::string_view line) {
    Words words(line);
    auto date = words.next();
    auto time = words.next();
    if (!time || !is_dos_date(*date)) {
        return std::nullopt;
    }
    // "10:30AM", or "10:30 AM" with the half of the day as its own word.
    std::string_view clock = *time;
    std::string_view half;
    if (clock.size() > 2) {
        half = clock.substr(clock.size() - 2);
        clock.remove_suffix(2);
    }
    if (!is_clock(clock) || (half != "AM" && half != "PM")) {
        if (!is_clock(*time)) {
            return std::nullopt;
        }
        auto apart = words.next();
        if (!apart || (*apart != "AM" && *apart != "PM")) {
            return std::nullopt;
        }
    }
    auto kind = words.next();
    if (!kind) {
        return std::nullopt;
    }
    ListedLine out;
    if (*kind == "<DIR>") {
        // "<DIR>" is padded out to the width of the size column.
        out.type = ListedType::Folder;
    } else if (auto size = number(*kind)) {
        // Sizes are aligned to the right: one blank follows them.
        out.size = *size;
    } else {
        return std::nullopt;
    }
    // Windows names never end in a blank, so trailing blanks are padding.
    std::string_view name =
        trim_end(out.type == ListedType::Folder ? words.rest() : words.after_separator());
    if (name.empty()) {
        return std::nullopt;
    }
    out.name = std::string(name);
    return out;
}

bool is_summary(std::string_view line) {
    Words words(line);
    auto first = words.next();
    auto count = words.next();
    return first && *first == "total" && count && all_digits(*count) && words.rest().empty();
}

} // namespace

std::optional<ListedLine> parse_list_line(std::string_view line) {
    if (auto unix_line = parse_unix(line)) {
        return unix_line;
    }
    return parse_dos(line);
}

std::vector<ListedChild> parse_listing(std::string_view reply) {
    ListingReader reader;
    reader.feed(reply);
    return reader.finish();
}

void ListingReader::feed(std::string_view data) {
    while (!data.empty()) {
        const auto end = data.find('\n');
        if (end == std::string_view::npos) {
            m_partial.append(data);
            return;
        }
        if (m_partial.empty()) {
            take_line(data.substr(0, end));
        } else {
            m_partial.append(data.substr(0, end));
            take_line(m_partial);
            m_partial.clear();
        }
        data.remove_prefix(end + 1);
    }
}

std::vector<ListedChild> ListingReader::finish() {
    if (!m_partial.empty()) {
        take_line(m_partial);
        m_partial.clear();
    }
    return std::move(m_children);
}

void ListingReader::take_line(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // No line begins with its name, but a Unix name may end in blanks: the end is kept.
    line = trim_start(line);
    const std::string_view trimmed = trim_end(line);
    if (trimmed.empty() || is_summary(trimmed)) {
        return;
    }
    auto parsed = parse_list_line(line);
    if (!parsed) {
        // Its last word is no name: "my file.txt" in a form we cannot read would become
        // "file.txt", and an action on that would reach another entry.
        ++m_unparsed;
        return;
    }
    ListedChild child;
    child.name = std::move(parsed->name);
    child.is_dir = parsed->type == ListedType::Folder;
    child.is_link = parsed->type == ListedType::Link;
    child.size = parsed->size;
    child.link_text = std::move(parsed->link_text);
    if (child.name.empty() || child.name == "." || child.name == "..") {
        return;
    }
    m_children.push_back(std::move(child));
}

bool may_name(const ListedChild& child, std::string_view name) {
    const std::string wanted = unicode::to_lower(name);
    if (unicode::to_lower(child.name) == wanted) {
        return true;
    }
    if (child.link_text.empty()) {
        return false;
    }
    const std::string text = unicode::to_lower(child.link_text);
    for (auto arrow = text.find(" -> "); arrow != std::string::npos;
         arrow = text.find(" -> ", arrow + 1)) {
        if (std::string_view(text).substr(0, arrow) == wanted) {
            return true;
        }
    }
    return false;
}

bool is_single_part(std::string_view name) {
    return !path_part::has_separator(name, path_part::Form::Plain);
}

bool may_not_be_folder(std::string_view path, const std::vector<ListedChild>& children) {
    if (children.empty() || path.find_first_of("*?[") != std::string_view::npos) {
        return true;
    }
    if (std::any_of(children.begin(), children.end(),
                    [](const ListedChild& c) { return !is_single_part(c.name); })) {
        return true;
    }
    while (path.size() > 1 && path.ends_with('/')) {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return children.size() == 1 && children.front().name == last;
}

} // namespace corvane::ftp
