/*
 * Turns what a WebDAV server answers into values the back end can use: HTTP dates into
 * milliseconds since the epoch, multistatus XML into DavItem records, and those records into a
 * folder's entries. For a listing, folder_items judges the status, replaces bytes that are not
 * UTF-8, parses the text and refuses an answer that describes a file; answers_for_folder and
 * entries_of take such items and resolve their hrefs through member_path. The two XML readers pull
 * one node at a time and keep a small state between nodes, namely which element's text comes next
 * and which response it belongs to. Hrefs stay percent-encoded in the items until a path or a name
 * is needed, because an escaped "/" must not be mistaken for a separator.
 */
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/unicode.hpp"
#include "remote/webdav_internal.hpp"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <array>
#include <climits>

namespace corvane::webdav {

namespace {

// ---- HTTP-date ----

constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Matched as text and then dropped: nothing ties the weekday to the date, so "Mon, 06 Nov 1994
// 08:49:37 GMT" reads as the same instant as the form with "Sun".
constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
// Kept apart from the short names because "Sun" also matches the start of "Sunday": the short form
// then stops at the missing ", " and the next form is tried.
constexpr std::array<std::string_view, 7> long_day_names = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A strict left-to-right reader over the fixed layouts of the three date forms.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : m_text(text) {}

