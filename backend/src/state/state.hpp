#pragma once

// The persisted user state: the records of "state.json", the store that loads and rewrites it,
// the activity log beside it, and the recent-folder, favourite, workspace and preference edits.

#include "core/json/codec.hpp"
#include "core/json/word.hpp"
#include "core/remote_scheme.hpp"
#include "core/result.hpp"
#include "core/sort_order.hpp"
#include "platform/file_io.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::state {

// ---- Records of the state file, fields in the order their keys are written ----

/// One favourite folder.
struct FavItem {
    std::string path;
    std::string name;
    std::int64_t added_at = 0;
    bool operator==(const FavItem&) const = default;
};

/// One recently listed location, newest first in `AppState::recents`.
struct RecentItem {
    std::string path;
    std::string name;
    std::int64_t visited_at = 0;
    bool operator==(const RecentItem&) const = default;
};

// ---- Sets of words the records hold ----

/// How a pane shows its entries.
enum class ViewMode { details, icons, columns };
/// How a pane groups its entries.
enum class GroupBy { none, kind, date, ext };
/// The colour scheme the page follows.
enum class Theme { system, light, dark };
/// The language of the page's texts.
enum class Language { en, zh };
/// The keyboard scheme of the panes.
enum class Keymap { explorer, dualpane };
/// Which entries a launcher is offered for.
enum class QlScope { dir, file, both };

inline constexpr auto json_enum(json::tag<ViewMode>) {
    return json::enumeration<ViewMode>("ViewMode", {{"details", ViewMode::details},
                                                    {"icons", ViewMode::icons},
                                                    {"columns", ViewMode::columns}});
}
inline constexpr auto json_enum(json::tag<GroupBy>) {
    return json::enumeration<GroupBy>("GroupBy", {{"none", GroupBy::none},
                                                  {"kind", GroupBy::kind},
                                                  {"date", GroupBy::date},
                                                  {"ext", GroupBy::ext}});
}
inline constexpr auto json_enum(json::tag<Theme>) {
    return json::enumeration<Theme>(
        "Theme", {{"system", Theme::system}, {"light", Theme::light}, {"dark", Theme::dark}});
}
inline constexpr auto json_enum(json::tag<Language>) {
    return json::enumeration<Language>("Language", {{"en", Language::en}, {"zh", Language::zh}});
}
inline constexpr auto json_enum(json::tag<Keymap>) {
    return json::enumeration<Keymap>(
        "Keymap", {{"explorer", Keymap::explorer}, {"dualpane", Keymap::dualpane}});
}
inline constexpr auto json_enum(json::tag<QlScope>) {
    return json::enumeration<QlScope>(
        "QlScope", {{"dir", QlScope::dir}, {"file", QlScope::file}, {"both", QlScope::both}});
}

/// The three columns a details view shows until the user picks others.
[[nodiscard]] std::vector<std::string> default_columns();

/// Global view preferences. The readers take any text; the edits decide what is accepted.
struct ViewPrefs {
    json::Word<SortKey> sort_by = SortKey::Name;
    json::Word<SortDir> sort_dir = SortDir::Asc;
    bool show_hidden = false;
    json::Word<Theme> theme = Theme::system;
    json::Word<Language> lang = Language::en;
    json::Word<ViewMode> view_mode = ViewMode::details;
    json::Word<Keymap> keymap = Keymap::explorer;
    json::Word<GroupBy> group_by = GroupBy::none;
    std::vector<std::string> columns = default_columns();
    bool operator==(const ViewPrefs&) const = default;
};

/// The folder one pane showed, as the page sent it.
struct WorkspacePane {
    std::string path;
    bool operator==(const WorkspacePane&) const = default;
};

/// The saved pane arrangement; the layout is stored unchecked.
struct Workspace {
    std::string layout = "two";
    std::vector<WorkspacePane> panes;
    bool operator==(const Workspace&) const = default;
};

/// One saved remote connection. It never holds a password (those live in the credential store
/// under `id`); checks and ids belong to the remote module.
struct RemoteConn {
    std::string id;
    std::string name;
    std::string kind = "sftp";
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    std::string auth = "password";
    std::string key_path;
    std::string known_host_key;
    bool operator==(const RemoteConn&) const = default;
};

