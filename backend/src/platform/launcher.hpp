#pragma once

// Handing files and addresses to the user's desktop: the default program for a file or an
// address, and the file browser showing an item selected. An interface, so command tests run
// with a fake and never start programs.

#include "core/result.hpp"

#include <string>

namespace corvane::platform {

class Launcher {
public:
    virtual ~Launcher() = default;

    /// Opens the local file or folder at the absolute `path` with its default program.
    [[nodiscard]] virtual Result<void, std::string> open_path(const std::string& path) = 0;

    /// Opens `url` with the program registered for its scheme.
    [[nodiscard]] virtual Result<void, std::string> open_url(const std::string& url) = 0;

    /// Shows the item at the absolute `path` selected in the file browser; where no browser
    /// offers that, opens the folder that holds it.
    [[nodiscard]] virtual Result<void, std::string> reveal(const std::string& path) = 0;
};

/// The desktop's own launcher (GIO, and the FileManager1 D-Bus interface for reveal).
[[nodiscard]] Launcher& system_launcher();

} // namespace corvane::platform
