#include "testing/keyring.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace corvane::testing {
namespace {

std::string with_reason(const char* what, GError* error) {
    std::string why = what;
    why += ": ";
    why += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return why;
}

} // namespace

std::string private_keyring_missing() {
    if (std::getenv("CORVANE_TEST_KEYRING") == nullptr) {
        return "not inside scripts/keyring-session (CORVANE_TEST_KEYRING unset)";
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return with_reason("no session bus", error);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        return with_reason("session bus query failed", error);
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE ? std::string() : "no Secret Service on the session bus";
}

} // namespace corvane::testing
