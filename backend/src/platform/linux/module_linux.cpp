/*
 * Loads a module from the running program's own folder and looks up one entry point in it. The
 * error kind tells which step failed.
 */
#ifndef __linux__
#error "module_linux.cpp is the Linux implementation"
#endif

#include "platform/module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace corvane::platform {

Result<OwnModule, ModuleError> load_own_module(const std::string& file, const char* entry) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(ModuleError{ModuleError::Kind::no_own_folder, {}, ec.message()});
    }
    const std::filesystem::path path = self.parent_path() / file;
    // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps the
    // module's symbols out of later lookups.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        return fail(ModuleError{ModuleError::Kind::not_loaded, path,
                                why != nullptr ? why : "unknown error"});
    }
    void* found = ::dlsym(module, entry);
    if (found == nullptr) {
        return fail(ModuleError{ModuleError::Kind::no_entry, path, {}});
    }
    // The handle is never closed, so the entry point stays valid.
    return OwnModule{path, found};
}

} // namespace corvane::platform