    // Moves on only when the word matches, so a caller may try one literal and, on false, read
    // something else from the same place, as asctime_date does for its day.
    bool literal(std::string_view word) {
        if (!m_text.substr(m_pos).starts_with(word)) {
            return false;
        }
        m_pos += word.size();
        return true;
    }
    // The index counts from 0, which is what to_epoch_ms wants of a month: "Nov" gives 10. The
    // first match wins, so no word may be the start of a later one.
    template <std::size_t N>
    std::optional<int> one_of(const std::array<std::string_view, N>& words) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(words[i])) {
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    // Exactly `count` digits, neither fewer nor a sign. A failure half way leaves the digits
    // before it consumed; the callers give up then. With at most four digits asked for, the int
    // cannot overflow.
    std::optional<int> digits(std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }
    // hh:mm:ss
    bool time(int& h, int& m, int& s) {
        auto hh = digits(2);
        if (!hh || !literal(":")) {
            return false;
        }
        auto mm = digits(2);
        if (!mm || !literal(":")) {
            return false;
        }
        auto ss = digits(2);
        if (!ss) {
            return false;
        }
        // Stored once the three fields are read, so a failure leaves the caller's values alone.
        // Ranges are left to to_epoch_ms: "24:00:00" passes here and fails there.
        h = *hh;
        m = *mm;
        s = *ss;
        return true;
    }
    [[nodiscard]] bool at_end() const { return m_pos == m_text.size(); }

private:
    std::string_view m_text;
    // Stays within 0 and the text's size, which keeps the substr in literal from throwing.
    std::size_t m_pos = 0;
};

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `month0` must be 0 to 11, as it indexes the table unchecked. For 6 Nov 1994 08:49:37 the days
// are 9075, the seconds 9075 * 86400 + 31777 = 784111777, and the result is 784111777000.
std::optional<std::int64_t> to_epoch_ms(int year, int month0, int day, int h, int m, int s) {
    static constexpr std::array<int, 12> days_in = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int last = days_in[month0] + (month0 == 1 && leap_year(year) ? 1 : 0);
    // A second of 60 is let through for leap seconds; 23:59:60 then gives the same value as the
    // midnight after it.
    if (day < 1 || day > last || h > 23 || m > 59 || s > 60) {
        return std::nullopt;
    }
    const auto days = time::days_from_civil(year, static_cast<std::uint32_t>(month0 + 1),
                                            static_cast<std::uint32_t>(day));
    if (!days) {
        return std::nullopt;
    }
    const std::int64_t seconds = *days * 86400 + h * 3600 + m * 60 + s;
    // One second before 1970 would be -1: times before the epoch count as no date.
    if (seconds < 0) {
        return std::nullopt;
    }
    return seconds * 1000;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> imf_fixdate(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(day_names) || !in.literal(", ")) {
        return std::nullopt;
    }
    auto day = in.digits(2);
    if (!day || !in.literal(" ")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal(" ")) {
        return std::nullopt;
    }
    auto year = in.digits(4);
    // The zone has to be the letters GMT and the text has to end there; "UTC" or anything after
    // the zone makes the whole date unreadable.
    if (!year || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" GMT") || !in.at_end()) {
        return std::nullopt;
    }
    return to_epoch_ms(*year, *month, *day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year before 70 is in the 2000s.
std::optional<std::int64_t> rfc850_date(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(long_day_names) || !in.literal(", ")) {
        return std::nullopt;
    }
    auto day = in.digits(2);
    if (!day || !in.literal("-")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal("-")) {
        return std::nullopt;
    }
    auto yy = in.digits(2);
    if (!yy || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" GMT") || !in.at_end()) {
        return std::nullopt;
    }
    // 94 gives 1994, 70 gives 1970 and 69 gives 2069, so the year of this form is never before the
    // epoch.
    return to_epoch_ms(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime_date(std::string_view text) {
    DateScanner in(text);
    int h = 0, m = 0, s = 0;
    if (!in.one_of(day_names) || !in.literal(" ")) {
        return std::nullopt;
    }
    auto month = in.one_of(month_names);
    if (!month || !in.literal(" ")) {
        return std::nullopt;
    }
    // The day fills two columns: in "Nov  6" the second space is taken and one digit follows, in
    // "Nov 16" the literal fails without moving and two digits are read.
    std::optional<int> day = in.literal(" ") ? in.digits(1) : in.digits(2);
    if (!day || !in.literal(" ") || !in.time(h, m, s) || !in.literal(" ")) {
        return std::nullopt;
    }
    auto year = in.digits(4);
    if (!year || !in.at_end()) {
        return std::nullopt;
    }
    return to_epoch_ms(*year, *month, *day, h, m, s);
}

// ---- XML ----

std::string_view trim_xml_space(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = s.find_first_not_of(space);
    // Text of nothing but white space; going on with npos would make substr throw.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The first error the reader reports.
struct XmlErrors {
    // read_failure uses the code to tell an undeclared entity from other damage.
    int code = 0;
    std::string message;
};

// libxml2 calls this while the reader advances. A message already stored doubles as the mark that
// the first error was seen, so later ones do not overwrite it.
void on_xml_error(void* user, xmlErrorPtr error) {
    auto* errors = static_cast<XmlErrors*>(user);
    if (error == nullptr || !errors->message.empty()) {
        return;
    }
    errors->code = error->code;
    // libxml2 ends its messages with a line break, which would split the log line and the error
    // text.
    errors->message = std::string(trim_xml_space(error->message != nullptr ? error->message : ""));
    if (errors->message.empty()) {
        errors->message = "error " + std::to_string(error->code);
    }
}

struct ReaderDeleter {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

// A null pointer stands for a missing value and becomes empty text. The view points into the
// reader's memory: use it or copy it before the next read.
std::string_view view(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

// Where the next text node goes; None drops it.
enum class Target { None, Href, Size, Mtime };

// Logs and words the failure in one step, so a failure that does not pass through here leaves no
// warning in the log.
std::string malformed(std::string_view err) {
    log::warn(log_target, "webdav multistatus parse failed", {log::text("e", err)});
    return "malformed multistatus: " + std::string(err);
}

using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// No network, no DTD loading, no entity substitution: entities other than the five predefined
// ones and character references stay unexpanded. Null when the reader cannot start.
Reader open_reader(std::string_view text, XmlErrors& errors) {
    // The length is cast to int, so callers refuse texts longer than INT_MAX before they come
    // here.
    Reader reader(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET));
    if (reader) {
        // The reader keeps the address of `errors`. Both callers declare it before the reader, so
        // it is destroyed after it.
        xmlTextReaderSetStructuredErrorHandler(reader.get(), on_xml_error, &errors);
    }
    return reader;
}

// The reader's failure once xmlTextReaderRead stopped with an error.
std::string read_failure(const XmlErrors& errors) {
    if (errors.code == XML_ERR_UNDECLARED_ENTITY) {
        return "xml text: " + errors.message;
    }
    return malformed(errors.message.empty() ? "unreadable document" : errors.message);
}

// Whether a status line ("HTTP/1.1 204 No Content") holds a 2xx code.
bool status_succeeds(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    // Four characters are enough to see the code and what ends it: "204 No Content" leaves "204 "
    // and succeeds, while "2040" fails on its fourth character.
    const std::string_view code = trim_xml_space(line.substr(space + 1)).substr(0, 4);
    return code.size() >= 3 && code[0] == '2' && code[1] >= '0' && code[1] <= '9' &&
           code[2] >= '0' && code[2] <= '9' && (code.size() == 3 || code[3] == ' ');
}

} // namespace

// The forms part at the weekday ("Sun,", "Sunday,", "Sun "), so at most one can match. The tests
// are for a value being there, so the epoch itself comes back as 0 and not as no date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
    if (auto ms = imf_fixdate(text)) {
        return ms;
    }
    if (auto ms = rfc850_date(text)) {
        return ms;
    }
    return asctime_date(text);
}

// One pass over the document: a response's start adds an item, and the text that follows fills the
// last one. Elements are matched by local name, so "D:href", "x:href" and a plain "href" read
// alike. A repeated property overwrites the value before it.
Result<std::vector<DavItem>, std::string> parse_multistatus(std::string_view text,
                                                            std::size_t max_items) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail(malformed("document too large"));
    }
    XmlErrors errors;
    const auto reader = open_reader(text, errors);
    if (!reader) {
        return fail(malformed("could not start the XML reader"));
    }

