#pragma once

// Starting an external program the user chose, detached from the file manager. The program
// gets an argument vector as given: no shell and no command line ever sits between, so no
// character of a path or an argument can change what runs.

#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

/// True when `path` names a regular file, links followed, that this process may execute.
/// Anything that cannot be examined is no program.
[[nodiscard]] bool is_program_file(const std::string& path);

/// Starts the program at the absolute path `program` with `args` as its arguments (its own
/// path comes first in its argument vector), in `working_dir`, in a session of its own, with
/// our environment and standard streams and no other open files. Returns once the program
/// runs; it is never waited for, yet reaped when it ends, and it outlives us. The error is
/// the system's text (a missing program, a working folder that cannot be entered, a text
/// holding NUL).
[[nodiscard]] Result<void, std::string> spawn_detached(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const std::string& working_dir);

/// Starts the program at the absolute path `program` as `spawn_detached` does, working in the
/// folder open as `working_dir`: the folder the descriptor holds, whatever its name leads to by
/// then.
[[nodiscard]] Result<void, std::string> spawn_detached_in(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          int working_dir);

} // namespace corvane::platform
