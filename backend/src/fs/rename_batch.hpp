#pragma once

// Batch rename: the rules the page sends, their compilation, the plan that says what each
// item becomes and whether the batch may run, and the two-stage apply through temporary names.

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvane::rename_batch {

/// Where an insert or a number goes.
enum class RulePosition { Prefix, Suffix };

/// How a case rule changes letters.
enum class CaseMode { Lower, Upper, Capitalize };

/// What a replace or case rule works on: the stem, the extension, or each of them by itself.
enum class RuleScope { Stem, Ext, All };

/// Replaces every match of `find` (a literal text unless `regex`).
struct ReplaceRule {
    std::string find;
    std::string replacement;
    bool regex = false;
    bool case_sensitive = false;
    RuleScope scope = RuleScope::Stem;
};

/// Puts a text before or after the stem.
struct InsertRule {
    RulePosition position = RulePosition::Prefix;
    std::string text;
};

/// Puts a running number (start + index × step) before or after the stem.
struct NumberRule {
    RulePosition position = RulePosition::Prefix;
    std::uint64_t start = 1;
    std::uint64_t step = 1;
    /// Minimum number of digits; shorter numbers get leading zeros.
    std::uint32_t pad = 0;
    /// Placed between the number and the stem.
    std::string sep;
};

/// Changes the letter case of the stem, the extension or both.
struct CaseRule {
    CaseMode mode = CaseMode::Lower;
    RuleScope scope = RuleScope::Stem;
};

/// One rule as the page sends it; the kinds in their wire order.
using RenameRule = std::variant<ReplaceRule, InsertRule, NumberRule, CaseRule>;

/// One entry to rename.
struct BatchItem {
    /// The entry's path as the page knows it; only echoed back in the plan.
    std::string path;
    /// The entry's current name in the folder; the source of the new name.
    std::string name;
    bool is_dir = false;
};

/// The argument record of "rename_batch_preview".
struct RenameBatchPreviewArgs {
    /// The folder that holds the items, as the page shows it.
    std::string dir;
    /// The entries in the order of the page's selection; the position is the item's index.
    std::vector<BatchItem> items;
    /// Applied in this order.
    std::vector<RenameRule> rules;
};

/// The argument record of "rename_batch_apply": the same fields.
struct RenameBatchApplyArgs {
    std::string dir;
    std::vector<BatchItem> items;
    std::vector<RenameRule> rules;
};

/// A failure of this module; the commands turn it into a CmdError with the same fields.
struct BatchError {
    std::string code;
    std::string message;
    friend bool operator==(const BatchError&, const BatchError&) = default;
};

/// A replace rule ready to run: the expression and the template expanded per match.
struct CompiledReplace {
    std::shared_ptr<const re2::RE2> regex;
    /// "$$" gives "$", "$N", "$name", "${N}" or "${name}" a group's text.
    std::string replacement;
    RuleScope scope = RuleScope::Stem;
};

/// A number rule checked: step is never 0, pad at most 9.
struct CompiledNumber {
    std::string sep;
    std::uint64_t start = 1;
    std::uint64_t step = 1;
    std::uint32_t pad = 0;
    RulePosition position = RulePosition::Prefix;
};

/// A rule ready to apply; insert and case rules need no preparation.
using CompiledRule = std::variant<CompiledReplace, InsertRule, CompiledNumber, CaseRule>;

/// The verdict on one item.
enum class PlanStatus { Ok, Unchanged, Conflict, Invalid };

/// One row of the plan.
struct PlanEntry {
    std::string path;
    std::string from;
    /// The name the rules give, also when it is invalid or in conflict.
    std::string to;
    PlanStatus status = PlanStatus::Unchanged;
};

/// The whole plan: one entry per item, in item order, with the counts of each status.
struct RenamePlan {
    std::vector<PlanEntry> entries;
    std::size_t ok_count = 0;
    std::size_t unchanged_count = 0;
    std::size_t conflict_count = 0;
    std::size_t invalid_count = 0;
    /// Something to rename and nothing in the way.
    bool can_apply = false;
};

/// One item that did not reach its new name.
struct ApplyError {
    std::string from;
    /// The wire code of the failed move.
    std::string code;
    /// Its display text, with the roll-back suffix when the item was left at its temporary name.
    std::string message;
};

/// What an apply did.
struct ApplyReport {
    std::size_t done = 0;
    std::size_t failed = 0;
    /// First-stage failures, then second-stage ones, each in plan order.
    std::vector<ApplyError> errors;
};

// ---- JSON forms ----------------------------------------------------------------------------
// Rules and arguments are read with their defaults; the plan and the report are written with
// their keys in the order below.

inline constexpr auto json_enum(json::tag<RulePosition>) {
    return json::enumeration<RulePosition>(
        "RulePosition", {{"prefix", RulePosition::Prefix}, {"suffix", RulePosition::Suffix}});
}

inline constexpr auto json_enum(json::tag<CaseMode>) {
    return json::enumeration<CaseMode>("CaseMode", {{"lower", CaseMode::Lower},
                                                    {"upper", CaseMode::Upper},
                                                    {"capitalize", CaseMode::Capitalize}});
}

inline constexpr auto json_enum(json::tag<RuleScope>) {
    return json::enumeration<RuleScope>(
        "RuleScope", {{"stem", RuleScope::Stem}, {"ext", RuleScope::Ext}, {"all", RuleScope::All}});
}

inline constexpr auto json_tagged(json::tag<RenameRule>) {
    using namespace json;
    return tagged<RenameRule>(
        "RenameRule", "kind",
        alternative("replace",
                    record<ReplaceRule>("RenameRule::Replace", required("find", &ReplaceRule::find),
                                        required("replacement", &ReplaceRule::replacement),
                                        field("regex", &ReplaceRule::regex),
                                        field("caseSensitive", &ReplaceRule::case_sensitive),
                                        field("scope", &ReplaceRule::scope))),
        alternative("insert", record<InsertRule>("RenameRule::Insert",
                                                 field("position", &InsertRule::position),
                                                 field("text", &InsertRule::text))),
        alternative(
            "number",
            record<NumberRule>("RenameRule::Number", field("position", &NumberRule::position),
                               field("start", &NumberRule::start), field("step", &NumberRule::step),
                               field("pad", &NumberRule::pad), field("sep", &NumberRule::sep))),
        alternative("case", record<CaseRule>("RenameRule::Case", required("mode", &CaseRule::mode),
                                             field("scope", &CaseRule::scope))));
}

inline constexpr auto json_record(json::tag<BatchItem>) {
    return json::record<BatchItem>("BatchItem", json::required("path", &BatchItem::path),
                                   json::required("name", &BatchItem::name),
                                   json::required("isDir", &BatchItem::is_dir));
}

inline constexpr auto json_record(json::tag<RenameBatchPreviewArgs>) {
    using A = RenameBatchPreviewArgs;
    return json::record<A>("RenameBatchPreviewArgs", json::required("dir", &A::dir),
                           json::required("items", &A::items), json::required("rules", &A::rules));
}

inline constexpr auto json_record(json::tag<RenameBatchApplyArgs>) {
    using A = RenameBatchApplyArgs;
    return json::record<A>("RenameBatchApplyArgs", json::required("dir", &A::dir),
                           json::required("items", &A::items), json::required("rules", &A::rules));
}

inline constexpr auto json_enum(json::tag<PlanStatus>) {
    return json::enumeration<PlanStatus>("PlanStatus", {{"ok", PlanStatus::Ok},
                                                        {"unchanged", PlanStatus::Unchanged},
                                                        {"conflict", PlanStatus::Conflict},
                                                        {"invalid", PlanStatus::Invalid}});
}

inline constexpr auto json_record(json::tag<PlanEntry>) {
    return json::record<PlanEntry>(
        "PlanEntry", json::field("path", &PlanEntry::path), json::field("from", &PlanEntry::from),
        json::field("to", &PlanEntry::to), json::field("status", &PlanEntry::status));
}

inline constexpr auto json_record(json::tag<RenamePlan>) {
    using P = RenamePlan;
    return json::record<P>(
        "RenamePlan", json::field("entries", &P::entries), json::field("okCount", &P::ok_count),
        json::field("unchangedCount", &P::unchanged_count),
        json::field("conflictCount", &P::conflict_count),
        json::field("invalidCount", &P::invalid_count), json::field("canApply", &P::can_apply));
}

inline constexpr auto json_record(json::tag<ApplyError>) {
    return json::record<ApplyError>("ApplyError", json::field("from", &ApplyError::from),
                                    json::field("code", &ApplyError::code),
                                    json::field("message", &ApplyError::message));
}

inline constexpr auto json_record(json::tag<ApplyReport>) {
    return json::record<ApplyReport>("ApplyReport", json::field("done", &ApplyReport::done),
                                     json::field("failed", &ApplyReport::failed),
                                     json::field("errors", &ApplyReport::errors));
}

// ---- operations ----------------------------------------------------------------------------

/// One move inside the open folder that never replaces an existing entry.
using MoveFn = std::function<Result<void, OsError>(const platform::Dir& folder,
                                                   const std::string& from, const std::string& to)>;

/// Builds the expressions and checks the parameters of every rule, in order; the first rule
/// that cannot be used ends it with code "badRule".
[[nodiscard]] Result<std::vector<CompiledRule>, BatchError>
compile_rules(std::span<const RenameRule> rules);

/// Stem and extension: the text around the last dot of a file's name, unless that dot is its
/// first or last character. A folder's whole name is its stem.
[[nodiscard]] std::pair<std::string, std::string> split_name(std::string_view name, bool is_dir);

/// stem + "." + extension, or the stem alone when the extension is empty.
[[nodiscard]] std::string compose_name(std::string_view stem, std::string_view ext);

/// Runs the rules over one item's stem and extension; `index` is its position in the batch.
/// Fails with "badRule" when the running number overflows.
[[nodiscard]] Result<std::pair<std::string, std::string>, BatchError>
apply_compiled(std::span<const CompiledRule> rules, std::string stem, std::string ext,
               std::size_t index);

/// Whether a name can be one entry of a folder: 1 to 255 bytes, not "." or "..", no "/" or NUL.
[[nodiscard]] bool check_new_name(std::string_view name);

/// Every entry name of a folder (hidden ones too), undecodable bytes as U+FFFD.
[[nodiscard]] Result<std::vector<std::string>, BatchError> list_names(const std::string& folder);

/// The plan for `items` in a folder that holds `names`. Touches nothing on disk.
[[nodiscard]] Result<RenamePlan, BatchError> plan_items(std::span<const BatchItem> items,
                                                        std::span<const RenameRule> rules,
                                                        std::span<const std::string> names);

/// Resolves `dir`, reads its names once and plans.
[[nodiscard]] Result<RenamePlan, BatchError>
plan_dir(std::string_view dir, std::span<const BatchItem> items, std::span<const RenameRule> rules);

/// The temporary name of the item at plan position `index`: ".cv-rn-{pid}-{index}-{from}".
[[nodiscard]] std::string temporary_name(long pid, std::size_t index, std::string_view from);

/// Plans afresh and, when the plan can be applied, moves every "ok" item to its temporary
/// name and then every temporary name to its new name, moving an item back when its second
/// move fails. Failed moves are reported, not failures.
[[nodiscard]] Result<ApplyReport, BatchError> apply_batch(std::string_view dir,
                                                          std::span<const BatchItem> items,
                                                          std::span<const RenameRule> rules);

/// apply_batch with the move step supplied, so a test can make chosen moves fail.
[[nodiscard]] Result<ApplyReport, BatchError> apply_batch(std::string_view dir,
                                                          std::span<const BatchItem> items,
                                                          std::span<const RenameRule> rules,
                                                          const MoveFn& move);

} // namespace corvane::rename_batch