/// One path collected on the shelf.
struct ShelfItem {
    std::string path;
    std::string name;
    bool is_dir = false;
    std::int64_t added_at = 0;
    bool operator==(const ShelfItem&) const = default;
};

/// One user-defined launcher.
struct QuickLaunchEntry {
    std::string id;
    std::string name;
    std::string program;
    std::vector<std::string> args;
    json::Word<QlScope> scope = QlScope::both;
    bool operator==(const QuickLaunchEntry&) const = default;
};

/// Switched-off launcher ids and the user's own launchers.
struct QuickLaunchConfig {
    std::vector<std::string> disabled;
    std::vector<QuickLaunchEntry> custom;
    bool operator==(const QuickLaunchConfig&) const = default;
};

/// One file-colouring rule; the first matching rule wins.
struct ColorRule {
    std::string id;
    std::string kind = "ext";
    std::string value;
    std::string color = "blue";
    bool operator==(const ColorRule&) const = default;
};

/// One entry of a sidebar group.
struct SideGroupItem {
    std::string path;
    std::string name;
    bool operator==(const SideGroupItem&) const = default;
};

/// One user group of the sidebar.
struct SideGroup {
    std::string id;
    std::string name;
    std::vector<SideGroupItem> items;
    bool operator==(const SideGroup&) const = default;
};

/// The view settings one folder overrides; an absent field falls back to the global setting.
struct FolderView {
    std::optional<json::Word<ViewMode>> view_mode;
    std::optional<json::Word<SortKey>> sort_by;
    std::optional<json::Word<SortDir>> sort_dir;
    std::optional<json::Word<GroupBy>> group_by;
    bool operator==(const FolderView&) const = default;
};

/// One named set of view settings.
struct ViewPreset {
    std::string id;
    std::string name;
    json::Word<ViewMode> view_mode = ViewMode::details;
    json::Word<SortKey> sort_by = SortKey::Name;
    json::Word<SortDir> sort_dir = SortDir::Asc;
    json::Word<GroupBy> group_by = GroupBy::none;
    std::vector<std::string> columns = default_columns();
    bool operator==(const ViewPreset&) const = default;
};

/// Action name to key combination. std::string orders by unsigned bytes, as the file needs.
using Shortcuts = std::map<std::string, std::string>;
/// Folder path key to that folder's view override, in byte order of the keys.
using FolderViews = std::map<std::string, FolderView>;

/// The whole persisted user state; a default-constructed one is the state of a new user.
struct AppState {
    std::vector<FavItem> favorites;
    std::vector<RecentItem> recents;
    ViewPrefs prefs;
    Workspace workspace;
    std::vector<RemoteConn> remote_conns;
    std::vector<ShelfItem> shelf;
    QuickLaunchConfig quick_launch;
    std::vector<ColorRule> color_rules;
    Shortcuts shortcuts;
    std::vector<SideGroup> side_groups;
    FolderViews folder_views;
    std::vector<ViewPreset> view_presets;
    bool operator==(const AppState&) const = default;
};

// ---- JSON forms: keys in the order they are written ----

inline constexpr auto json_record(json::tag<FavItem>) {
    return json::record<FavItem>("FavItem", json::field("path", &FavItem::path),
                                 json::field("name", &FavItem::name),
                                 json::field("addedAt", &FavItem::added_at));
}

inline constexpr auto json_record(json::tag<RecentItem>) {
    return json::record<RecentItem>("RecentItem", json::field("path", &RecentItem::path),
                                    json::field("name", &RecentItem::name),
                                    json::field("visitedAt", &RecentItem::visited_at));
}

