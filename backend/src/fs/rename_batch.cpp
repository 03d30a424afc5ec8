/*
 * Renames a batch of entries in one folder by running each name through a list of rules. Rules are
 * first compiled, then applied in order to a name split into stem and extension, and the joined
 * result is judged against the folder's listing and the rest of the batch. Planning changes
 * nothing on disk. Applying builds its own plan from a fresh listing, refuses the whole batch if
 * an entry is invalid or in conflict, then moves entries to temporary names and from there to
 * their final ones. Errors before the first move fail the call; later ones are reported per entry.
 */
#include "fs/rename_batch.hpp"

#include "core/log.hpp"
#include "core/path_part.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/process.hpp"

#include <re2/re2.h>

#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace corvane::rename_batch {

namespace {

constexpr std::string_view log_target = "corvane::rename_batch";

BatchError from_fs(const FsError& e) {
    return BatchError{std::string(e.code()), e.message()};
}

BatchError bad_rule(std::string message) {
    return BatchError{"badRule", std::move(message)};
}

bool is_group_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of the group a template names, or nothing when it does not exist or did not take
// part in the match.
std::string_view group_text(const re2::RE2& re, std::span<const re2::StringPiece> groups,
                            std::string_view name) {
    // The name counts as a number only if from_chars consumes all of it: "12" is group 12, while
    // "1a", or digits too large for size_t, go to the lookup by name.
    std::size_t index = 0;
    const auto* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data(), end, index);
    if (ptr != end || ec != std::errc()) {
        const auto& named = re.NamedCapturingGroups();
        const auto it = named.find(std::string(name));
        if (it == named.end()) {
            return {};
        }
        index = static_cast<std::size_t>(it->second);
    }
    // RE2 leaves a null data pointer for a group that took no part in the match. Together with the
    // range check this makes "$9" in a pattern with two groups expand to nothing instead of
    // failing.
    if (index >= groups.size() || groups[index].data() == nullptr) {
        return {};
    }
    return {groups[index].data(), groups[index].size()};
}

// "$$" is one dollar sign; "$" with a run of letters, digits and "_", or with a name in
// braces, is a group (a number when all digits); any other "$" stays as it is.
void expand_template(std::string& out, std::string_view tmpl, const re2::RE2& re,
                     std::span<const re2::StringPiece> groups) {
    // Reads the template once from left to right and never rescans inserted group text, so a "$"
    // inside matched text stays literal. The run of name characters is taken greedily: "$1a" asks
    // for a group called "1a", and group 1 followed by "a" has to be written "${1}a".
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const std::size_t dollar = tmpl.find('$', i);
        if (dollar == std::string_view::npos) {
            out.append(tmpl.substr(i));
            return;
        }
        out.append(tmpl.substr(i, dollar - i));
        i = dollar + 1;
        if (i < tmpl.size() && tmpl[i] == '$') {
            out += '$';
            ++i;
            continue;
        }
        std::string_view name;
        std::size_t next = i;
        if (i < tmpl.size() && tmpl[i] == '{') {
            const std::size_t close = tmpl.find('}', i + 1);
            // "${}" and a "${" with no closing brace leave the name empty, so the branch below
            // writes the dollar sign alone and the brace is then copied as ordinary text.
            if (close != std::string_view::npos && close > i + 1) {
                name = tmpl.substr(i + 1, close - i - 1);
                next = close + 1;
            }
        } else {
            while (next < tmpl.size() && is_group_name_char(tmpl[next])) {
                ++next;
            }
            name = tmpl.substr(i, next - i);
        }
        if (name.empty()) {
            out += '$';
            continue;
        }
        out.append(group_text(re, groups, name));
        i = next;
    }
}

// Byte length of the character at pos, taken from its lead byte. A stray continuation byte counts
// as one, and a sequence cut short is clipped to the end of the text. pos must be below
// text.size(); the callers check that first.
std::size_t utf8_step(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(len, text.size() - pos);
}

