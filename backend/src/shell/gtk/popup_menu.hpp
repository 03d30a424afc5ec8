#pragma once

// Native popup menus of the window face, on the GTK main thread.

#include "core/result.hpp"
#include "shell/popup_menu.hpp"

#include <functional>
#include <string>
#include <vector>

// GTK's own forward declaration, so this header needs no GTK include.
// NOLINTNEXTLINE(clang-diagnostic-reserved-identifier,modernize-use-using)
typedef struct _GtkWindow GtkWindow;

namespace corvane::shell::gtk {

/// Builds `items` into a menu attached to `owner` and pops it up at the pointer. `closed` is
/// called once on the GTK thread when the menu goes away, with the chosen entry's id or 0; it is
/// not called when the menu could not be shown. On the GTK thread.
[[nodiscard]] Result<void, std::string> popup_at_pointer(GtkWindow* owner,
                                                         const std::vector<MenuItem>& items,
                                                         std::function<void(std::uint32_t)> closed);

} // namespace corvane::shell::gtk