inline constexpr auto json_record(json::tag<ViewPrefs>) {
    return json::record<ViewPrefs>(
        "ViewPrefs", json::field("sortBy", &ViewPrefs::sort_by),
        json::field("sortDir", &ViewPrefs::sort_dir),
        json::field("showHidden", &ViewPrefs::show_hidden), json::field("theme", &ViewPrefs::theme),
        json::field("lang", &ViewPrefs::lang), json::field("viewMode", &ViewPrefs::view_mode),
        json::field("keymap", &ViewPrefs::keymap), json::field("groupBy", &ViewPrefs::group_by),
        json::field("columns", &ViewPrefs::columns));
}

inline constexpr auto json_record(json::tag<WorkspacePane>) {
    return json::record<WorkspacePane>("WorkspacePane", json::field("path", &WorkspacePane::path));
}

inline constexpr auto json_record(json::tag<Workspace>) {
    return json::record<Workspace>("Workspace", json::field("layout", &Workspace::layout),
                                   json::field("panes", &Workspace::panes));
}

inline constexpr auto json_record(json::tag<RemoteConn>) {
    return json::record<RemoteConn>(
        "RemoteConn", json::field("id", &RemoteConn::id), json::field("name", &RemoteConn::name),
        json::field("kind", &RemoteConn::kind), json::field("host", &RemoteConn::host),
        json::field("port", &RemoteConn::port), json::field("username", &RemoteConn::username),
        json::field("auth", &RemoteConn::auth), json::field("keyPath", &RemoteConn::key_path),
        json::field("knownHostKey", &RemoteConn::known_host_key));
}

inline constexpr auto json_record(json::tag<ShelfItem>) {
    return json::record<ShelfItem>(
        "ShelfItem", json::field("path", &ShelfItem::path), json::field("name", &ShelfItem::name),
        json::field("isDir", &ShelfItem::is_dir), json::field("addedAt", &ShelfItem::added_at));
}

inline constexpr auto json_record(json::tag<QuickLaunchEntry>) {
    return json::record<QuickLaunchEntry>("QuickLaunchEntry",
                                          json::field("id", &QuickLaunchEntry::id),
                                          json::field("name", &QuickLaunchEntry::name),
                                          json::field("program", &QuickLaunchEntry::program),
                                          json::field("args", &QuickLaunchEntry::args),
                                          json::field("scope", &QuickLaunchEntry::scope));
}

inline constexpr auto json_record(json::tag<QuickLaunchConfig>) {
    return json::record<QuickLaunchConfig>("QuickLaunchConfig",
                                           json::field("disabled", &QuickLaunchConfig::disabled),
                                           json::field("custom", &QuickLaunchConfig::custom));
}

inline constexpr auto json_record(json::tag<ColorRule>) {
    return json::record<ColorRule>(
        "ColorRule", json::field("id", &ColorRule::id), json::field("kind", &ColorRule::kind),
        json::field("value", &ColorRule::value), json::field("color", &ColorRule::color));
}

inline constexpr auto json_record(json::tag<SideGroupItem>) {
    return json::record<SideGroupItem>("SideGroupItem", json::field("path", &SideGroupItem::path),
                                       json::field("name", &SideGroupItem::name));
}

inline constexpr auto json_record(json::tag<SideGroup>) {
    return json::record<SideGroup>("SideGroup", json::field("id", &SideGroup::id),
                                   json::field("name", &SideGroup::name),
                                   json::field("items", &SideGroup::items));
}

inline constexpr auto json_record(json::tag<FolderView>) {
    return json::record<FolderView>("FolderView", json::field("viewMode", &FolderView::view_mode),
                                    json::field("sortBy", &FolderView::sort_by),
                                    json::field("sortDir", &FolderView::sort_dir),
                                    json::field("groupBy", &FolderView::group_by));
}

inline constexpr auto json_record(json::tag<ViewPreset>) {
    return json::record<ViewPreset>(
        "ViewPreset", json::field("id", &ViewPreset::id), json::field("name", &ViewPreset::name),
        json::field("viewMode", &ViewPreset::view_mode),
        json::field("sortBy", &ViewPreset::sort_by), json::field("sortDir", &ViewPreset::sort_dir),
        json::field("groupBy", &ViewPreset::group_by),
        json::field("columns", &ViewPreset::columns));
}

