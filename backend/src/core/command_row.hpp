#pragma once

// A command as its module declares it, beside its handlers: the name the page calls, where it
// runs, the handler, and the keys of the handler's JSON parameters in the order it takes them.
// Each module ends its header with the rows of its commands:
//
//   inline constexpr auto command_rows = std::tuple{
//       command::on_loop<&list_dir_cmd>("list_dir_cmd", {"path", "showHidden", "sortBy",
//       "sortDir"}), command::on_loop<&list_drives_cmd>("list_drives_cmd"),
//       command::as_task<&remote_list_cmd>("remote_list_cmd", {"uri", "showHidden", ...}),
//   };
//
// lib.cpp joins every module's rows into the command table; the dispatcher (app/dispatch.hpp)
// checks each row against its handler's signature when it makes the table, and reads the
// argument and answer types from that signature.

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::command {

/// Where a command runs.
enum class Runs {
    loop, ///< on the shell's loop thread, one call at a time
    task  ///< as a task on the runtime; the arguments are read inside the task
};

/// One declared command.
template <auto Handler, Runs Where, std::size_t N> struct Row {
    static constexpr auto handler = Handler;
    static constexpr Runs runs = Where;
    std::string_view name;
    /// The keys of the handler's JSON parameters, in the order it takes them.
    std::array<std::string_view, N> keys{};
};

/// A command that runs on the loop thread.
template <auto Handler, std::size_t N>
constexpr Row<Handler, Runs::loop, N> on_loop(std::string_view name,
                                              const std::string_view (&keys)[N]) {
    return {name, std::to_array(keys)};
}
/// A loop command without JSON arguments.
template <auto Handler> constexpr Row<Handler, Runs::loop, 0> on_loop(std::string_view name) {
    return {name, {}};
}

/// A command that runs as a task on the runtime. A handler returning runtime::Task is awaited
/// there; any other runs on a worker thread.
template <auto Handler, std::size_t N>
constexpr Row<Handler, Runs::task, N> as_task(std::string_view name,
                                              const std::string_view (&keys)[N]) {
    return {name, std::to_array(keys)};
}
/// A task command without JSON arguments.
template <auto Handler> constexpr Row<Handler, Runs::task, 0> as_task(std::string_view name) {
    return {name, {}};
}

} // namespace corvane::command
