/*
 * Builds the "Open with" entries for a path from GIO's program registry and starts the one chosen.
 * The path's content type selects the programs, the default coming first. An entry carries just a
 * label and a desktop id, so no GIO object outlives a call, and invoke looks the program up again
 * by that id. GIO errors become plain text on the way out.
 */
#ifndef __linux__
#error "shell_menu_gio.cpp is the Linux implementation"
#endif

#include "platform/shell_menu.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace corvane::platform {

namespace {

// The message is copied before g_clear_error frees it and nulls the caller's pointer; `fallback`
// serves when GIO set no error.
std::string take_message(GError*& error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

// The id must not be null, as a std::string cannot be built from null; entries checks this before
// both calls.
ShellEntry entry_of(GAppInfo* app) {
    return {std::string("Open with ") + g_app_info_get_display_name(app), g_app_info_get_id(app)};
}

class GioShellMenu final : public ShellMenu {
public:
    Result<std::vector<ShellEntry>, std::string> entries(const std::string& path,
                                                         MenuTarget target) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        GFileInfo* info = g_file_query_info(
            file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
            G_FILE_QUERY_INFO_NONE, nullptr, &error);
        g_object_unref(file);
        if (info == nullptr) {
            return fail("path: " + take_message(error, "cannot be read"));
        }
        const bool folder = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY;
        const char* type = g_file_info_get_content_type(info);
        // Copied into a string here because `type` points into `info`, which is released next.
        const std::string content_type =
            folder ? "inode/directory" : (type != nullptr ? type : "application/octet-stream");
        g_object_unref(info);
        if (target == MenuTarget::background && !folder) {
            return fail(std::string("path: not a folder"));
        }

        std::vector<ShellEntry> out;
        GAppInfo* fallback = g_app_info_get_default_for_type(content_type.c_str(), FALSE);
        // A program without a desktop id is left out, since invoke could not find it again.
        if (fallback != nullptr && g_app_info_get_id(fallback) != nullptr) {
            out.push_back(entry_of(fallback));
        }
        GList* all = g_app_info_get_all_for_type(content_type.c_str());
        for (GList* it = all; it != nullptr; it = it->next) {
            auto* app = static_cast<GAppInfo*>(it->data);
            // The full list can hold the default too; skipping it there keeps it once, at the
            // front.
            const bool is_default = fallback != nullptr && g_app_info_equal(app, fallback);
            if (!is_default && g_app_info_get_id(app) != nullptr) {
                out.push_back(entry_of(app));
            }
        }
        g_list_free_full(all, g_object_unref);
        if (fallback != nullptr) {
            g_object_unref(fallback);
        }
        return out;
    }

    Result<void, std::string> invoke(const ShellEntry& entry, const std::string& path) override {
        GDesktopAppInfo* app = g_desktop_app_info_new(entry.program.c_str());
        if (app == nullptr) {
            return fail("program " + entry.program + " is no longer installed");
        }
        // The file goes to the program as one argument of its own: never through a shell.
        GFile* file = g_file_new_for_path(path.c_str());
        // A one-node list on the stack, so just the file needs releasing afterwards.
        GList files{file, nullptr, nullptr};
        GError* error = nullptr;
        const gboolean launched = g_app_info_launch(G_APP_INFO(app), &files, nullptr, &error);
        g_object_unref(file);
        g_object_unref(app);
        if (launched == FALSE) {
            return fail(take_message(error, "the program did not start"));
        }
        return {};
    }
};

} // namespace

ShellMenu& system_shell_menu() {
    static GioShellMenu menu;
    return menu;
}

} // namespace corvane::platform
