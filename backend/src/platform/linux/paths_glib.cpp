/*
 * Asks GLib for the per-user folder of the requested kind and returns the path as text.
 */
#ifndef __linux__
#error "paths_glib.cpp is the Linux implementation"
#endif

#include "platform/paths.hpp"

#include <glib.h>

namespace corvane::platform {

std::string user_folder(UserFolder which) {
    const char* base = nullptr;
    switch (which) {
    case UserFolder::Data:
        base = g_get_user_data_dir();
        break;
    case UserFolder::State:
        base = g_get_user_state_dir();
        break;
    case UserFolder::Temp:
        base = g_get_tmp_dir();
        break;
    case UserFolder::Cache:
        base = g_get_user_cache_dir();
        break;
    }
    // GLib owns the string, so it is copied and not freed; a `which` matching no case leaves
    // `base` null and gives an empty string.
    return base != nullptr ? std::string(base) : std::string();
}

} // namespace corvane::platform
