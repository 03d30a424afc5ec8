#pragma once

// A command as its module declares it, beside its handlers: the name the page calls, where it
// runs, what bounds its waits, the handler, and the keys of the handler's JSON parameters in
// the order it takes them. Each module ends its header with the rows of its commands:
//
//   inline constexpr auto command_rows = std::tuple{
//       command::on_loop<&list_dir_cmd>("list_dir_cmd", {"path", "showHidden", "sortBy",
//                                       "sortDir"}, command::Bound::look),
//       command::on_loop<&list_drives_cmd>("list_drives_cmd"),
//       command::on_loop<&fav_remove_cmd>("fav_remove_cmd", {"path"})
//           .changing(command::State::favorites),
//       command::as_task<&remote_list_cmd>("remote_list_cmd", {"uri", "showHidden", "sortBy",
//                                          "sortDir"}, command::Bound::off_loop),
//       command::off_loop<&remote_password_set_cmd>("remote_password_set_cmd",
//                                                   {"connId", "password"}),
//   };
//
// lib.cpp joins every module's rows into the command table; the dispatcher (app/dispatch.hpp)
// checks each row against its handler's signature when it makes the table, reads the argument
// and answer types from that signature, and serves each call within its row's bound.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::command {

/// Where a command runs. A row bound on paths (`bounds_paths`) keeps its place in the order of
/// the calls, not its thread: its path work runs off the loop. So does a loop row that changes a
/// part of the program's own state (`State`): it runs on a runtime worker in its turn.
enum class Runs {
    loop,    ///< on the shell's loop thread, one call at a time
    task,    ///< as a task on the runtime; the arguments are read inside the task
    blocking ///< on the runtime's blocking pool, for a call that may wait without limit
};

/// What bounds a command's waits on what may never answer: a user's path (a mount whose
/// server went away), a program search path, the desktop's keyring. A row that touches none of
/// them declares none. The dispatcher runs the work of a row bound by `look` or `long_work` off
/// the loop (platform/command_bound.hpp) and answers "timeout" naming the mount once the bound
/// passes first, whatever thread the row names.
enum class Bound {
    none,      ///< touches none of them: served where the row says
    look,      ///< a look at paths: answers within `look_limit`
    long_work, ///< long work on paths (a copy): goes on while it makes steps, and answers
               ///< "timeout" once it made none for `look_limit`
    off_loop,  ///< runs off the loop with no limit (a keyring call may wait for its prompt)
};

/// How long a command waits for a look at a user's path, as a listing waits for a folder, and
/// how long long work may go without a step: a mount that holds a call that long is taken for
/// one that stopped answering.
inline constexpr std::chrono::seconds look_limit{5};

/// Whether a row's work on paths runs off the loop, bounded by the dispatcher.
constexpr bool bounds_paths(Bound bound) {
    return bound == Bound::look || bound == Bound::long_work;
}

/// The parts of the program's own state a command changes, each a line of its own: the
/// dispatcher gives every call of such a row a place in the lines of its parts as it arrives,
/// and the call makes its change only once every call that came before it in those lines has
/// made its own (or was answered without it). Calls that change none of a row's parts are
/// never held for it. The activity log is only appended to, and is no part here.
enum class State : std::uint32_t {
    none = 0,
    favorites = 1U << 0U,
    workspace = 1U << 1U,
    prefs = 1U << 2U,
    shelf = 1U << 3U,
    side_groups = 1U << 4U,
    shortcuts = 1U << 5U,
    view_presets = 1U << 6U,
    folder_views = 1U << 7U,
    color_rules = 1U << 8U,
    quick_launch = 1U << 9U,
    watch_set = 1U << 10U,
};

/// Whether two sets of parts share one.
constexpr bool overlap(State a, State b) {
    return (static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b)) != 0;
}

/// One declared command.
template <auto Handler, Runs Where, std::size_t N> struct Row {
    static constexpr auto handler = Handler;
    static constexpr Runs runs = Where;
    std::string_view name;
    /// The keys of the handler's JSON parameters, in the order it takes them.
    std::array<std::string_view, N> keys{};
    Bound bound = Bound::none;
    /// The parts of the program's own state its calls change, one call at a time in each.
    State changes = State::none;

    /// This row, its calls changing `parts`.
    [[nodiscard]] constexpr Row changing(State parts) const {
        Row row = *this;
        row.changes = parts;
        return row;
    }
};

/// A command that runs on the loop thread; one that looks at a user's path names its bound.
template <auto Handler, std::size_t N>
constexpr Row<Handler, Runs::loop, N>
on_loop(std::string_view name, const std::string_view (&keys)[N], Bound bound = Bound::none) {
    return {name, std::to_array(keys), bound};
}
/// A loop command without JSON arguments.
template <auto Handler>
constexpr Row<Handler, Runs::loop, 0> on_loop(std::string_view name, Bound bound = Bound::none) {
    return {name, {}, bound};
}

/// A command that runs as a task on the runtime. A handler returning runtime::Task is awaited
/// there; any other runs on a worker thread.
template <auto Handler, std::size_t N>
constexpr Row<Handler, Runs::task, N>
as_task(std::string_view name, const std::string_view (&keys)[N], Bound bound = Bound::none) {
    return {name, std::to_array(keys), bound};
}
/// A task command without JSON arguments.
template <auto Handler>
constexpr Row<Handler, Runs::task, 0> as_task(std::string_view name, Bound bound = Bound::none) {
    return {name, {}, bound};
}

/// A command whose call may wait without limit (the keyring's unlock prompt): it runs on the
/// runtime's blocking pool, and the loop answers other calls meanwhile.
template <auto Handler, std::size_t N>
constexpr Row<Handler, Runs::blocking, N> off_loop(std::string_view name,
                                                   const std::string_view (&keys)[N]) {
    return {name, std::to_array(keys), Bound::off_loop};
}

} // namespace corvane::command
