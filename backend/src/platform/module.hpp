#pragma once

// Modules of the program's own, shared objects built beside its executable, loaded by their full
// path in the executable's folder: never from the working folder or a search path that the
// environment sets.

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace corvane::platform {

/// Why a module of the program's own cannot be used.
struct ModuleError {
    enum class Kind {
        no_own_folder, ///< the executable's folder is unknown
        not_loaded,    ///< the file is missing or the loader refused it
        no_entry       ///< the file does not export the entry function
    };
    Kind kind = Kind::not_loaded;
    /// The module's full path; empty when the executable's folder is unknown.
    std::filesystem::path path;
    /// The system's reason, where it gives one.
    std::string reason;
};

/// A loaded module of the program's own.
struct OwnModule {
    /// Its full path.
    std::filesystem::path path;
    /// The address of its entry function.
    void* entry = nullptr;
};

/// Loads `file` from the executable's folder and finds its function `entry`. The module is
/// never unloaded: its threads and objects live as long as the process.
[[nodiscard]] Result<OwnModule, ModuleError> load_own_module(const std::string& file,
                                                             const char* entry);

} // namespace corvane::platform
