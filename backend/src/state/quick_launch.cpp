/*
 * Lists, stores and starts quick launch entries, which open a file or folder in a program.
 * Built-in entries come from a fixed table and are searched for on the machine; custom ones live
 * in the saved state, where StateStore methods check them and change them in transactions. One
 * list of disabled ids covers both kinds. Opening goes from entry to program, then to the checked
 * path, the filled-in arguments and the start of the process. File lookups run within a time bound
 * so that a mount that does not answer cannot hold the caller.
 */
#include "state/quick_launch.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/command_bound.hpp"
#include "platform/fs_error.hpp"
#include "platform/spawn.hpp"
#include "state/shelf.hpp"
#include "state/state_cmd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace corvane::state {

namespace {

// Gives the validation failures here one shared code, so callers tell them apart by message.
ShelfError bad_entry(std::string message) {
    return ShelfError{std::move(message), "invalidEntry"};
}

/// Custom templates may use {dir} and {path}; the built-in ones' other placeholders quote for
/// particular programs and are not offered.
Result<void, ShelfError> validate_templates(const std::vector<std::string>& args) {
    for (const std::string& t : args) {
        // Walks from one opening brace to the next. In "--x={dir}" the braces are at 4 and 8, so
        // the name is the three characters from 5, "dir". A closing brace without an opening one
        // is never looked at and stays plain text.
        for (std::size_t open = t.find('{'); open != std::string::npos; open = t.find('{', open)) {
            const std::size_t close = t.find('}', open + 1);
            if (close == std::string::npos) {
                return fail(bad_entry("unbalanced '{' in args"));
            }
            // The name runs to the first closing brace, so "{{dir}" yields "{dir" and is refused
            // as unknown.
            const std::string name = t.substr(open + 1, close - open - 1);
            if (name != "dir" && name != "path") {
                return fail(bad_entry("unknown placeholder {" + name + "} (only {dir}/{path})"));
            }
            // Continues behind the closing brace, so in "{dir}{path}" both names are checked.
            open = close + 1;
        }
    }
    return {};
}

} // namespace

Result<void, ShelfError> validate_ql_entry(const QuickLaunchEntry& entry) {
    // The prefix keeps custom ids apart from the "builtin-" ids of the table, which open_with_st
    // searches first. "c-" alone is too short; "c-1" is the shortest form that passes.
    if (entry.id.size() < 3 || !entry.id.starts_with("c-") || unicode::trim(entry.id) != entry.id) {
        return fail(bad_entry(
            "custom quick launch id must start with 'c-' (no surrounding spaces, len>=3)"));
    }
    // Blank means empty after trimming, but the stored text keeps its spaces. Whether the program
    // exists is not asked here.
    if (unicode::trim(entry.name).empty() || unicode::trim(entry.program).empty()) {
        return fail(bad_entry("name and program are required"));
    }
    // An unknown scope word is still held as text, which is why it can be repeated in the message.
    if (!entry.scope.known()) {
        return fail(bad_entry("scope must be " + json::joined_words<QlScope>("|") +
                              ", got: " + entry.scope.text));
    }
    return validate_templates(entry.args);
}

Result<AppState, ShelfError> StateStore::ql_custom_add(const QuickLaunchEntry& entry) {
    // Checked ahead of the transaction, so a bad entry is refused without one being started.
    if (auto ok = validate_ql_entry(entry); !ok.has_value()) {
        return fail(std::move(ok.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto& custom = s.quick_launch.custom;
        // The search runs inside the transaction, on the same state that the entry is then added
        // to.
        if (std::any_of(custom.begin(), custom.end(),
                        [&](const QuickLaunchEntry& e) { return e.id == entry.id; })) {
            return fail(ShelfError{"quick launch id exists: " + entry.id, "duplicate"});
        }
        custom.push_back(entry);
        // Records how many custom entries there are after the add, so the first one is recorded as
        // "1" and not by its id.
        return Change{"quickLaunch", "add", std::to_string(custom.size())};
    });
}

Result<AppState, ShelfError> StateStore::ql_custom_update(std::string_view id,
                                                          QuickLaunchEntry entry) {
    // The id argument wins over the one in the entry, and it is set before validation so that the
    // id checked is the id stored.
    entry.id = std::string(id);
    if (auto ok = validate_ql_entry(entry); !ok.has_value()) {
        return fail(std::move(ok.error()));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto& custom = s.quick_launch.custom;
        // Replacing the found element keeps its position in the list. An unknown id is an error
        // here, unlike in ql_custom_remove.
        auto it = std::find_if(custom.begin(), custom.end(),
                               [&](const QuickLaunchEntry& e) { return e.id == id; });
        if (it == custom.end()) {
            return fail(ShelfError{"quick launch id not found: " + std::string(id), "notFound"});
        }
        *it = std::move(entry);
        // Uses the id argument because the entry has been moved from by now.
        return Change{"quickLaunch", "update", std::string(id)};
    });
}

