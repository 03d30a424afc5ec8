#include "platform/command_bound.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"

#include <atomic>
#include <string>

namespace corvane::platform {
namespace {

thread_local const ServingBound* serving = nullptr;
std::atomic<std::size_t> unbounded{0};

} // namespace

ServingBound::ServingBound(std::string_view name, command::Bound bound)
    : m_outer(serving), m_name(name), m_bound(bound) {
    serving = this;
}

ServingBound::~ServingBound() {
    serving = m_outer;
}

SlowCalls::Clock::duration look_limit_here() {
    if (serving != nullptr && serving->bound() == command::Bound::none) {
        unbounded.fetch_add(1, std::memory_order_relaxed);
        log::warn("corvane::platform", "a command without a bound looks at a path",
                  {log::text("command", serving->name())});
    }
    return command::look_limit;
}

Result<std::string, FsError> read_local(std::string_view text) {
    if (text.size() >= path_limit) {
        return fail(FsError(FsError::Kind::NameTooLong));
    }
    const auto read = [own = std::string(text)] {
        return local_path(own).and_then(
            [](const std::string& local) { return resolve_shown(local); });
    };
    const std::string_view trimmed = unicode::trim(text);
    const bool looks = (trimmed.size() != text.size() && text.starts_with('/')) ||
                       text.find("\xEF\xBF\xBD") != std::string_view::npos;
    return looks ? look(trimmed, read) : read();
}

std::size_t unbounded_looks() {
    return unbounded.load(std::memory_order_relaxed);
}

} // namespace corvane::platform
