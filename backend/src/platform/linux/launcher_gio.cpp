/*
 * Opens paths and URLs with the desktop's registered programs through GIO. Paths become file URIs
 * first, so both kinds of input end in the same launch call. Revealing an item asks the file
 * manager over the session bus, then falls back to opening the parent folder.
 */
#ifndef __linux__
#error "launcher_gio.cpp is the Linux implementation"
#endif

#include "platform/launcher.hpp"

#include <gio/gio.h>

namespace corvane::platform {

namespace {

// The text is copied before g_clear_error frees it and nulls the caller's pointer; the fallback
// covers a failure that set no error.
std::string take_message(GError*& error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

std::string uri_of(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out(uri != nullptr ? uri : "");
    g_free(uri);
    g_object_unref(file);
    return out;
}

Result<void, std::string> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    // One URI handed to the registered program: no shell, no command line built from text.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
        return fail(take_message(error, "no program could open it"));
    }
    return {};
}

Result<void, std::string> show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return fail(take_message(error, "no session bus"));
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // g_variant_new consumes the builder, and the call takes the floating tuple, so neither is
    // freed here. The wait for a reply ends after 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        return fail(take_message(error, "ShowItems failed"));
    }
    g_variant_unref(reply);
    return {};
}

class GioLauncher final : public Launcher {
public:
    Result<void, std::string> open_path(const std::string& path) override {
        return launch_uri(uri_of(path));
    }

    Result<void, std::string> open_url(const std::string& url) override { return launch_uri(url); }

    Result<void, std::string> reveal(const std::string& path) override {
        // This error is dropped: only a failure of the fallback reaches the caller.
        if (show_items(uri_of(path))) {
            return {};
        }
        // "/a/b.txt" gives "/a"; "/b.txt" has its cut at 0 and gives "/", as does a path without a
        // slash.
        const auto cut = path.find_last_of('/');
        const std::string parent = cut == std::string::npos || cut == 0 ? "/" : path.substr(0, cut);
        return launch_uri(uri_of(parent));
    }
};

} // namespace

Launcher& system_launcher() {
    static GioLauncher launcher;
    return launcher;
}

} // namespace corvane::platform
