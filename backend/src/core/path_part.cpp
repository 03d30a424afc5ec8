/*
 * Both checks search the name for any byte of the set its form selects, so one separator anywhere
 * rejects it.
 */
#include "core/path_part.hpp"

namespace corvane::path_part {

namespace {

std::string_view separators(Form form) {
    switch (form) {
    case Form::Local:
        // The explicit length keeps the trailing NUL in the set.
        return {"\\/:\0", 4};
    case Form::Plain:
        break;
    }
    return {"/\0", 2};
}

} // namespace

bool has_separator(std::string_view name, Form form) {
    return name.find_first_of(separators(form)) != std::string_view::npos;
}

bool is_one_part(std::string_view name, Form form) {
    return !name.empty() && name != "." && name != ".." && !has_separator(name, form);
}

} // namespace corvane::path_part