inline constexpr auto json_record(json::tag<AppState>) {
    return json::record<AppState>(
        "AppState", json::field("favorites", &AppState::favorites),
        json::field("recents", &AppState::recents), json::field("prefs", &AppState::prefs),
        json::field("workspace", &AppState::workspace),
        json::field("remoteConns", &AppState::remote_conns), json::field("shelf", &AppState::shelf),
        json::field("quickLaunch", &AppState::quick_launch),
        json::field("colorRules", &AppState::color_rules),
        json::field("shortcuts", &AppState::shortcuts),
        json::field("sideGroups", &AppState::side_groups),
        json::field("folderViews", &AppState::folder_views),
        json::field("viewPresets", &AppState::view_presets));
}

// ---- Text form ----

/// The compact JSON text of the state, exactly as "state.json" holds it. Cannot fail.
[[nodiscard]] std::string write_state(const AppState& state);

/// The compact JSON text of the preferences alone (the detail of a "prefs"/"set" entry).
[[nodiscard]] std::string write_prefs(const ViewPrefs& prefs);

/// Reads a whole state text: only white space may follow the value. The error is the reader's
/// message followed by " at line L column C".
[[nodiscard]] Result<AppState, std::string> read_state(std::string_view text);

// ---- Paths ----

/// The key by which recents, favourites, shelf and group items and folder views are matched.
/// Local paths ("/..."): trailing "/" removed, the root stays "/", letter case kept. Other texts
/// (remote locations): trailing backslashes removed, then full Unicode lower case.
[[nodiscard]] std::string key(std::string_view path);

/// The name shown for a path: the last "/"-separated part of a local path ("/" for the root);
/// for other texts the part after the last backslash, trailing backslashes ignored.
[[nodiscard]] std::string display_name(std::string_view path);

/// Milliseconds since the Unix epoch; 0 while the clock reads earlier.
[[nodiscard]] std::int64_t now_ms();

/// True for a remote location: the text begins with "sftp://", "ftp://", "ftps://",
/// "webdav://" or "webdavs://", letter case mattering. The shelf and the sidebar groups hold
/// local paths only.
[[nodiscard]] inline bool is_remote(std::string_view path) {
    return remote_scheme::find(path) != nullptr;
}

// ---- Errors and checks ----

/// The error of the collection edits: a fixed camelCase code and a message.
struct ShelfError {
    std::string message;
    std::string code;
    /// "code: message".
    [[nodiscard]] std::string text() const;
    bool operator==(const ShelfError&) const = default;
};

/// Accepted values as the refusal messages list them: ["a", "b"].
[[nodiscard]] std::string quoted_list(std::span<const std::string_view> values);

/// Most recent folders kept; the newest is first.
inline constexpr std::size_t recents_cap = 30;

/// A word of ViewMode; else code "invalidEntry".
[[nodiscard]] Result<void, ShelfError> validate_view_mode(std::string_view value);
/// A word of SortKey.
[[nodiscard]] Result<void, ShelfError> validate_sort_by(std::string_view value);
/// A word of SortDir.
[[nodiscard]] Result<void, ShelfError> validate_sort_dir(std::string_view value);
/// A word of GroupBy.
[[nodiscard]] Result<void, ShelfError> validate_group_by(std::string_view value);
/// A non-empty list of "size", "mtime", "created", "type", "ext", "attrs" (repeats allowed).
[[nodiscard]] Result<void, ShelfError> validate_columns(const std::vector<std::string>& columns);

// ---- The store ----

/// The activity-log entry a saved change records.
struct Change {
    std::string section;
    std::string action;
    std::string detail;
};

/// What an edit inside `StateStore::transact` decides: save with this entry, or (nullopt)
/// leave the file as it is and answer the state as the edit left it.
using Outcome = std::optional<Change>;

/// Turns a save's error text into the error type of an edit. Given for std::string (the text
/// itself) and ShelfError ({text, "io"}); other modules specialise it for their own errors.
template <class E> struct SaveError;

template <> struct SaveError<std::string> {
    static std::string from(std::string text) { return text; }
};

