/*
 * Renders a reading error as one line, appending the position only when one is set.
 */
#include "core/json/error.hpp"

namespace corvane::json {

std::string Error::text() const {
    if (!position) {
        return message;
    }
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

} // namespace corvane::json