// Every non-overlapping match from left to right; an empty match right where the previous
// match ended is not taken, and after an empty match the search moves on one character.
std::string replace_all(const CompiledReplace& rule, std::string_view text) {
    const re2::RE2& re = *rule.regex;
    // Without a "$" in the template only the whole match is requested, which spares RE2 the work
    // of finding the capturing groups. With one, slot 0 is the whole match and the rest follow the
    // group numbers.
    const bool wants_groups = rule.replacement.find('$') != std::string::npos;
    std::vector<re2::StringPiece> groups(
        wants_groups ? static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1 : 1);
    // The full text is passed on each search, with pos as the start, so "^" and "\b" are judged
    // against what really precedes pos. It also makes the match pointers offsets into text.
    const re2::StringPiece whole(text.data(), text.size());

    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    std::size_t prev_end = std::string_view::npos;
    // With pattern "a*" and replacement "X", "baac" gives "XbXcX": an empty match at 0, "aa" at 1
    // to 3, an empty match at 3 skipped because the previous one ended there, and an empty match
    // at 4. The test is <= because a match at the very end is allowed.
    while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED,
                                          groups.data(), static_cast<int>(groups.size()))) {
        const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
        const std::size_t end = start + groups[0].size();
        if (start == end && start == prev_end) {
            if (start >= text.size()) {
                break;
            }
            // Steps over a whole character, since a search starting inside a multibyte one could
            // split it. The skipped bytes are not lost: copied stays behind and the next append
            // picks them up.
            pos = start + utf8_step(text, start);
            continue;
        }
        out.append(text.substr(copied, start - copied));
        expand_template(out, rule.replacement, re, groups);
        copied = end;
        prev_end = end;
        if (start == end) {
            if (end >= text.size()) {
                break;
            }
            pos = end + utf8_step(text, end);
        } else {
            pos = end;
        }
    }
    // An empty match at 0 also leaves copied at 0, so prev_end is what tells it from no match at
    // all.
    if (copied == 0 && prev_end == std::string_view::npos) {
        return std::string(text);
    }
    out.append(text.substr(copied));
    return out;
}

std::string change_case(std::string_view text, CaseMode mode) {
    switch (mode) {
    case CaseMode::Lower:
        return unicode::to_lower(text);
    case CaseMode::Upper:
        return unicode::to_upper(text);
    case CaseMode::Capitalize: {
        if (text.empty()) {
            return {};
        }
        // decode_next moves first past the leading character, so a multibyte initial is raised as
        // a whole: "hELLO" becomes "Hello".
        std::size_t first = 0;
        (void)unicode::decode_next(text, first);
        return unicode::to_upper(text.substr(0, first)) + unicode::to_lower(text.substr(first));
    }
    }
    return std::string(text);
}

// Stem and extension are changed separately even for All, so a pattern can neither see the dot
// between them nor match across it. An empty extension is still passed to the change, and a
// pattern that matches empty text can give the name one.
template <class F> void in_scope(RuleScope scope, std::string& stem, std::string& ext, F&& change) {
    if (scope == RuleScope::Stem || scope == RuleScope::All) {
        stem = change(stem);
    }
    if (scope == RuleScope::Ext || scope == RuleScope::All) {
        ext = change(ext);
    }
}

// Computes start + index * step, with index being the item's position in the batch. Start 5, step
// 10 and index 2 give 25, or "025" with pad 3. Pad is a minimum width, so longer numbers are not
// cut. Overflow is an error because a wrapped number could repeat an earlier one.
Result<std::string, BatchError> running_number(const CompiledNumber& rule, std::size_t index) {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(index), rule.step, &offset)) {
        return fail(bad_rule("序号步长溢出"));
    }
    std::uint64_t number = 0;
    if (__builtin_add_overflow(rule.start, offset, &number)) {
        return fail(bad_rule("序号溢出"));
    }
    std::string digits = std::to_string(number);
    if (digits.size() < rule.pad) {
        digits.insert(0, rule.pad - digits.size(), '0');
    }
    return digits;
}

