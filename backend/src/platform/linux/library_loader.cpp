/*
 * Opens shared libraries from one fixed folder and looks up their functions by name. The handle
 * from open goes into a Binder, whose lookups gather the names they cannot find, and
 * report_missing logs those together.
 */
#include "platform/linux/library_loader.hpp"

#include "core/log.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#ifndef CORVANE_SYSTEM_LIBDIR
#error "CORVANE_SYSTEM_LIBDIR names the folder of the system's libraries"
#endif

namespace corvane::platform::loader {

std::string system_path(const char* soname) {
    return std::string(CORVANE_SYSTEM_LIBDIR) + "/" + soname;
}

void* Binder::find(const char* name) {
    // From the program onwards, as at start: a preloaded library comes before the one opened.
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        found = dlsym(m_library, name);
    }
    if (found == nullptr) {
        // A failed lookup does not stop the binding: missing "f" and then "g" leaves "f, g" here.
        m_missing += m_missing.empty() ? name : std::string(", ") + name;
    }
    return found;
}

void* open(const char* soname, std::string* reason) {
    const std::string path = system_path(soname);
    // Global, so the lookup from the program finds its functions.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        // dlerror clears the error it returns, so it is called once and its result kept.
        const char* why = dlerror();
        std::string text = std::string(soname) +
                           " could not be loaded: " + (why != nullptr ? why : "unknown error");
        log::error("corvane::platform::loader", text);
        if (reason != nullptr) {
            *reason = std::move(text);
        }
    }
    return library;
}

void report_missing(const char* soname, const std::string& missing) {
    log::error("corvane::platform::loader",
               std::string(soname) + " lacks functions the program calls: " + missing);
}

// The abort keeps the noreturn promise: in_use dereferences its table right after this check, so
// returning would mean reading through null.
void not_loaded(const char* soname) {
    const std::string what = std::string(soname) + " was called into before it was loaded";
    log::panic(what);
    std::fprintf(stderr, "corvane: %s\n", what.c_str());
    std::abort();
}

} // namespace corvane::platform::loader
