// GIO, GObject and libsecret, opened on the first trash, launch, "Open with" menu or saved
// password instead of at start: with libmount, libselinux and libgcrypt behind them they cost
// the loopback face a fifth of its start. GLib itself stays linked: the folders are resolved
// through it at start.
#include "platform/linux/library_loader.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

namespace {

namespace loader = corvane::platform::loader;

// Versioned runtime names, because the plain .so links usually come only with development
// packages. Each name is used both to load its table and to say which library was missing.
constexpr const char* gobject_soname = "libgobject-2.0.so.0";
constexpr const char* gio_soname = "libgio-2.0.so.0";
constexpr const char* secret_soname = "libsecret-1.so.0";

// Each list is expanded twice, once into the fields of a table and once into the code that binds
// them, so the two cannot drift apart. A new function needs an entry here and a definition of the
// same name in the extern "C" part.
#define CORVANE_GOBJECT_FUNCTIONS(X)                                                               \
    X(g_object_unref)                                                                              \
    X(g_type_check_instance_cast)

#define CORVANE_GIO_FUNCTIONS(X)                                                                   \
    X(g_app_info_equal)                                                                            \
    X(g_app_info_get_all_for_type)                                                                 \
    X(g_app_info_get_default_for_type)                                                             \
    X(g_app_info_get_display_name)                                                                 \
    X(g_app_info_get_id)                                                                           \
    X(g_app_info_get_type)                                                                         \
    X(g_app_info_launch)                                                                           \
    X(g_app_info_launch_default_for_uri)                                                           \
    X(g_bus_get_sync)                                                                              \
    X(g_dbus_connection_call_sync)                                                                 \
    X(g_desktop_app_info_new)                                                                      \
    X(g_file_get_uri)                                                                              \
    X(g_file_info_get_content_type)                                                                \
    X(g_file_info_get_file_type)                                                                   \
    X(g_file_new_for_path)                                                                         \
    X(g_file_query_info)                                                                           \
    X(g_file_trash)

// This list includes secret_service_get_type because SECRET_TYPE_SERVICE expands to a call of it.
#define CORVANE_SECRET_FUNCTIONS(X)                                                                \
    X(secret_item_get_locked)                                                                      \
    X(secret_service_clear_sync)                                                                   \
    X(secret_service_get_type)                                                                     \
    X(secret_service_lookup_sync)                                                                  \
    X(secret_service_open_sync)                                                                    \
    X(secret_service_search_sync)                                                                  \
    X(secret_service_store_sync)                                                                   \
    X(secret_value_get)                                                                            \
    X(secret_value_new)                                                                            \
    X(secret_value_unref)

// The fields bear the names of the C functions. Through a table the name means the library's
// function; on its own it means the definition below, so a forwarding call that dropped the table
// would call itself forever.
struct Gobject {
    CORVANE_GOBJECT_FUNCTIONS(CORVANE_LOADER_FIELD)
};
struct Gio {
    CORVANE_GIO_FUNCTIONS(CORVANE_LOADER_FIELD)
};
struct Secret {
    CORVANE_SECRET_FUNCTIONS(CORVANE_LOADER_FIELD)
};

const Gobject* gobject() {
    // The static is set on the first call, and C++ makes other threads wait for it. Whatever load
    // returns is kept, null included, so a failed load is not tried again while the process runs.
    static const auto* const table =
        loader::load<Gobject>(gobject_soname, [](loader::Binder& bind, Gobject& t) {
            CORVANE_GOBJECT_FUNCTIONS(CORVANE_LOADER_BIND)
        });
    return table;
}

// Null here means that GIO could not be loaded. Functions that can be a caller's first contact
// with GIO test for it; those that need an object from GIO go through in_use.
const Gio* gio() {
    static const auto* const table =
        loader::load<Gio>(gio_soname, [](loader::Binder& bind, Gio& t) {
            CORVANE_GIO_FUNCTIONS(CORVANE_LOADER_BIND)
        });
    return table;
}

// Kept apart from gio(), so trashing or launching does not ask for libsecret.
const Secret* secret() {
    static const auto* const table =
        loader::load<Secret>(secret_soname, [](loader::Binder& bind, Secret& t) {
            CORVANE_SECRET_FUNCTIONS(CORVANE_LOADER_BIND)
        });
    return table;
}

// The entry points fail the way the caller already handles: an error, and no object.
void not_loaded(GError** error, const char* soname) {
    // g_set_error ignores a null error, so callers that want no details may pass none. The
    // separate domain keeps code 0 from being mistaken for one of GIO's own errors. Only GLib is
    // needed here, which is linked, so this works with the other libraries absent.
    g_set_error(error, g_quark_from_static_string("corvane-loader"), 0, "%s could not be loaded",
                soname);
}

} // namespace

