/*
 * Ties plain data types to constexpr descriptions that pair JSON keys with member pointers, or
 * JSON texts with enumerators. Each description function takes an unnamed tag whose type alone
 * lets overload resolution pick the right one. Doc is built from Fav, Prefs and View, while the
 * four alternatives of Rule are described in place inside json_tagged. Structs and descriptions
 * are kept in step by hand: sort_by is linked to "sortBy" only by its field entry.
 */
#pragma once

// Records shaped like the state file's and the command arguments', described the way the
// feature modules describe theirs; shared by the JSON tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"

namespace corvane::codec_fixture {

using json::alternative;
using json::enumeration;
using json::field;
using json::record;
using json::required;
using json::tag;
using json::tagged;

// A default Prefs is not blank: it equals only a value with "name", false and the three columns in
// this same order, since the vector comparison is order-sensitive.
struct Prefs {
    std::string sort_by = "name";
    bool show_hidden = false;
    std::vector<std::string> columns{"size", "mtime", "type"};
    friend bool operator==(const Prefs&, const Prefs&) = default;
};
inline constexpr auto json_record(tag<Prefs>) {
    return record<Prefs>("ViewPrefs", field("sortBy", &Prefs::sort_by),
                         field("showHidden", &Prefs::show_hidden),
                         field("columns", &Prefs::columns));
}

struct Fav {
    std::string path;
    std::string name;
    std::int64_t added_at = 0;
    friend bool operator==(const Fav&, const Fav&) = default;
};
inline constexpr auto json_record(tag<Fav>) {
    return record<Fav>("FavItem", field("path", &Fav::path), field("name", &Fav::name),
                       field("addedAt", &Fav::added_at));
}

struct View {
    // Unset and empty stay distinct: a View holding std::nullopt here does not compare equal to
    // one holding "".
    std::optional<std::string> view_mode;
    std::optional<std::string> sort_by;
    friend bool operator==(const View&, const View&) = default;
};
inline constexpr auto json_record(tag<View>) {
    return record<View>("FolderView", field("viewMode", &View::view_mode),
                        field("sortBy", &View::sort_by));
}

struct Doc {
    std::vector<Fav> favorites;
    Prefs prefs;
    // Being sorted maps, both members iterate by key, so insertion order is lost; the favorites
    // vector keeps its order and may hold duplicates.
    std::map<std::string, std::string> shortcuts;
    std::map<std::string, View> folder_views;
    // Defaulted equality compares member by member, so it needs the operators of Fav, Prefs and
    // View; dropping one of those would delete this one.
    friend bool operator==(const Doc&, const Doc&) = default;
};
inline constexpr auto json_record(tag<Doc>) {
    return record<Doc>("AppState", field("favorites", &Doc::favorites), field("prefs", &Doc::prefs),
                       field("shortcuts", &Doc::shortcuts),
                       field("folderViews", &Doc::folder_views));
}

// Has no equality operator, so a test has to compare the members one at a time.
struct Transfer {
    std::string src;
    std::string dest_dir;
    std::string action;
    bool overwrite = false;
};
inline constexpr auto json_record(tag<Transfer>) {
    return record<Transfer>(
        "FsTransferArgs", required("src", &Transfer::src), required("destDir", &Transfer::dest_dir),
        required("action", &Transfer::action), field("overwrite", &Transfer::overwrite));
}

struct ColorIn {
    std::string id;
    std::string kind;
    std::string value;
    std::string color;
};
inline constexpr auto json_record(tag<ColorIn>) {
    // The last_wins() call is chained after the closing parenthesis of record(...), so it applies
    // to the description as a whole and not to the "color" entry.
    return record<ColorIn>("ColorRuleIn", required("id", &ColorIn::id),
                           required("kind", &ColorIn::kind), required("value", &ColorIn::value),
                           required("color", &ColorIn::color))
        .last_wins();
}

enum class RulePosition { prefix, suffix };
inline constexpr auto json_enum(tag<RulePosition>) {
    // A new enumerator needs its own pair here, as the language does not check this list against
    // the enum.
    return enumeration<RulePosition>(
        "RulePosition", {{"prefix", RulePosition::prefix}, {"suffix", RulePosition::suffix}});
}
enum class CaseMode { lower, upper, capitalize };
inline constexpr auto json_enum(tag<CaseMode>) {
    return enumeration<CaseMode>("CaseMode", {{"lower", CaseMode::lower},
                                              {"upper", CaseMode::upper},
                                              {"capitalize", CaseMode::capitalize}});
}
enum class Scope { stem, ext, all };
inline constexpr auto json_enum(tag<Scope>) {
    return enumeration<Scope>("RuleScope",
                              {{"stem", Scope::stem}, {"ext", Scope::ext}, {"all", Scope::all}});
}
enum class Only { only };
inline constexpr auto json_enum(tag<Only>) {
    // The outer braces are the list and the inner ones its single pair, so this is an enumeration
    // with just one text.
    return enumeration<Only>("Only", {{"only", Only::only}});
}

struct Replace {
    std::string find;
    std::string replacement;
    bool regex = false;
    bool case_sensitive = false;
    Scope scope = Scope::stem;
};
struct Insert {
    RulePosition position = RulePosition::prefix;
    std::string text;
};
// The counters are unsigned, so no negative value can be held; start and step reach 2^64 - 1,
// while pad stops at 4294967295.
struct Number {
    RulePosition position = RulePosition::prefix;
    std::uint64_t start = 1;
    std::uint64_t step = 1;
    std::uint32_t pad = 0;
    std::string sep;
};
struct Case {
    CaseMode mode = CaseMode::lower;
    Scope scope = Scope::stem;
};
using Rule = std::variant<Replace, Insert, Number, Case>;

// Rule is only an alias of a std::variant, yet argument-dependent lookup on the tag still reaches
// this namespace through the variant's alternatives.
inline constexpr auto json_tagged(tag<Rule>) {
    // The alternatives are listed in the variant's own order, each with its text for "kind":
    // "number" goes with Number, for example. A default-constructed Rule holds the first, a
    // Replace with scope stem.
    return tagged<Rule>(
        "RenameRule", "kind",
        alternative("replace",
                    record<Replace>("RenameRule::Replace", required("find", &Replace::find),
                                    required("replacement", &Replace::replacement),
                                    field("regex", &Replace::regex),
                                    field("caseSensitive", &Replace::case_sensitive),
                                    field("scope", &Replace::scope))),
        alternative("insert",
                    record<Insert>("RenameRule::Insert", field("position", &Insert::position),
                                   field("text", &Insert::text))),
        alternative("number",
                    record<Number>("RenameRule::Number", field("position", &Number::position),
                                   field("start", &Number::start), field("step", &Number::step),
                                   field("pad", &Number::pad), field("sep", &Number::sep))),
        alternative("case", record<Case>("RenameRule::Case", required("mode", &Case::mode),
                                         field("scope", &Case::scope))));
}

} // namespace corvane::codec_fixture
