#ifndef __linux__
#error "trash_gio.cpp is the Linux implementation"
#endif

#include "platform/trash.hpp"

#include <gio/gio.h>

namespace corvane::platform {

Result<void, std::string> move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // g_file_trash never falls back to deleting: it fails where no trash can be used.
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok == FALSE) {
        std::string text = error != nullptr ? error->message : "cannot move to trash";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

} // namespace corvane::platform
