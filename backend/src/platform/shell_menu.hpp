#pragma once

// The desktop's own part of a local item's context menu: the programs that can open the item
// (or a folder, for its background), and opening it with one of them. An interface, so command
// tests run with a fake and never start programs.

#include "core/result.hpp"

#include <string>
#include <vector>

namespace corvane::platform {

/// Whose menu is asked for.
enum class MenuTarget {
    item,       ///< the file or folder itself
    background, ///< the background of a folder: the folder's own programs
};

/// One entry the desktop offers: a program that opens the item.
struct ShellEntry {
    /// The text shown, e.g. "Open with Text Editor".
    std::string label;
    /// The program's desktop identifier, e.g. "org.gnome.TextEditor.desktop".
    std::string program;

    friend bool operator==(const ShellEntry&, const ShellEntry&) = default;
};

class ShellMenu {
public:
    virtual ~ShellMenu() = default;

    /// The entries for the absolute `path`: its default program first, then the others that
    /// take its content type. Fails with "path: {reason}" when the path cannot be read, and for
    /// a background when it is no folder.
    [[nodiscard]] virtual Result<std::vector<ShellEntry>, std::string>
    entries(const std::string& path, MenuTarget target) = 0;

    /// Opens `path` with the entry's program.
    [[nodiscard]] virtual Result<void, std::string> invoke(const ShellEntry& entry,
                                                           const std::string& path) = 0;
};

/// The desktop's own (GIO's content types and installed programs).
[[nodiscard]] ShellMenu& system_shell_menu();

} // namespace corvane::platform