template <> struct SaveError<ShelfError> {
    static ShelfError from(std::string text) { return ShelfError{std::move(text), "io"}; }
};

/// Which way `StateStore::color_move` moves a rule.
enum class MoveDir { up, down };

/// What `StateStore::ql_set_disabled` does with a launcher.
enum class Switch { on, off };

/// The optional preference fields of `StateStore::set_prefs`; an empty one keeps its value.
struct PrefsPatch {
    std::optional<json::Word<SortKey>> sort_by;
    std::optional<json::Word<SortDir>> sort_dir;
    std::optional<bool> show_hidden;
    std::optional<json::Word<Theme>> theme;
    std::optional<json::Word<Language>> lang;
    std::optional<json::Word<ViewMode>> view_mode;
    std::optional<json::Word<Keymap>> keymap;
    std::optional<json::Word<GroupBy>> group_by;
    std::optional<std::vector<std::string>> columns;
};

/// What the state folder's thread answered for one job (see StateStore::transact).
struct LaneAnswer {
    enum class Kind {
        done,     ///< ran, and saved what it changed
        unsaved,  ///< ran, but the save failed: `text` is the system's
        timed_out ///< the folder did not answer in time: `text` says so; a step that had run
                  ///< before its save stalled is saved once the folder answers
    };
    Kind kind = Kind::done;
    std::string text;
};

/// One job of the state folder's thread (state.cpp).
struct LaneJob;

/// The step of one job: runs on the state folder's thread with the state as read afresh, and
/// answers the log entry of a change it made to it (none: nothing to save).
using LaneStep = std::function<std::optional<Change>(AppState&)>;

/// A handle on the state folder, made for one command and used by one thread. It caches
/// nothing: every operation reads the file afresh.
/// The file's reads and saves run on a thread of the folder's own, never on the caller's: jobs
/// run there one batch at a time, in the order they came, the jobs queued meanwhile sharing one
/// read and one save; the process-wide lock (and an advisory lock on the folder against a second
/// process) is held from the read to the save. A caller waits for its own job `answer_wait` at
/// most: a folder that does not answer by then (a share that stopped) answers "does not answer",
/// and every later job at once while that batch is out.
class StateStore {
public:
    /// A handle on `dir`; its first job creates the folder (0700) and any missing parents, and
    /// a failure shows up at the first save.
    explicit StateStore(std::filesystem::path dir);

    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
    /// The folder joined with "state.json".
    [[nodiscard]] std::filesystem::path state_path() const;
    /// The folder joined with "state-log.ndjson".
    [[nodiscard]] std::filesystem::path log_path() const;
    /// The folder joined with "templates".
    [[nodiscard]] std::filesystem::path templates_dir() const;

    /// Reads "state.json". Missing or unreadable (not a file, not UTF-8): the defaults, nothing
    /// logged. Unparsable: the defaults and a "state"/"corrupt-reset" entry naming the error.
    /// Never writes "state.json".
    [[nodiscard]] AppState load();

    /// Writes `state` as the new "state.json" in one step and then appends the entry. Takes the
    /// lock itself, so never call it inside `transact`. The error is the system's text.
    [[nodiscard]] Result<void, std::string> save(const AppState& state, std::string_view section,
                                                 std::string_view action, std::string_view detail);

    /// Runs one load-change-save sequence under the lock. `edit(AppState&)` returns
    /// `Result<Outcome, E>`: an error saves nothing and is answered; nullopt answers the state
    /// unsaved; a Change saves and then logs it. A failed save answers `SaveError<E>::from`.
    /// The edit must not call other operations of a store (the lock is not re-entrant).
    template <class Edit> [[nodiscard]] auto transact(Edit&& edit);

    /// Appends one activity-log line {"action","detail","section","ts"}; failures are ignored.
    void append_log(std::string_view section, std::string_view action,
                    std::string_view detail) const;
    /// The same, for the other feature modules (file operations, sync, remote transfers).
    void append_public_log(std::string_view section, std::string_view action,
                           std::string_view detail) const {
        append_log(section, action, detail);
    }