Result<CompiledRule, BatchError> compile_one(const RenameRule& rule) {
    // std::visit needs an overload for each rule type, so a new type will not build until it is
    // handled here. Insert and case rules need no preparation and pass through as they are.
    struct Visitor {
        Result<CompiledRule, BatchError> operator()(const ReplaceRule& r) const {
            if (r.find.empty()) {
                return fail(bad_rule("替换规则的查找内容不能为空"));
            }
            re2::RE2::Options options;
            // RE2 would otherwise log a bad pattern itself; here its message goes back to the
            // caller.
            options.set_log_errors(false);
            options.set_case_sensitive(r.case_sensitive);
            // A literal search is quoted and run as a regex too, which lets replace_all serve both
            // kinds of rule.
            const std::string pattern = r.regex ? r.find : re2::RE2::QuoteMeta(r.find);
            auto re = std::make_shared<const re2::RE2>(pattern, options);
            if (!re->ok()) {
                return fail(bad_rule("非法正则: " + re->error()));
            }
            std::string replacement;
            if (r.regex) {
                replacement = r.replacement;
            } else {
                replacement.reserve(r.replacement.size());
                // Doubles each dollar sign because expand_template also runs on literal
                // replacements: "a$1" is stored as "a$$1" and comes out as "a$1" again.
                for (const char c : r.replacement) {
                    replacement += c;
                    if (c == '$') {
                        replacement += '$';
                    }
                }
            }
            return CompiledReplace{std::move(re), std::move(replacement), r.scope};
        }
        Result<CompiledRule, BatchError> operator()(const InsertRule& r) const { return r; }
        Result<CompiledRule, BatchError> operator()(const NumberRule& r) const {
            // A step of 0 would give all items the same number.
            if (r.step == 0) {
                return fail(bad_rule("序号步长不能为 0"));
            }
            if (r.pad > 9) {
                return fail(bad_rule("序号补零位数最多 9"));
            }
            return CompiledNumber{r.sep, r.start, r.step, r.pad, r.position};
        }
        Result<CompiledRule, BatchError> operator()(const CaseRule& r) const { return r; }
    };
    return std::visit(Visitor{}, rule);
}

// Every entry name of an open folder; undecodable bytes become U+FFFD.
std::vector<std::string> names_in(platform::Dir& dir) {
    std::vector<std::string> names;
    while (auto item = dir.next()) {
        names.push_back(unicode::decode_lossy(item->name));
    }
    return names;
}

std::string refusal_message(const RenamePlan& plan) {
    return "批量改名被拒绝：冲突 " + std::to_string(plan.conflict_count) + " 项、非法 " +
           std::to_string(plan.invalid_count) + " 项、可执行 " + std::to_string(plan.ok_count) +
           " 项";
}

} // namespace

// All or nothing: the first bad rule ends the compilation with its error. The result keeps the
// order of the rules, which matters because each rule works on what the previous one produced.
Result<std::vector<CompiledRule>, BatchError> compile_rules(std::span<const RenameRule> rules) {
    std::vector<CompiledRule> compiled;
    compiled.reserve(rules.size());
    for (const auto& rule : rules) {
        auto one = compile_one(rule);
        if (!one) {
            return fail(std::move(one.error()));
        }
        compiled.push_back(std::move(*one));
    }
    return compiled;
}

