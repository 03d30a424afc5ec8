// FIXME: stands in for the log writer until core/log lands; then capture through its own
// test sink instead of defining the log entry point here.
#include "platform/fake/log_capture.hpp"

#include <mutex>

namespace corvane {

namespace {
std::mutex g_mutex;
std::vector<testing::LoggedEvent> g_events;
} // namespace

void log::event(Level level, std::string_view target, std::string_view message,
                std::initializer_list<Field> fields) {
    testing::LoggedEvent e{level, std::string(target), std::string(message), {}};
    for (const auto& f : fields) {
        e.fields.push_back(std::string(f.name) + "=" +
                           (f.quoted ? "\"" + f.value + "\"" : f.value));
    }
    std::lock_guard lock(g_mutex);
    g_events.push_back(std::move(e));
}

std::vector<testing::LoggedEvent> testing::logged() {
    std::lock_guard lock(g_mutex);
    return g_events;
}

void testing::clear_logged() {
    std::lock_guard lock(g_mutex);
    g_events.clear();
}

} // namespace corvane