    std::vector<DavItem> items;
    // An empty 2xx answer lists nothing; the reader would call it malformed.
    if (trim_xml_space(text).empty()) {
        return items;
    }
    Target target = Target::None;
    int step = 0;
    while ((step = xmlTextReaderRead(reader.get())) == 1) {
        xmlTextReaderPtr r = reader.get();
        switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
            const std::string_view name = view(xmlTextReaderConstLocalName(r));
            // `<href/>` sends no end event, so taking it as a target would leave the target set
            // for text that belongs elsewhere. An empty collection element is the usual folder
            // mark and counts here.
            if (xmlTextReaderIsEmptyElement(r) == 1) {
                if (name == "collection" && !items.empty()) {
                    items.back().is_dir = true;
                }
                break;
            }
            if (name == "response") {
                // Checked before the item is added: `max_items` responses pass and the next one
                // fails, with a text folder_items recognises.
                if (items.size() >= max_items) {
                    return fail(std::string(too_many_items));
                }
                items.emplace_back();
            } else if (name == "href") {
                target = Target::Href;
            } else if (name == "getcontentlength") {
                target = Target::Size;
            } else if (name == "getlastmodified") {
                target = Target::Mtime;
            } else if (name == "collection") {
                if (!items.empty()) {
                    items.back().is_dir = true;
                }
            } else {
                // An unknown element inside a property must not lend its text to that property.
                target = Target::None;
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            target = Target::None;
            break;
        case XML_READER_TYPE_TEXT: {
            const std::string_view value = trim_xml_space(view(xmlTextReaderConstValue(r)));
            if (items.empty() || target == Target::None || value.empty()) {
                break;
            }
            DavItem& item = items.back();
            if (target == Target::Href) {
                item.href = std::string(value);
            } else if (target == Target::Size) {
                // An unreadable size and a real size of 0 both give 0; `sized` keeps them apart.
                const auto size = platform::http::parse_content_length(value);
                item.size = size.value_or(0);
                item.sized = size.has_value();
            } else {
                item.mtime_ms = parse_http_date(value).value_or(0);
            }
            break;
        }
        case XML_READER_TYPE_ENTITY_REFERENCE:
            // An entity the document declares itself: never expanded, so its text is unknown.
            if (!items.empty() && target != Target::None) {
                // Leaving the entity out would turn the href into another path, so the whole
                // document fails. One that stands outside the wanted elements is skipped.
                return fail("xml text: entity '" + std::string(view(xmlTextReaderConstName(r))) +
                            "' is not expanded");
            }
            break;
        default:
            // CDATA, comments, processing instructions, white space, the document type.
            break;
        }
    }
    // The loop ends with 0 at the end of the document and with a negative value on an error. The
    // items read so far are then dropped, so that a cut answer does not pass for a short folder.
    if (step != 0) {
        return fail(read_failure(errors));
    }
    return items;
}