// Only the last dot splits: "a.tar.gz" gives "a.tar" and "gz". Folders, names such as ".profile"
// whose only dot leads, and names ending in a dot stay whole in the stem. The extension is
// returned without its dot.
std::pair<std::string, std::string> split_name(std::string_view name, bool is_dir) {
    const std::size_t dot = is_dir ? std::string_view::npos : name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {std::string(name), {}};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// Reverses split_name exactly, so a name that no rule alters comes back identical and is planned
// as Unchanged. If a rule empties the extension, the dot goes with it.
std::string compose_name(std::string_view stem, std::string_view ext) {
    std::string name(stem);
    if (!ext.empty()) {
        name += '.';
        name += ext;
    }
    return name;
}

Result<std::pair<std::string, std::string>, BatchError>
apply_compiled(std::span<const CompiledRule> rules, std::string stem, std::string ext,
               std::size_t index) {
    // Each branch edits stem and ext in place for the next rule to read. A rule kind that has no
    // branch here would be skipped without an error, so a new one must be added to this chain as
    // well as to compile_one.
    for (const auto& rule : rules) {
        if (const auto* replace = std::get_if<CompiledReplace>(&rule)) {
            in_scope(replace->scope, stem, ext,
                     [&](const std::string& text) { return replace_all(*replace, text); });
        } else if (const auto* insert = std::get_if<InsertRule>(&rule)) {
            if (insert->position == RulePosition::Prefix) {
                stem.insert(0, insert->text);
            } else {
                stem += insert->text;
            }
        } else if (const auto* number = std::get_if<CompiledNumber>(&rule)) {
            auto digits = running_number(*number, index);
            if (!digits) {
                return fail(std::move(digits.error()));
            }
            if (number->position == RulePosition::Prefix) {
                // The separator always sits between number and stem: "01-name" as a prefix,
                // "name-01" otherwise. The extension is not touched.
                stem.insert(0, *digits + number->sep);
            } else {
                stem += number->sep;
                stem += *digits;
            }
        } else if (const auto* cased = std::get_if<CaseRule>(&rule)) {
            in_scope(cased->scope, stem, ext,
                     [&](const std::string& text) { return change_case(text, cased->mode); });
        }
    }
    return std::pair{std::move(stem), std::move(ext)};
}

bool check_new_name(std::string_view name) {
    // The limit is in bytes, not characters, so a name in multibyte characters reaches it sooner.
    return name.size() <= path_part::max_bytes &&
           path_part::is_one_part(name, path_part::Form::Plain);
}

Result<std::vector<std::string>, BatchError> list_names(const std::string& folder) {
    auto dir = platform::Dir::open(folder);
    if (!dir) {
        return fail(BatchError{"io", fscore::os_error_text(dir.error())});
    }
    return names_in(*dir);
}

Result<RenamePlan, BatchError> plan_items(std::span<const BatchItem> items,
                                          std::span<const RenameRule> rules,
                                          std::span<const std::string> names) {
    auto compiled = compile_rules(rules);
    if (!compiled) {
        return fail(std::move(compiled.error()));
    }
    std::vector<std::string> new_names;
    new_names.reserve(items.size());
    // Numbering follows the order of items, and an item whose name ends up unchanged still uses up
    // its number.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto [stem, ext] = split_name(items[i].name, items[i].is_dir);
        auto renamed = apply_compiled(*compiled, std::move(stem), std::move(ext), i);
        if (!renamed) {
            return fail(std::move(renamed.error()));
        }
        new_names.push_back(compose_name(renamed->first, renamed->second));
    }

    // Names are compared exactly: the folders this runs on tell "a" and "A" apart.
    std::unordered_set<std::string_view> batch;
    batch.reserve(items.size());
    for (const auto& item : items) {
        batch.insert(item.name);
    }
    // Collects names that will still be taken afterwards: entries outside the batch, plus batch
    // items that keep their name. A name being vacated is left out, which is what allows a swap:
    // for a to b and b to a this set is empty and both are Ok.
    std::unordered_set<std::string_view> staying;
    staying.reserve(names.size());
    for (const auto& name : names) {
        if (!batch.contains(name)) {
            staying.insert(name);
        }
    }
    // Counts how many items want each new name. With a to c and b to c the count is 2, and both
    // become conflicts rather than only the second.
    std::unordered_map<std::string_view, std::size_t> produced;
    produced.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (new_names[i] == items[i].name) {
            staying.insert(items[i].name);
        } else {
            ++produced[new_names[i]];
        }
    }

    RenamePlan plan;
    plan.entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& to = new_names[i];
        PlanStatus status = PlanStatus::Ok;
        if (to == items[i].name) {
            status = PlanStatus::Unchanged;
            ++plan.unchanged_count;
        } else if (!check_new_name(to)) {
            status = PlanStatus::Invalid;
            ++plan.invalid_count;
        } else if (produced[to] > 1 || staying.contains(to)) {
            status = PlanStatus::Conflict;
            ++plan.conflict_count;
        } else {
            ++plan.ok_count;
        }
        plan.entries.push_back(PlanEntry{items[i].path, items[i].name, to, status});
    }
    // One bad entry blocks the whole batch. The conflict test depends on this, as it treats each
    // renamed item's old name as free, which holds only if all of them move. A batch where nothing
    // changes cannot be applied either.
    plan.can_apply = plan.ok_count > 0 && plan.conflict_count == 0 && plan.invalid_count == 0;
    return plan;
}