    /// The last `limit` log lines that hold exactly one JSON value, newest first; the others
    /// are skipped. A missing or unreadable log gives none.
    [[nodiscard]] std::vector<json::Value> read_log(std::size_t limit) const;

    /// Moves `path` to the front of the recent folders (matched by key, at most 30 kept).
    [[nodiscard]] Result<AppState, std::string> push_recent(std::string_view path);
    /// `push_recent` without waiting for it: the visit is saved in its turn, a failure logged.
    void push_recent_later(std::string_view path);

    /// How long a caller waits for its job on the state folder's thread.
    static constexpr std::chrono::seconds answer_wait{1};
    /// Appends a favourite unless one with the same key exists (then nothing is saved); a
    /// local path that is not absolute is refused ("invalidPath: ...").
    [[nodiscard]] Result<AppState, std::string> add_favorite(std::string_view path);
    /// add_favorite for a path its caller has read already: it looks at no disk.
    [[nodiscard]] Result<AppState, std::string> add_read_favorite(std::string_view path);
    /// Drops every favourite with the key of `path`; saves also when none matched.
    [[nodiscard]] Result<AppState, std::string> remove_favorite(std::string_view path);
    /// Stores the layout and one pane per path, as sent.
    [[nodiscard]] Result<AppState, std::string>
    save_workspace(std::string_view layout, const std::vector<std::string>& panes);
    /// Overwrites the given preferences; groupBy and columns are checked, others stored as sent.
    [[nodiscard]] Result<AppState, std::string> set_prefs(const PrefsPatch& patch);

    // ---- Collection edits, each defined beside its collection's commands ----
    // Every one checks what it can before loading; a refusal saves nothing and logs nothing.

    /// (shelf.cpp) Appends the probed items whose key is not on the shelf yet; a new item
    /// while 500 are there fails the whole call. Saves also when nothing was added.
    [[nodiscard]] Result<AppState, ShelfError> shelf_add(const std::vector<ShelfItem>& items);
    /// (shelf.cpp) Drops the items with the key of any path as sent; saves also when none matched.
    [[nodiscard]] Result<AppState, std::string> shelf_remove(const std::vector<std::string>& paths);
    /// (shelf.cpp) Empties the shelf.
    [[nodiscard]] Result<AppState, std::string> shelf_clear();

    /// (side_groups.cpp) Appends an empty group named `name` (trimmed) with the next "sg-" id.
    [[nodiscard]] Result<AppState, ShelfError> side_group_add(std::string_view name);
    /// (side_groups.cpp) Renames the first group with exactly this id.
    [[nodiscard]] Result<AppState, ShelfError> side_group_rename(std::string_view id,
                                                                 std::string_view name);
    /// (side_groups.cpp) Drops every group with exactly this id; none is no error.
    [[nodiscard]] Result<AppState, ShelfError> side_group_remove(std::string_view id);
    /// (side_groups.cpp) Appends an existing local path to the first group with this id; a
    /// path the group has already answers the state unsaved.
    [[nodiscard]] Result<AppState, ShelfError> side_group_item_add(std::string_view id,
                                                                   std::string_view path);
    /// (side_groups.cpp) Drops the group's items with the key of `path` as sent.
    [[nodiscard]] Result<AppState, ShelfError> side_group_item_remove(std::string_view id,
                                                                      std::string_view path);

    /// (shortcuts.cpp) Stores the normal form of `combo` for `action`, or removes the action's
    /// override when no combo is given. Another action holding the same combo is "duplicate".
    [[nodiscard]] Result<AppState, ShelfError>
    shortcut_set(std::string_view action, const std::optional<std::string>& combo);

    /// (view_presets.cpp) Appends `preset` (its id and name ignored) under the trimmed name
    /// with the next "vp-" id; a name taken ignoring ASCII case is "duplicate".
    [[nodiscard]] Result<AppState, ShelfError> preset_add(std::string_view name, ViewPreset preset);
    /// (view_presets.cpp) Renames the first preset with exactly this id (no name test).
    [[nodiscard]] Result<AppState, ShelfError> preset_rename(std::string_view id,
                                                             std::string_view name);
    /// (view_presets.cpp) Drops every preset with exactly this id; none is no error.
    [[nodiscard]] Result<AppState, ShelfError> preset_remove(std::string_view id);

