#pragma once

// Looks at a user's path within the bound of the command that makes them. The dispatcher marks
// the thread that serves a call with the bound its row declares (core/command_row.hpp) for the
// length of the call; `look` and `look_while_answering` run their work through `within` and
// `while_answering` (platform/mount_calls.hpp) with that bound's limit, so no handler picks a
// limit of its own. A look made while serving a command whose row declares no bound is a fault
// of that row: it is still bounded, and logged (and counted, for the table's test) so that the
// row gets its bound.
//
//   auto listed = platform::look(path, [path] { return fscore::list_dir(path, ...); });
//   if (!listed && listed.error().kind() == FsError::Kind::Timeout) { /* does not answer */ }

#include "core/command_row.hpp"
#include "platform/mount_calls.hpp"

#include <cstddef>
#include <string>
#include <string_view>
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

/// Sets the limit of every look from now on (`command::look_limit` by default). Tests shorten
/// it, so that many mounts that stop answering can be met one after another.
void set_look_limit(SlowCalls::Clock::duration limit);

/// How many looks were made while serving a row that declares no bound, since start.
[[nodiscard]] std::size_t unbounded_looks();

/// `within(path, limit, work, as_error)` with the served command's limit.
template <class F, class AsError> auto look(std::string_view path, F work, AsError as_error) {
    return within(path, look_limit_here(), std::move(work), std::move(as_error));
}

/// `look` for work whose result is a Result<T, FsError>.
template <class F> auto look(std::string_view path, F work) {
    return within(path, look_limit_here(), std::move(work));
}

/// A text from the page read as `local_path` and then `resolve_shown` read it (files.hpp),
/// within the served command's bound where that reads the disk (a name that may end in a
/// space, one shown with U+FFFD); any other text is read without a look.
[[nodiscard]] Result<std::string, FsError> read_local(std::string_view text);

/// `while_answering(paths, limit, work)` with the served command's limit for each look at a
/// mount: for long work (a copy) that goes on while the mounts holding `paths` answer.
template <class F> auto look_while_answering(const std::vector<std::string>& paths, F work) {
    return while_answering(paths, look_limit_here(), std::move(work));
}

} // namespace corvane::platform