Result<RenamePlan, BatchError> plan_dir(std::string_view dir, std::span<const BatchItem> items,
                                        std::span<const RenameRule> rules) {
    // Refuses an overlong path before it is handed to the helper thread.
    if (dir.size() >= platform::path_limit) {
        return fail(from_fs(FsError(FsError::Kind::NameTooLong)));
    }
    // The folder is read on a helper thread: one on a mount that does not answer is "timeout"
    // within the listing's limit. The plan itself touches nothing on disk.
    auto names = platform::look(
        dir,
        [dir = std::string(dir)]() -> Result<std::vector<std::string>, BatchError> {
            auto folder = fscore::normalize_dir(dir);
            if (!folder) {
                return fail(from_fs(folder.error()));
            }
            return list_names(folder->canonical);
        },
        from_fs);
    if (!names) {
        return fail(std::move(names.error()));
    }
    return plan_items(items, rules, *names);
}

// For example ".cv-rn-4321-0-a.txt". The index keeps names apart within a batch, the process id
// between processes running at once, and the old name at the end shows what an entry was if it is
// left behind.
std::string temporary_name(long pid, std::size_t index, std::string_view from) {
    std::string name = ".cv-rn-" + std::to_string(pid) + "-" + std::to_string(index) + "-";
    name += from;
    return name;
}

Result<ApplyReport, BatchError> apply_batch(std::string_view dir, std::span<const BatchItem> items,
                                            std::span<const RenameRule> rules) {
    // Asks for a rename that refuses an existing target, because another program may create that
    // name after the folder was listed.
    return apply_batch(
        dir, items, rules,
        [](const platform::Dir& folder, const std::string& from, const std::string& to) {
            return folder.rename(from, to, platform::Overwrite::Refuse);
        });
}

