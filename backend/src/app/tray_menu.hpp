#pragma once

// The back end of the popup-menu page (window "tray-menu"): its fixed list of actions, sizing
// its window to the page's content, carrying out the chosen action, and hiding the window when
// it loses focus. The program never opens that window itself; the loopback face opens it for
// the page "tray-menu.html".

#include "app/dispatch.hpp"
#include "core/command_row.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::tray_menu {

/// One action of the popup.
struct MenuItem {
    std::string_view id;
    /// The page's message-table key of its text.
    std::string_view i18n_key;
    /// Shown in the danger colour.
    bool danger;
};

/// The popup's actions, in display order.
inline constexpr std::array<MenuItem, 3> MENU_ITEMS{{
    {"settings", "tray.settings", false},
    {"check-updates", "tray.checkUpdates", false},
    {"quit", "tray.quit", true},
}};

/// One action as the page receives it.
struct MenuItemDto {
    std::string action;
    std::string i18n_key;
    bool danger = false;

    friend bool operator==(const MenuItemDto&, const MenuItemDto&) = default;
};

inline constexpr auto json_record(json::tag<MenuItemDto>) {
    return json::record<MenuItemDto>("MenuItemDto", json::required("action", &MenuItemDto::action),
                                     json::required("i18nKey", &MenuItemDto::i18n_key),
                                     json::required("danger", &MenuItemDto::danger));
}

/// Command "tray_menu_items": MENU_ITEMS in order.
[[nodiscard]] std::vector<MenuItemDto> tray_menu_items();

/// Where a window of `old_size` at `old_position` goes when its height becomes `height`
/// logical pixels at `scale`, so that its bottom edge stays put; none when it moves by half a
/// physical pixel or less. The new y is clamped to 32 bits and truncated; NaN gives 0.
[[nodiscard]] std::optional<shell::PhysicalPosition>
moved_position(shell::PhysicalSize old_size, shell::PhysicalPosition old_position, double scale,
               double height);

/// Command "resize_tray_menu": sizes the calling window to `width` x `height` logical pixels,
/// keeping its bottom edge. Fails with the text of the failed window operation.
[[nodiscard]] Result<void, std::string> resize_tray_menu(shell::App& app,
                                                         const dispatch::CallingWindow& window,
                                                         double width, double height);

/// Command "tray_menu_action": hides the calling window and carries out `action` ("settings",
/// "check-updates", "quit" or "hide"); anything else is logged as unknown.
void tray_menu_action(shell::App& app, const dispatch::CallingWindow& window,
                      const std::string& action);

/// Hides the window "tray-menu" when there is one (it lost focus).
void hide(shell::App& app);

// ---- The rows of the command table ----

/// These commands as rows of the command table.
inline constexpr auto command_rows = std::tuple{
    command::on_loop<&tray_menu_items>("tray_menu_items"),
    command::on_loop<&resize_tray_menu>("resize_tray_menu", {"width", "height"}),
    command::on_loop<&tray_menu_action>("tray_menu_action", {"action"}),
};

} // namespace corvane::tray_menu
