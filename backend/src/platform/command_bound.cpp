#include "platform/command_bound.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "platform/files.hpp"

#include <atomic>
#include <chrono>
#include <string>

namespace corvane::platform {
namespace {

thread_local const ServingBound* serving = nullptr;
std::atomic<std::size_t> unbounded{0};
std::atomic<SlowCalls::Clock::duration::rep> limit_ticks{
    std::chrono::duration_cast<SlowCalls::Clock::duration>(command::look_limit).count()};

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
    return SlowCalls::Clock::duration(limit_ticks.load(std::memory_order_relaxed));
}

void set_look_limit(SlowCalls::Clock::duration limit) {
    limit_ticks.store(limit.count(), std::memory_order_relaxed);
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