Result<ApplyReport, BatchError> apply_batch(std::string_view dir, std::span<const BatchItem> items,
                                            std::span<const RenameRule> rules, const MoveFn& move) {
    // Checked before the path is resolved and opened, as those calls run on this thread.
    if (auto answers = fscore::path_answers(dir); !answers) {
        return fail(from_fs(answers.error()));
    }
    auto resolved = fscore::normalize_dir(dir);
    if (!resolved) {
        return fail(from_fs(resolved.error()));
    }
    // One open folder serves the reading and every move, so names are never re-resolved
    // through a path that could change meanwhile; only a name shown with U+FFFD is looked up
    // by the folder's path, as a single rename does.
    auto folder = platform::Dir::open(resolved->canonical);
    if (!folder) {
        return fail(BatchError{"io", fscore::os_error_text(folder.error())});
    }
    const auto names = names_in(*folder);
    // The caller passes items and rules, not a finished plan, so the decision rests on the folder
    // as it is now and not on an earlier preview.
    auto plan = plan_items(items, rules, names);
    if (!plan) {
        return fail(std::move(plan.error()));
    }
    if (!plan->can_apply) {
        return fail(BatchError{"badPlan", refusal_message(*plan)});
    }

    // An entry that now has its temporary name. The pointer leads into plan->entries, which must
    // stay alive and unresized until the second stage ends.
    struct Staged {
        const PlanEntry* entry;
        std::string temporary;
        std::string original; // the entry's own bytes, which the page may show with U+FFFD
    };
    ApplyReport report;
    std::vector<Staged> staged;
    const long pid = platform::process_id();
    // Stage 1 moves each Ok entry out of the way before any takes its final name. For a swap of a
    // and b, renaming a straight to b would meet the b that is still there; with both on temporary
    // names, both targets are free.
    for (std::size_t i = 0; i < plan->entries.size(); ++i) {
        const PlanEntry& entry = plan->entries[i];
        if (entry.status != PlanStatus::Ok) {
            continue;
        }
        std::string temporary = temporary_name(pid, i, entry.from);
        // The page's name must stay inside the folder; one that would not is never moved.
        Result<std::string, FsError> moved = fail(FsError(FsError::Kind::InvalidPath));
        if (path_part::is_one_part(entry.from, path_part::Form::Plain)) {
            // Yields the name in the folder's own bytes, needed both for this move and for a later
            // rollback, since a name shown with U+FFFD does not match what is on disk.
            moved = platform::resolve_shown_in(resolved->canonical, entry.from);
        }
        if (moved) {
            // A batch answered "timeout" renames nothing more.
            const platform::Step step;
            if (!step) {
                // Ends only stage 1. Entries already staged still go through the loop below, which
                // either finishes them or gives them their old names back.
                break;
            }
            if (auto r = move(*folder, *moved, temporary); !r) {
                // A failed move replaces the resolved name with its error, so bad names, failed
                // lookups and failed moves share the report below. Such an entry keeps its old
                // name and does not stop the others.
                moved = fail(fscore::classify(r.error()));
            }
            platform::SlowCalls::step();
        }
        if (!moved) {
            const std::string fe = moved.error().message();
            log::warn(log_target, "batch rename stage-1 failed",
                      {log::text("from", entry.from), log::text("code", moved.error().code()),
                       log::display("fe", fe)});
            ++report.failed;
            report.errors.push_back(ApplyError{entry.from, std::string(moved.error().code()), fe});
            continue;
        }
        staged.push_back(Staged{&entry, std::move(temporary), std::move(*moved)});
    }

    // Stage 2 gives staged entries their final names. A failure here affects only that entry, and
    // those already done are not undone.
    for (const auto& one : staged) {
        // Named apart: clang cannot capture structured bindings in a lambda.
        const auto& entry = one.entry;
        const auto& temporary = one.temporary;
        const auto& original = one.original;
        auto moved = [&]() -> Result<void, OsError> {
            const platform::Step step;
            if (!step) {
                // A refused step is turned into an ordinary move error, so the entry takes the
                // rollback path below instead of staying on its temporary name.
                return fail(OsError{ECANCELED});
            }
            auto r = move(*folder, temporary, entry->to);
            platform::SlowCalls::step();
            return r;
        }();
        if (moved) {
            ++report.done;
            continue;
        }
        // Runs without asking for a Step, so entries are still put back once steps are refused. It
        // can fail too: in a swap of a and b, if a has already become b and b cannot become a, its
        // old name is taken and it stays on the temporary one, as the message then says.
        const bool rolled = move(*folder, temporary, original).has_value();
        const FsError e = fscore::classify(moved.error());
        std::string message = e.message();
        log::warn(log_target, "batch rename stage-2 failed",
                  {log::text("from", entry->from), log::text("to", entry->to),
                   log::text("code", e.code()), log::display("fe", message),
                   log::display("rolled", rolled)});
        ++report.failed;
        if (!rolled) {
            message += "（回滚失败，条目留在临时名）";
        }
        report.errors.push_back(ApplyError{entry->from, std::string(e.code()), std::move(message)});
    }

    log::info(log_target, "batch rename applied",
              {log::text("dir", resolved->display), log::display("done", report.done),
               log::display("failed", report.failed)});
    return report;
}

} // namespace corvane::rename_batch
