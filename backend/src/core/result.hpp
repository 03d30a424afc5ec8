#pragma once

#include <tl/expected.hpp>

namespace corvane {

/// A value or the error that prevented it. Use only what std::expected also offers:
/// has_value, *r, r->, error(), and_then, transform, or_else. Never value(), which throws.
template <class T, class E> using Result = tl::expected<T, E>;

/// Wraps an error for returning from a function that yields Result.
template <class E> [[nodiscard]] auto fail(E&& e) {
    return tl::make_unexpected(std::forward<E>(e));
}

} // namespace corvane