Result<AppState, ShelfError> StateStore::ql_custom_remove(std::string_view id) {
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        // The entry and its disabled mark go together; a mark left behind would make a later entry
        // with the same id start out disabled. An unknown id is no error, and the id of a built-in
        // entry merely loses its mark.
        std::erase_if(s.quick_launch.custom, [&](const QuickLaunchEntry& e) { return e.id == id; });
        std::erase(s.quick_launch.disabled, id);
        return Change{"quickLaunch", "remove", std::string(id)};
    });
}

// The state keeps the ids that are off, so switching on removes an id and switching off adds it.
// Apart from being blank, the id is not checked, and one that no entry has is accepted.
Result<AppState, ShelfError> StateStore::ql_set_disabled(std::string_view id, Switch to) {
    if (unicode::trim(id).empty()) {
        return fail(bad_entry("empty quick launch id"));
    }
    return transact([&](AppState& s) -> Result<Outcome, ShelfError> {
        auto& disabled = s.quick_launch.disabled;
        if (to == Switch::on) {
            std::erase(disabled, id);
            return Change{"quickLaunch", "enable", std::string(id)};
        }
        // Adds the id once, so switching off twice leaves a single mark.
        if (std::find(disabled.begin(), disabled.end(), id) == disabled.end()) {
            disabled.emplace_back(id);
        }
        return Change{"quickLaunch", "disable", std::string(id)};
    });
}

} // namespace corvane::state