    /// (folder_views.cpp) Sets the given fields of the folder's override; a patch with no
    /// field removes the override. At most 500 folders carry one.
    [[nodiscard]] Result<AppState, ShelfError> folder_view_set(std::string_view path,
                                                               const FolderView& patch);
    /// (folder_views.cpp) Removes the folder's override.
    [[nodiscard]] Result<AppState, ShelfError> folder_view_clear(std::string_view path);

    /// (color_rule.cpp) Appends a checked rule whose id is not taken.
    [[nodiscard]] Result<AppState, ShelfError> color_add(const ColorRule& rule);
    /// (color_rule.cpp) Replaces the first rule with this id, in its place, by `rule` under `id`.
    [[nodiscard]] Result<AppState, ShelfError> color_update(std::string_view id, ColorRule rule);
    /// (color_rule.cpp) Swaps the first rule with this id with its neighbour; at an end nothing
    /// moves, and the call still saves.
    [[nodiscard]] Result<AppState, ShelfError> color_move(std::string_view id, MoveDir dir);
    /// (color_rule.cpp) Drops every rule with exactly this id; none is no error.
    [[nodiscard]] Result<AppState, ShelfError> color_remove(std::string_view id);

    /// (quick_launch.cpp) Appends a checked custom launcher whose id is not taken.
    [[nodiscard]] Result<AppState, ShelfError> ql_custom_add(const QuickLaunchEntry& entry);
    /// (quick_launch.cpp) Replaces the first custom launcher with this id by `entry` under `id`.
    [[nodiscard]] Result<AppState, ShelfError> ql_custom_update(std::string_view id,
                                                                QuickLaunchEntry entry);
    /// (quick_launch.cpp) Drops the custom launchers with this id and switches the id back on.
    [[nodiscard]] Result<AppState, ShelfError> ql_custom_remove(std::string_view id);
    /// (quick_launch.cpp) Switches the launcher id (any text but a blank one) on or off.
    [[nodiscard]] Result<AppState, ShelfError> ql_set_disabled(std::string_view id, Switch to);

    /// Runs `step` on the folder's thread in its turn and waits for it `answer_wait` at most.
    /// Once the wait ended, `step` is never called: it may refer to the caller's own values.
    [[nodiscard]] LaneAnswer run(const LaneStep& step) const;

    class Lock;

private:
    [[nodiscard]] LaneAnswer wait_for(const std::shared_ptr<LaneJob>& job) const;

    std::filesystem::path m_dir;
};

/// Holds the process-wide state lock and the folder's advisory lock while it lives.
class StateStore::Lock {
public:
    explicit Lock(const std::filesystem::path& dir);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    platform::Fd m_dir_lock;
};

namespace detail {
template <class R> struct OutcomeError;
template <class E> struct OutcomeError<Result<Outcome, E>> { using type = E; };
} // namespace detail

template <class Edit> auto StateStore::transact(Edit&& edit) {
    using R = std::invoke_result_t<Edit&, AppState&>;
    using E = typename detail::OutcomeError<R>::type;
    std::optional<Result<AppState, E>> answer;
    const LaneAnswer ran = run([&](AppState& current) -> std::optional<Change> {
        // The edit works on a copy: one that fails leaves the state as it was.
        AppState state = current;
        R outcome = std::invoke(edit, state);
        if (!outcome.has_value()) {
            answer.emplace(fail(std::move(outcome.error())));
            return std::nullopt;
        }
        if (!outcome->has_value()) {
            answer.emplace(std::move(state));
            return std::nullopt;
        }
        current = state;
        answer.emplace(std::move(state));
        return std::move(*outcome);
    });
    // A job that timed out never ran; one whose save failed changed nothing on the disk.
    if (ran.kind != LaneAnswer::Kind::done) {
        return Result<AppState, E>(fail(SaveError<E>::from(ran.text)));
    }
    return std::move(*answer);
}

} // namespace corvane::state