// Keeps the last href of the current response and returns at the first status that is not 2xx;
// what stands after that one is not parsed.
Result<std::optional<std::string>, std::string> first_failed_member(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail(malformed("document too large"));
    }
    if (trim_xml_space(text).empty()) {
        return std::optional<std::string>();
    }
    XmlErrors errors;
    const auto reader = open_reader(text, errors);
    if (!reader) {
        return fail(malformed("could not start the XML reader"));
    }
    std::string href;
    Target target = Target::None;
    bool in_status = false;
    int step = 0;
    while ((step = xmlTextReaderRead(reader.get())) == 1) {
        xmlTextReaderPtr r = reader.get();
        switch (xmlTextReaderNodeType(r)) {
        case XML_READER_TYPE_ELEMENT: {
            const std::string_view name = view(xmlTextReaderConstLocalName(r));
            if (name == "response") {
                // Otherwise a response without an href would be reported under the name of the one
                // before it.
                href.clear();
            }
            target = name == "href" ? Target::Href : Target::None;
            in_status = name == "status";
            if (in_status && xmlTextReaderIsEmptyElement(r) == 1) {
                return std::optional<std::string>(std::string(unicode::echo(href)) +
                                                  " (no status)");
            }
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            target = Target::None;
            in_status = false;
            break;
        case XML_READER_TYPE_TEXT: {
            const std::string_view value = trim_xml_space(view(xmlTextReaderConstValue(r)));
            if (target == Target::Href) {
                href = std::string(value);
            } else if (in_status && !status_succeeds(value)) {
                return std::optional<std::string>(std::string(unicode::echo(href)) + " " +
                                                  std::string(unicode::echo(value)));
            }
            break;
        }
        default:
            break;
        }
    }
    if (step != 0) {
        return fail(read_failure(errors));
    }
    return std::optional<std::string>();
}

std::optional<std::string> origin_of(std::string_view url) {
    return platform::http::url_origin(url);
}

// Three kinds of href: a full URL must have the same origin and loses it, a rooted path is used as
// it is, and a relative one is put below the base, "a.txt" under "/box" giving "/box/a.txt". A URL
// whose origin cannot be read differs from `origin` too and is skipped.
std::optional<std::string> member_path(const DavItem& item, std::string_view origin,
                                       std::string_view base) {
    if (item.href.find("://") != std::string::npos) {
        if (origin_of(item.href) != origin) {
            return std::nullopt;
        }
        return href_path(item);
    }
    std::string decoded = unicode::percent_decode_bytes(item.href);
    // Joined to the base, an empty href would name the folder itself and make a foreign answer
    // look right.
    if (decoded.empty()) {
        return std::nullopt;
    }
    if (decoded.starts_with('/')) {
        return decoded;
    }
    // A relative reference names an entry of the folder asked for.
    return std::string(base) + "/" + decoded;
}

Result<void, RemoteError> answers_for_folder(const std::vector<DavItem>& items,
                                             std::string_view origin, std::string_view path) {
    // Without entries nothing can be shown under the wrong folder.
    if (items.empty()) {
        return {};
    }
    const std::string base = norm_path(path);
    for (const DavItem& item : items) {
        const auto kept = member_path(item, origin, base);
        if (!kept) {
            continue;
        }
        const std::string at = norm_path(*kept);
        // Cuts "/box/a" to "/box". For the root the base is empty, and "/a" is cut to the empty
        // text as well.
        if (at == base || at.substr(0, at.rfind('/')) == base) {
            return {};
        }
    }
    return fail(io_error("PROPFIND " + std::string(path) + ": the server answered for " +
                         std::string(unicode::echo(unicode::decode_lossy(items.front().href))) +
                         ", not for this folder"));
}

std::string href_path(const DavItem& item) {
    std::string decoded = unicode::percent_decode_bytes(item.href);
    if (const auto scheme_end = decoded.find("://"); scheme_end != std::string::npos) {
        // Starts after "://", whose own slashes would otherwise be found first.
        const auto slash = decoded.find('/', scheme_end + 3);
        return slash == std::string::npos ? std::string("/") : decoded.substr(slash);
    }
    return decoded;
}