namespace corvane::quick_launch {

namespace {

constexpr std::string_view log_target = "corvane::quick_launch";

// The table is built on the first call and kept for the life of the program, which lets
// builtin_table hand out a span over it.
const std::vector<BuiltinDef>& linux_table() {
    // Folders reach terminals as their working folder or as one argument, never inside a
    // command text, so no name can be read as a command.
    static const std::vector<BuiltinDef> table = {
        {"builtin-terminal",
         "Terminal",
         {"/usr/bin/x-terminal-emulator"},
         {},
         state::QlScope::dir,
         {"x-terminal-emulator"}},
        {"builtin-gnome-terminal",
         "GNOME Terminal",
         {"/usr/bin/gnome-terminal"},
         {"--working-directory={dir}"},
         state::QlScope::dir,
         {"gnome-terminal"}},
        {"builtin-konsole",
         "Konsole",
         {"/usr/bin/konsole"},
         {"--workdir", "{dir}"},
         state::QlScope::dir,
         {"konsole"}},
        {"builtin-code",
         "VS Code",
         {"/usr/bin/code", "/snap/bin/code", "/var/lib/flatpak/exports/bin/com.visualstudio.code",
          "%HOME%/.local/share/flatpak/exports/bin/com.visualstudio.code",
          "%HOME%/.local/bin/code"},
         {"{path}"},
         state::QlScope::both,
         {"code"}},
        {"builtin-editor",
         "Text Editor",
         {"/usr/bin/gnome-text-editor", "/usr/bin/gedit", "/usr/bin/kate", "/usr/bin/mousepad",
          "/usr/bin/xed", "/usr/bin/pluma"},
         {"{path}"},
         state::QlScope::file,
         {"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma"}},
    };
    return table;
}

bool is_disabled(const state::AppState& s, std::string_view id) {
    const auto& disabled = s.quick_launch.disabled;
    return std::find(disabled.begin(), disabled.end(), id) != disabled.end();
}

/// The folder that holds the absolute file path `path`.
std::string parent_of(std::string_view path) {
    // Cuts at the last slash, then drops slashes left at the end: "/a//b.txt" gives "/a/" and then
    // "/a". For "/x" nothing is left, which stands for the root.
    std::string_view parent = path.substr(0, path.rfind('/'));
    while (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    return parent.empty() ? "/" : std::string(parent);
}

/// Whether `path` is a program file, asked within the command's bound: its links are resolved
/// first, so the wait falls on the mount they lead to. None when a mount on the way does not
/// answer.
Result<bool, FsError> program_file_within(const std::string& path) {
    // The lambda holds its own copy of the path instead of referring to the caller's string.
    return platform::look(path, [path]() -> Result<bool, FsError> {
        auto real = platform::real_path(path);
        if (!real) {
            // A timeout is passed on as an error, while other failures, such as a missing file,
            // simply mean that there is no program here.
            if (real.error().code == ETIMEDOUT) {
                return fail(FsError(FsError::Kind::Timeout));
            }
            return false;
        }
        // Asked of the resolved path, since a link on a local disk may lead to a mount that does
        // not answer.
        if (!platform::reach(*real)) {
            return fail(FsError(FsError::Kind::Timeout));
        }
        return platform::is_program_file(*real);
    });
}

/// The program file to start: an absolute path as it is, a bare name from PATH. A relative
/// path with a folder part has no sound base, so it is found nowhere.
std::optional<std::string> resolve_program(const std::string& program, const EnvLookup& env) {
    // Returned without a look at the file; open_with_st does that just before starting it.
    if (program.starts_with('/')) {
        return program;
    }
    // This refuses forms such as "bin/tool" or "./tool", leaving names without a slash for the
    // PATH search.
    if (program.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return find_in_path(program, env);
}

} // namespace

std::span<const BuiltinDef> builtin_table() {
    return linux_table();
}

Machine this_machine() {
    // An unset variable gives no value, while one set to nothing gives an empty string; expand_env
    // treats the two differently.
    return Machine{builtin_table(), [](const std::string& name) -> std::optional<std::string> {
                       const char* v = std::getenv(name.c_str());
                       return v == nullptr ? std::nullopt : std::optional<std::string>(v);
                   }};
}

QlItem QlItem::builtin_row(const BuiltinDef& def, std::optional<std::string> found, bool enabled) {
    const bool available = found.has_value();
    // When nothing was found, the row shows the first candidate as written, with any %NAME%
    // unexpanded. A table entry therefore needs at least one candidate, as front() on an empty
    // list is undefined.
    std::string program = available ? std::move(*found) : std::string(def.candidates.front());
    return QlItem{def.id,    def.name, std::move(program), def.args,
                  def.scope, true,     available,          enabled};
}

// Replaces each %NAME% with the variable's value: with HOME set to "/home/ann", "%HOME%/bin"
// becomes "/home/ann/bin". References that cannot be filled stay in the text as written, which
// detect_candidates relies on to notice them.
std::string expand_env(std::string_view text, const EnvLookup& env) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = text.find('%', from);
        if (open == std::string_view::npos) {
            out += text.substr(from);
            return out;
        }
        out += text.substr(from, open - from);
        const std::size_t close = text.find('%', open + 1);
        // A percent sign without a partner is ordinary text and is copied with all that follows.
        if (close == std::string_view::npos) {
            out += text.substr(open);
            return out;
        }
        const std::string name(text.substr(open + 1, close - open - 1));
        // "%%" has no name to look up, so it takes the same way as an unset variable and remains
        // "%%".
        std::optional<std::string> value = name.empty() ? std::nullopt : env(name);
        if (value.has_value() && unicode::is_valid_utf8(*value)) {
            out += *value;
        } else {
            out += text.substr(open, close - open + 1);
        }
        // Goes on behind the closing sign, so it cannot open another reference, and percent signs
        // inside an inserted value are not expanded again.
        from = close + 1;
    }
}

// Tries the PATH folders in order and gives the first that holds a program file of this name. An
// unset PATH finds nothing; there is no default list of folders.
std::optional<std::string> find_in_path(std::string_view name, const EnvLookup& env) {
    const std::optional<std::string> path = env("PATH");
    if (!path.has_value()) {
        return std::nullopt;
    }
    std::string_view rest = *path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        // Without another colon the length is npos, so the whole remainder is taken as the last
        // folder.
        const std::string_view dir = rest.substr(0, colon);
        // Empty and relative parts are skipped because they would depend on our own working
        // folder: of "::bin:/usr/bin" only "/usr/bin" is tried.
        if (dir.starts_with('/')) {
            std::string candidate(dir);
            if (!candidate.ends_with('/')) {
                candidate += '/';
            }
            candidate += name;
            // A folder on a mount that does not answer holds no program we could start.
            if (auto is = program_file_within(candidate); is && *is) {
                // Ends the search instead of trying later folders, so a different program further
                // along PATH does not take the place of the one that comes first.
                if (!unicode::is_valid_utf8(candidate)) {
                    return std::nullopt;
                }
                return candidate;
            }
        }
        // This test has to come before the next line: npos + 1 wraps to zero, nothing would be
        // removed, and the loop would repeat the last folder forever.
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

// Prefers the fixed paths in the order listed and turns to PATH when none of them holds a program.
std::optional<std::string> detect_candidates(const BuiltinDef& def, const EnvLookup& env) {
    for (const std::string& candidate : def.candidates) {
        // A reference left unexpanded gives a relative path, which would be looked up in
        // whatever folder we run in: it counts as absent.
        std::string expanded = expand_env(candidate, env);
        if (expanded.starts_with('/')) {
            // A mount that does not answer counts like a missing file here, so one slow candidate
            // does not hide the next.
            if (auto is = program_file_within(expanded); !is || !*is) {
                continue;
            }
            return expanded;
        }
    }
    // An earlier name wins wherever it is found: "gedit" in the last PATH folder comes before
    // "kate" in the first.
    for (const std::string& name : def.path_names) {
        if (auto hit = find_in_path(name, env)) {
            return hit;
        }
    }
    return std::nullopt;
}

std::vector<QlItem> detect_all(state::StateStore& store, const Machine& machine) {
    // One loaded state serves all the rows, so the enabled marks and the custom entries belong
    // together.
    const state::AppState s = store.load();
    std::vector<QlItem> rows;
    for (const BuiltinDef& def : machine.table) {
        rows.push_back(
            QlItem::builtin_row(def, detect_candidates(def, machine.env), !is_disabled(s, def.id)));
    }
    for (const state::QuickLaunchEntry& e : s.quick_launch.custom) {
        // Custom entries are listed as available without looking for their program; whether it can
        // be found is settled when the entry is opened.
        rows.push_back(
            QlItem{e.id, e.name, e.program, e.args, e.scope, false, true, !is_disabled(s, e.id)});
    }
    return rows;
}

// Fills the placeholders of each template and gives one argument per template, so a folder name
// with spaces is never split into several.
std::vector<std::string> resolve_args(const std::vector<std::string>& templates,
                                      std::string_view dir, std::string_view path) {
    std::string dir_ps;
    for (const char c : dir) {
        // Doubles each single quote: "it's" becomes "it''s".
        dir_ps += c;
        if (c == '\'') {
            dir_ps += '\'';
        }
    }
    std::string dir_cmd;
    // A three-character drive root such as "C:/" is passed bare. Other folders lose their trailing
    // separators and are put in double quotes, so "/srv/a/" becomes "/srv/a" with quotes around
    // it.
    if (dir.size() == 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) {
        dir_cmd = dir;
    } else {
        std::string_view bare = dir;
        while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/')) {
            bare.remove_suffix(1);
        }
        dir_cmd = "\"" + std::string(bare) + "\"";
    }
    // These are views into the two strings built above and into the parameters, so they must not
    // outlive this call. The keys include the closing brace, so "{dir}" cannot match the start of
    // "{dir_ps}".
    const std::array<std::pair<std::string_view, std::string_view>, 4> values = {{
        {"{dir_ps}", dir_ps},
        {"{dir_cmd}", dir_cmd},
        {"{dir}", dir},
        {"{path}", path},
    }};
    std::vector<std::string> out;
    out.reserve(templates.size());
    for (const std::string& t : templates) {
        // One pass: a folder or file name holding "{path}" stays as it is.
        std::string arg;
        // Moves through the template, not the result: with the folder "/srv", "--workdir={dir}"
        // becomes "--workdir=/srv" and the inserted text is not searched again. Where no key
        // matches, one character is copied and the search goes on from the next.
        for (std::size_t i = 0; i < t.size();) {
            const auto hit = std::find_if(values.begin(), values.end(), [&](const auto& v) {
                return std::string_view(t).substr(i).starts_with(v.first);
            });
            if (hit == values.end()) {
                arg += t[i++];
                continue;
            }
            arg += hit->second;
            i += hit->first.size();
        }
        out.push_back(std::move(arg));
    }
    return out;
}

CmdError ql_err(state::ShelfError e) {
    return state::collection_error(log_target, "quick launch command error", std::move(e));
}

namespace {

/// The entry a quick launch opens: the system's path of it, and whether it is a folder.
struct OpenTarget {
    std::string path;
    bool is_dir = false;
};

/// Why an entry is not opened; a file-system failure is logged as a command error.
struct Refusal {
    CmdError error;
    // Decides the way out in open_with_st: set, the error passes through ql_err; unset, it is
    // returned as it is.
    bool log = false;
    static Refusal logged(const FsError& e) {
        return Refusal{CmdError{std::string(e.code()), e.message()}, true};
    }
};

} // namespace

CmdError io_err(std::string text) {
    // The text is logged first because the return statement moves it away.
    log::warn(log_target, "quick launch command error", {log::display("message", text)});
    return CmdError{"io", std::move(text)};
}

// Checks in a fixed order: disabled mark, entry, program, path, then the start. A failure ends the
// call at that step, so an entry that is off is reported as disabled even when its program or the
// path is bad too.
Result<void, CmdError> open_with_st(state::StateStore& store, std::string_view path,
                                    std::string_view entry_id, const Machine& machine) {
    const state::AppState s = store.load();
    const std::string id(entry_id);
    if (is_disabled(s, id)) {
        return fail(CmdError{"disabled", "entry disabled: " + id});
    }
    std::string program;
    std::vector<std::string> templates;
    // The table is searched before the custom entries, so a table id always means the built-in
    // one.
    const auto def = std::find_if(machine.table.begin(), machine.table.end(),
                                  [&](const BuiltinDef& d) { return d.id == id; });
    if (def != machine.table.end()) {
        // Searches again on each opening, as the program may have come or gone since the list was
        // shown.
        auto found = detect_candidates(*def, machine.env);
        if (!found.has_value()) {
            return fail(CmdError{"notFound", "program not found: " + id});
        }
        program = std::move(*found);
        templates = def->args;
    } else {
        const auto& custom = s.quick_launch.custom;
        const auto entry =
            std::find_if(custom.begin(), custom.end(),
                         [&](const state::QuickLaunchEntry& e) { return e.id == id; });
        if (entry == custom.end()) {
            return fail(CmdError{"notFound", "entry not found: " + id});
        }
        // Taken as stored, so it may be a bare name; resolve_program turns it into a file further
        // down.
        program = entry->program;
        templates = entry->args;
    }
    // A relative path would be resolved against our own working folder, and one starting
    // with "-" would reach the program as an option.
    const CmdError not_absolute{"invalidPath", "path is not absolute: " + std::string(path)};
    // A path as long as the limit is already refused, with the same error as a relative one and
    // before the file system is asked.
    if (path.size() >= platform::path_limit) {
        return fail(not_absolute);
    }
    auto target = platform::look(
        unicode::trim(path),
        [own = std::string(path), not_absolute]() -> Result<OpenTarget, Refusal> {
            auto local = platform::local_path(own);
            if (!local) {
                return fail(Refusal{not_absolute, false});
            }
            // The program is handed the bytes of the one entry a name shown with U+FFFD
            // stands for.
            auto real = platform::resolve_shown(*local);
            if (!real) {
                return fail(Refusal::logged(real.error()));
            }
            // Shows that the entry exists and tells file from folder. A failure here is returned
            // with its own code but without a log line, unlike one from resolving the name.
            auto info = state::local_file_info(*real);
            if (!info.has_value()) {
                return fail(Refusal{CmdError{std::string(fscore::classify(info.error()).code()),
                                             fscore::os_error_text(info.error())},
                                    false});
            }
            return OpenTarget{std::move(*real), info->type == platform::FileType::Directory};
        },
        &Refusal::logged);
    // Refusals marked for logging pass through ql_err; the others, such as a relative path, go
    // back to the caller unchanged.
    if (!target) {
        Refusal& refused = target.error();
        return fail(refused.log ? ql_err(state::ShelfError{std::move(refused.error.message),
                                                           std::move(refused.error.code)})
                                : std::move(refused.error));
    }
    const std::string& real = target->path;
    // A folder is its own working folder and a file uses the one that holds it: "/srv/a.txt" gives
    // "/srv". The same value fills {dir} and is handed to the new process.
    const std::string dir = target->is_dir ? real : parent_of(real);
    const std::vector<std::string> args = resolve_args(templates, dir, real);

    log::info(log_target, "quick launch open",
              {log::display("program", program), log::display("entry", id)});
    // A built-in program is absolute by now and comes back unchanged; a custom one given as a bare
    // name is searched for in PATH here.
    const std::optional<std::string> file = resolve_program(program, machine.env);
    if (!file.has_value()) {
        return fail(io_err("spawn " + program + " failed: program not found"));
    }
    // Starting a program waits until it runs: one on a mount that does not answer would hold
    // the loop, so it is looked at within the command's bound first.
    if (auto is = program_file_within(*file); !is) {
        return fail(ql_err(state::shelf_error(is.error())));
    }
    if (auto started = platform::spawn_detached(*file, args, dir); !started.has_value()) {
        return fail(io_err("spawn " + program + " failed: " + started.error()));
    }
    return {};
}

std::vector<QlItem> quick_launch_detect_cmd(shell::App& app) {
    // Held in a variable because detect_all takes the store by a reference that cannot bind to a
    // temporary.
    state::StateStore store = state::store_for(app);
    return detect_all(store);
}

namespace {

// Filled by position, so this order must follow the fields of QuickLaunchEntry.
state::QuickLaunchEntry to_entry(QlEntryIn in) {
    return state::QuickLaunchEntry{std::move(in.id), std::move(in.name), std::move(in.program),
                                   std::move(in.args), std::move(in.scope)};
}

} // namespace

Result<state::AppState, CmdError> quick_launch_add_cmd(shell::App& app, QlEntryIn entry) {
    const state::QuickLaunchEntry e = to_entry(std::move(entry));
    // Refuses a bad entry before the store is asked for. ql_custom_add repeats the check, so
    // callers that use the store directly are covered as well.
    if (auto ok = state::validate_ql_entry(e); !ok.has_value()) {
        return fail(ql_err(std::move(ok.error())));
    }
    return state::answer(state::store_for(app).ql_custom_add(e), ql_err);
}

Result<state::AppState, CmdError> quick_launch_update_cmd(shell::App& app, const std::string& id,
                                                          QlEntryIn entry) {
    state::QuickLaunchEntry e = to_entry(std::move(entry));
    // Has to come before the check, which reads the id: the entry's own id is ignored, and a bad
    // id argument is refused.
    e.id = id;
    if (auto ok = state::validate_ql_entry(e); !ok.has_value()) {
        return fail(ql_err(std::move(ok.error())));
    }
    return state::answer(state::store_for(app).ql_custom_update(id, std::move(e)), ql_err);
}

Result<state::AppState, CmdError> quick_launch_remove_cmd(shell::App& app, const std::string& id) {
    return state::answer(state::store_for(app).ql_custom_remove(id), ql_err);
}

Result<state::AppState, CmdError>
quick_launch_set_enabled_cmd(shell::App& app, const std::string& id, bool enabled) {
    // Switch::on means that the entry is enabled, although the store method is named for
    // disabling; swapping the two would turn the setting around.
    return state::answer(
        state::store_for(app).ql_set_disabled(id, enabled ? state::Switch::on : state::Switch::off),
        ql_err);
}

Result<void, CmdError> quick_launch_open_cmd(shell::App& app, const std::string& path,
                                             const std::string& entry_id) {
    state::StateStore store = state::store_for(app);
    return open_with_st(store, path, entry_id);
}

} // namespace corvane::quick_launch