extern "C" {

// ---- GObject -------------------------------------------------------------------------------

void g_object_unref(gpointer object) {
    // The test comes before gobject(), so cleaning up after an object that was never made neither
    // opens the library nor passes null on.
    if (object != nullptr) {
        loader::in_use(gobject(), gobject_soname).g_object_unref(object);
    }
}

// Callers seldom write this name: cast macros such as G_FILE expand to it when cast checks are on.
GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType iface_type) {
    return loader::in_use(gobject(), gobject_soname)
        .g_type_check_instance_cast(instance, iface_type);
}

// ---- GIO: entry points ---------------------------------------------------------------------

GFile* g_file_new_for_path(const char* path) {
    // There is no error parameter, so a failed load can only be shown as null. g_file_trash and
    // g_file_query_info turn that null into a GError, which lets callers pass the result straight
    // on.
    const Gio* t = gio();
    return t != nullptr ? t->g_file_new_for_path(path) : nullptr;
}

char* g_file_get_uri(GFile* file) {
    // Carries on the null of g_file_new_for_path, so a caller gets no text and has to test for
    // that before using it.
    return file != nullptr ? loader::in_use(gio(), gio_soname).g_file_get_uri(file) : nullptr;
}

gboolean g_file_trash(GFile* file, GCancellable* cancellable, GError** error) {
    // A null file is taken as the sign of a failed load, since g_file_new_for_path returns null in
    // that case. A null from elsewhere would be reported with the same message.
    if (file == nullptr) {
        not_loaded(error, gio_soname);
        return FALSE;
    }
    return loader::in_use(gio(), gio_soname).g_file_trash(file, cancellable, error);
}

GFileInfo* g_file_query_info(GFile* file, const char* attributes, GFileQueryInfoFlags flags,
                             GCancellable* cancellable, GError** error) {
    // Same rule as in g_file_trash: the null file is where the failed load comes to light, and the
    // caller gets null with the error set.
    if (file == nullptr) {
        not_loaded(error, gio_soname);
        return nullptr;
    }
    return loader::in_use(gio(), gio_soname)
        .g_file_query_info(file, attributes, flags, cancellable, error);
}

gboolean g_app_info_launch_default_for_uri(const char* uri, GAppLaunchContext* context,
                                           GError** error) {
    // The argument is a plain string and says nothing about whether GIO is there, so the table
    // itself has to be tested.
    const Gio* t = gio();
    if (t == nullptr) {
        not_loaded(error, gio_soname);
        return FALSE;
    }
    return t->g_app_info_launch_default_for_uri(uri, context, error);
}

GDBusConnection* g_bus_get_sync(GBusType bus_type, GCancellable* cancellable, GError** error) {
    // This may also be the first use of GIO. The null connection must stop the caller, because
    // g_dbus_connection_call_sync has no such test of its own.
    const Gio* t = gio();
    if (t == nullptr) {
        not_loaded(error, gio_soname);
        return nullptr;
    }
    return t->g_bus_get_sync(bus_type, cancellable, error);
}

GAppInfo* g_app_info_get_default_for_type(const char* content_type, gboolean must_support_uris) {
    // Null is also GIO's answer when a type has no default application, so callers need no
    // separate case for a missing library.
    const Gio* t = gio();
    return t != nullptr ? t->g_app_info_get_default_for_type(content_type, must_support_uris)
                        : nullptr;
}

GList* g_app_info_get_all_for_type(const char* content_type) {
    // A null GList is the empty list, so without GIO the caller simply finds no applications.
    const Gio* t = gio();
    return t != nullptr ? t->g_app_info_get_all_for_type(content_type) : nullptr;
}

GDesktopAppInfo* g_desktop_app_info_new(const char* desktop_id) {
    // GIO returns null for an unknown id too, so a failed load looks like an application that is
    // not installed.
    const Gio* t = gio();
    return t != nullptr ? t->g_desktop_app_info_new(desktop_id) : nullptr;
}

// ---- GIO: the rest -------------------------------------------------------------------------

