/*
 * Serves the popup menu's page and window: it copies the fixed action list into owned strings,
 * fits the window to a content height and carries out the chosen action. A resize reads the old
 * geometry, sets the new size and only then moves the window, so that its bottom edge stays put.
 * An action hides the window that sent it before the action text is compared with the known names.
 * Nothing is kept between calls.
 */
#include "app/tray_menu.hpp"

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "update/updater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::tray_menu {

namespace {

constexpr std::string_view target = "corvane::tray_menu";

// Casting NaN or an out-of-range double to an integer is undefined, so both are dealt with before
// the cast. A double holds the two 32-bit limits exactly.
std::int32_t clamp_to_i32(double y) {
    if (std::isnan(y)) {
        return 0;
    }
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(y, low, high)));
}

} // namespace

std::vector<MenuItemDto> tray_menu_items() {
    std::vector<MenuItemDto> out;
    out.reserve(MENU_ITEMS.size());
    for (const MenuItem& item : MENU_ITEMS) {
        out.push_back({std::string(item.id), std::string(item.i18n_key), item.danger});
    }
    return out;
}

std::optional<shell::PhysicalPosition> moved_position(shell::PhysicalSize old_size,
                                                      shell::PhysicalPosition old_position,
                                                      double scale, double height) {
    // Positive when the window shrinks. From 300 physical pixels to 210 logical at scale 1.5 it is
    // 300 - 315 = -15: a y of 600 becomes 585, and the bottom edge stays at 900.
    const double d = static_cast<double>(old_size.height) - height * scale;
    // Negated so that a NaN difference, for which the comparison is false, also ends here without
    // a move.
    if (!(std::abs(d) > 0.5)) {
        return std::nullopt;
    }
    return shell::PhysicalPosition{old_position.x,
                                   clamp_to_i32(static_cast<double>(old_position.y) + d)};
}

Result<void, std::string> resize_tray_menu(shell::App& app, const dispatch::CallingWindow& window,
                                           double width, double height) {
    auto w = app.window(window.label);
    if (!w) {
        return fail("window " + window.label + " not found");
    }
    // Size, position and scale must be read before set_size, because the move is worked out from
    // the old geometry. A failed read returns with the window untouched.
    auto size = w->outer_size();
    if (!size) {
        return fail(std::move(size.error()));
    }
    auto position = w->outer_position();
    if (!position) {
        return fail(std::move(position.error()));
    }
    auto scale = w->scale_factor();
    if (!scale) {
        return fail(std::move(scale.error()));
    }
    if (auto resized = w->set_size({width, height}); !resized) {
        return fail(std::move(resized.error()));
    }
    if (auto moved = moved_position(*size, *position, *scale, height)) {
        (void)w->set_position(*moved); // the size is what matters; a refused move is harmless
    }
    return {};
}

void tray_menu_action(shell::App& app, const dispatch::CallingWindow& window,
                      const std::string& action) {
    log::info(target, "tray menu action", {log::text("action", action)});
    // A failure to hide is dropped, so the action is still carried out.
    if (auto w = app.window(window.label)) {
        (void)w->hide();
    }
    if (action == "settings") {
        if (auto main = app.window("main")) {
            (void)main->show();
            (void)main->unminimize();
            (void)main->set_focus();
        }
    } else if (action == "check-updates") {
        // The task may run after this function has returned and holds a bare pointer, so the app
        // must outlive it.
        shell::App* handle = &app;
        runtime::global().spawn([handle] { return updater::check_background(*handle); });
    } else if (action == "quit") {
        app.exit(0);
    } else if (action != "hide") {
        log::warn(target, "unknown tray menu action", {log::text("action", action)});
    }
}

void hide(shell::App& app) {
    if (auto popup = app.window("tray-menu")) {
        (void)popup->hide();
    }
}

} // namespace corvane::tray_menu