// Splits first and decodes last, so "/a%2Fb.txt" gives the one name "a/b.txt", which
// for_each_child refuses. Decoded first, it would give "b.txt", the name of another entry.
std::string href_name(const DavItem& item) {
    std::string_view path = item.href;
    if (const auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
        const auto slash = path.find('/', scheme_end + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    path = strip_trailing_slashes(path);
    return unicode::percent_decode_bytes(path.substr(path.rfind('/') + 1));
}

// The length test keeps a bare "/" from counting as a folder by its slash alone.
bool is_collection(const DavItem& item, std::string_view at) {
    return item.is_dir || (at.size() > 1 && at.ends_with('/'));
}

Result<std::vector<DavItem>, RemoteError> folder_items(const std::string& path, Response response,
                                                       const remote::ListingLimits& limits) {
    if (auto ok = check_folder_status(path, response.status); !ok) {
        return fail(std::move(ok.error()));
    }
    std::string text = std::move(response.body);
    if (!unicode::is_valid_utf8(text)) {
        // Each bad byte grows to the three of U+FFFD: the text is measured before it is made.
        std::uint64_t size = 0;
        // decode_next moves `i` itself. "a" and one bad byte count 1 + 3 = 4 where the body had 2,
        // so a body within the limit can still be refused here.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t at = i;
            // U+FFFD takes three bytes, whether it stands for bad bytes or was sent.
            size += unicode::decode_next(text, i) == unicode::replacement_character ? 3 : i - at;
        }
        if (size > limits.bytes) {
            return fail(remote::listing_too_large(path, limits));
        }
        text = unicode::decode_lossy(text);
    }
    // The folder itself is one of the items.
    auto items = parse_multistatus(text, limits.entries + 1);
    if (!items && items.error() == too_many_items) {
        return fail(remote::listing_too_long(path, limits));
    }
    if (!items) {
        return fail(io_error(std::move(items.error())));
    }
    if (names_a_file(*items, path)) {
        return fail(RemoteError(Code::NotFound, "PROPFIND " + path + ": not a folder"));
    }
    return std::move(*items);
}

// True when the items name nothing but the path itself and at least one of them is not marked a
// folder. An empty list gives false.
bool names_a_file(const std::vector<DavItem>& items, std::string_view path) {
    const std::string base = norm_path(path);
    // The root is a folder whatever a server says of it.
    if (base.empty()) {
        return false;
    }
    bool file = false;
    for (const DavItem& item : items) {
        const std::string at = href_path(item);
        if (norm_path(at) != base) {
            // Something listed below it: a folder whose server left out the mark.
            return false;
        }
        file = file || !is_collection(item, at);
    }
    return file;
}

RemoteResult<std::vector<RemoteEntry>> entries_of(const std::vector<DavItem>& items,
                                                  std::string_view conn_name,
                                                  std::string_view origin, std::string_view path,
                                                  const remote::ListingLimits& limits) {
    const std::string_view parent = strip_trailing_slashes(path);
    std::vector<RemoteEntry> entries;
    std::uint64_t shown = 0;
    for_each_child(items, origin, path,
                   [&](std::string_view name, const DavItem& item, bool is_dir) {
                       // for_each_child cannot be stopped, so past the bound the remaining items
                       // are passed over without building anything, and the failure is made after
                       // the walk.
                       if (shown > limits.shown_bytes) {
                           return;
                       }
                       RemoteEntry entry;
                       // The shown name has its bad bytes replaced; the URI is made from the
                       // server's own bytes, appended to a parent without its closing "/", so that
                       // the root gives "/docs" and not "//docs".
                       entry.name = unicode::decode_lossy(name);
                       std::string child(parent);
                       child += '/';
                       child += name;
                       entry.uri = remote::make_uri("webdav", conn_name, child);
                       entry.size = item.size;
                       entry.mtime_ms = item.mtime_ms;
                       entry.is_dir = is_dir;
                       entry.hidden = name.starts_with('.');
                       shown += entry.name.size() + entry.uri.size();
                       entries.push_back(std::move(entry));
                   });
    if (shown > limits.shown_bytes) {
        return fail(remote::listing_names_too_large(path, limits));
    }
    return entries;
}

} // namespace corvane::webdav
