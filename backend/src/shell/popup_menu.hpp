#pragma once

// A popup menu as the program describes it to a window: entries that carry an identifier,
// submenus and separators. The face builds the native menu from it.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::shell {

/// One row of a popup menu.
struct MenuItem {
    enum class Kind { entry, submenu, separator };

    Kind kind = Kind::entry;
    /// What choosing an entry reports; never 0 (0 means that nothing was chosen).
    std::uint32_t id = 0;
    std::string label;
    /// The rows of a submenu.
    std::vector<MenuItem> items;

    /// A plain entry.
    [[nodiscard]] static MenuItem entry(std::uint32_t id, std::string label) {
        return {Kind::entry, id, std::move(label), {}};
    }
    /// A row that opens `items`.
    [[nodiscard]] static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
        return {Kind::submenu, 0, std::move(label), std::move(items)};
    }
    [[nodiscard]] static MenuItem separator() { return {Kind::separator, 0, {}, {}}; }

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

/// Told once, on the loop thread, that a popup menu closed: the chosen entry's id, or 0.
using MenuChoice = std::function<void(std::uint32_t id)>;

} // namespace corvane::shell
