#pragma once

// The bound of a command, applied where its work runs. The dispatcher hands the work of every
// row that declares a bound on paths (core/command_row.hpp) to `run_path_job`: the work runs on
// a helper thread, never on the loop, and the job answers "timeout" naming the mount the work
// waits on once the row's bound passes first. A look (Bound::look) is given `look_limit_here()`
// in all; long work (Bound::long_work) goes on for as long as it makes steps, and answers
// "timeout" once it has made none for that long. After that answer the work makes no further
// change: its `going_on` is false, a `Step` it would make is refused, and a change of the
// program's own state (`change_state`) is dropped.
//
// A look made while serving a command whose row declares no bound is a fault of that row: it
// is still bounded, and logged (and counted, for the table's test) so that the row gets its
// bound.
//
//   platform::run_path_job("list_dir_cmd", command::Bound::look, work, answer_timeout, to_loop);
//   // inside the work:
//   platform::change_state([&] { store.append_public_log(...); });

#include "core/command_row.hpp"
#include "platform/fs_error.hpp"
#include "platform/mount_calls.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::platform {

/// Marks this thread as serving command `name`, whose row declares `bound`, until it goes.
/// Scopes nest: the one it replaced comes back.
class ServingBound {
public:
    ServingBound(std::string_view name, command::Bound bound);
    ServingBound(const ServingBound&) = delete;
    ServingBound& operator=(const ServingBound&) = delete;
    ~ServingBound();

    /// The command's name and bound.
    [[nodiscard]] std::string_view name() const { return m_name; }
    [[nodiscard]] command::Bound bound() const { return m_bound; }

private:
    const ServingBound* m_outer;
    std::string_view m_name;
    command::Bound m_bound;
};

/// The limit of a look on this thread: the served command's, `command::look_limit` outside any
/// command. A look while serving a row that declares no bound logs a warning naming it.
[[nodiscard]] SlowCalls::Clock::duration look_limit_here();

/// Sets the limit of every look from now on (`command::look_limit` by default), and the time
/// long work may go without a step. Tests shorten it, so that many mounts that stop answering
/// can be met one after another.
void set_look_limit(SlowCalls::Clock::duration limit);

/// How many looks were made while serving a row that declares no bound, since start.
[[nodiscard]] std::size_t unbounded_looks();

/// Waits until the calls that came before a command and change the same parts of the
/// program's own state have made their changes or were answered without them.
using WaitTurn = std::function<void()>;

/// Runs `work` on a helper thread as the path work of command `name`, whose row declares
/// `bound` (look or long_work), and returns at once. When the bound passes before the work
/// ends, `timed_out` is called (on another thread) with "timeout" naming the mount the work
/// waited on, and the work makes no further change. The work answers its command itself;
/// `timed_out` and the work's answer race, so the caller answers once, whichever comes first.
/// Inside the work, `change_state` waits for `wait_turn` (where given) before its change.
/// False, and nothing runs, when no thread can be made.
bool run_path_job(std::string_view name, command::Bound bound, std::function<void()> work,
                  std::function<void(const FsError&)> timed_out, WaitTurn wait_turn);

/// Applies `change` to the program's own state (the state file, the activity log, the watched
/// folders) here. Inside path work it waits first for the command's turn among the calls that
/// change the same parts; false, and `change` does not run, when the work was answered
/// "timeout" already.
bool change_state(const std::function<void()>& change);

/// `change_state` for a change that answers a value: none when the work was answered already
/// (its answer is dropped then, whatever it is).
template <class F> auto change_state_with(F change) -> std::optional<std::invoke_result_t<F&>> {
    std::optional<std::invoke_result_t<F&>> out;
    (void)change_state([&] { out.emplace(change()); });
    return out;
}

/// `within(path, limit, work, as_error)` with the served command's limit.
template <class F, class AsError> auto look(std::string_view path, F work, AsError as_error) {
    return within(path, look_limit_here(), std::move(work), std::move(as_error));
}

/// `look` for work whose result is a Result<T, FsError>.
template <class F> auto look(std::string_view path, F work) {
    return within(path, look_limit_here(), std::move(work));
}

/// `while_answering(paths, limit, work)` with the served command's limit: long work judged by
/// its own steps. Inside a command's path work it runs in place, under that work's bound.
template <class F> auto look_while_answering(const std::vector<std::string>& paths, F work) {
    return while_answering(paths, look_limit_here(), std::move(work));
}

/// A text from the page read as `local_path` and then `resolve_shown` read it (files.hpp),
/// within the served command's bound where that reads the disk (a name that may end in a
/// space, one shown with U+FFFD); any other text is read without a look.
[[nodiscard]] Result<std::string, FsError> read_local(std::string_view text);

} // namespace corvane::platform