gboolean g_app_info_equal(GAppInfo* appinfo1, GAppInfo* appinfo2) {
    // From here on the functions work on objects that only a loaded GIO can have made, so they
    // have no fallback result and rely on callers to have tested the object first.
    return loader::in_use(gio(), gio_soname).g_app_info_equal(appinfo1, appinfo2);
}
const char* g_app_info_get_display_name(GAppInfo* appinfo) {
    // The text is passed on uncopied and belongs to appinfo, so it must not be freed or used after
    // the object is released.
    return loader::in_use(gio(), gio_soname).g_app_info_get_display_name(appinfo);
}
const char* g_app_info_get_id(GAppInfo* appinfo) {
    return loader::in_use(gio(), gio_soname).g_app_info_get_id(appinfo);
}
// Reached through the G_APP_INFO cast macro. It takes no object and has no fallback, unlike
// secret_service_get_type, so it belongs after an entry point has succeeded.
GType g_app_info_get_type() {
    return loader::in_use(gio(), gio_soname).g_app_info_get_type();
}
gboolean g_app_info_launch(GAppInfo* appinfo, GList* files, GAppLaunchContext* context,
                           GError** error) {
    // No not_loaded here: an error, if set, is GIO's own report about the launch.
    return loader::in_use(gio(), gio_soname).g_app_info_launch(appinfo, files, context, error);
}
GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name,
                                      const gchar* object_path, const gchar* interface_name,
                                      const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags,
                                      gint timeout_msec, GCancellable* cancellable,
                                      GError** error) {
    // Blocks the calling thread until the reply, an error or the timeout.
    return loader::in_use(gio(), gio_soname)
        .g_dbus_connection_call_sync(connection, bus_name, object_path, interface_name, method_name,
                                     parameters, reply_type, flags, timeout_msec, cancellable,
                                     error);
}
const char* g_file_info_get_content_type(GFileInfo* info) {
    // Gives a value only if the content type was among the attributes asked of g_file_query_info.
    return loader::in_use(gio(), gio_soname).g_file_info_get_content_type(info);
}
GFileType g_file_info_get_file_type(GFileInfo* info) {
    return loader::in_use(gio(), gio_soname).g_file_info_get_file_type(info);
}

// ---- libsecret -----------------------------------------------------------------------------

GType secret_service_get_type() {
    // Only ever an argument of secret_service_open_sync, which reports the library missing.
    const Secret* t = secret();
    // As an argument it is evaluated before secret_service_open_sync runs, so this call is often
    // the one that loads libsecret. If that fails, the kept null makes the open report it.
    return t != nullptr ? t->secret_service_get_type() : G_TYPE_INVALID;
}

SecretService* secret_service_open_sync(GType service_gtype, const gchar* service_bus_name,
                                        SecretServiceFlags flags, GCancellable* cancellable,
                                        GError** error) {
    const Secret* t = secret();
    // The gate for the password functions: a null service with the error set tells the caller to
    // go no further.
    if (t == nullptr) {
        not_loaded(error, secret_soname);
        return nullptr;
    }
    return t->secret_service_open_sync(service_gtype, service_bus_name, flags, cancellable, error);
}

SecretValue* secret_service_lookup_sync(SecretService* service, const SecretSchema* schema,
                                        GHashTable* attributes, GCancellable* cancellable,
                                        GError** error) {
    // Needs the service from secret_service_open_sync. A null result without an error means that
    // nothing matched.
    return loader::in_use(secret(), secret_soname)
        .secret_service_lookup_sync(service, schema, attributes, cancellable, error);
}

gboolean secret_service_store_sync(SecretService* service, const SecretSchema* schema,
                                   GHashTable* attributes, const gchar* collection,
                                   const gchar* label, SecretValue* value,
                                   GCancellable* cancellable, GError** error) {
    // Both the service and the value must already come from libsecret, so the library is loaded by
    // now.
    return loader::in_use(secret(), secret_soname)
        .secret_service_store_sync(service, schema, attributes, collection, label, value,
                                   cancellable, error);
}

GList* secret_service_search_sync(SecretService* service, const SecretSchema* schema,
                                  GHashTable* attributes, SecretSearchFlags flags,
                                  GCancellable* cancellable, GError** error) {
    return loader::in_use(secret(), secret_soname)
        .secret_service_search_sync(service, schema, attributes, flags, cancellable, error);
}

gboolean secret_item_get_locked(SecretItem* self) {
    // Items come from the list that secret_service_search_sync returns.
    return loader::in_use(secret(), secret_soname).secret_item_get_locked(self);
}

gboolean secret_service_clear_sync(SecretService* service, const SecretSchema* schema,
                                   GHashTable* attributes, GCancellable* cancellable,
                                   GError** error) {
    return loader::in_use(secret(), secret_soname)
        .secret_service_clear_sync(service, schema, attributes, cancellable, error);
}

const gchar* secret_value_get(SecretValue* value, gsize* length) {
    // The returned bytes belong to the value and end with its last reference, so copy them before
    // secret_value_unref.
    return loader::in_use(secret(), secret_soname).secret_value_get(value, length);
}

SecretValue* secret_value_new(const gchar* secret_text, gssize length, const gchar* content_type) {
    // Nothing in the arguments shows that libsecret is loaded, and there is no error to set, so
    // open the service first.
    return loader::in_use(secret(), secret_soname)
        .secret_value_new(secret_text, length, content_type);
}

void secret_value_unref(gpointer value) {
    // As in g_object_unref, releasing a value that was never obtained does not load the library.
    if (value != nullptr) {
        loader::in_use(secret(), secret_soname).secret_value_unref(value);
    }
}

} // extern "C"
