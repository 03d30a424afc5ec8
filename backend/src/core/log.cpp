#include "core/log.hpp"

namespace corvane::log {

// Placeholder until the log writer lands: events are dropped, as before the log file opens.
void event(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

} // namespace corvane::log
