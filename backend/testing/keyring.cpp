/*
 * Gives a test a Secret Service apart from the developer's own, or says why none is there.
 * LockedKeyring::start() builds it in steps that need each other: the bus, the keyring daemon on
 * it, the lock on its collection, then the prompter on a thread with its own connection. After
 * that two threads share the list of held D-Bus calls under one mutex: on_call() adds to it,
 * wait_prompt() watches it from the test's side, and dismiss() or the prompter's shutdown answers
 * the calls and empties it. Teardown runs backwards, with the bus last.
 */
#include "testing/keyring.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

// Takes over `error` and frees it. Only the local copy of the pointer is nulled, so a caller must
// not touch its own afterwards. A null `error` gives "unknown error".
std::string with_reason(const char* what, GError* error) {
    std::string why = what;
    why += ": ";
    why += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return why;
}

} // namespace

// Checks from the cheapest to the dearest and stops at the first failure. The variable comes
// first, so without it no bus is contacted at all.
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
    // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool must not be
    // passed here.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE ? std::string() : "no Secret Service on the session bus";
}

} // namespace corvane::testing

namespace corvane::testing {

namespace {

// GDBus checks incoming calls against this description: a method or signature not listed is
// refused before on_call() sees it. No method has an output argument, which is why an empty reply
// is enough for StopPrompting.
constexpr const char* prompter_xml =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
    "</interface></node>";

// A failed or timed-out query counts as not owned, so the polling in start() simply tries again.
bool name_owned(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

} // namespace

// The prompter's own connection and main loop, on a thread of its own: each call to show a
// prompt is kept unanswered until dismissed.
struct LockedKeyring::Prompter {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    // Each entry is an invocation this object still owes a reply. Replying consumes the
    // invocation, so the list must be cleared right after its calls are answered.
    std::vector<GDBusMethodInvocation*> held;
    // Set under `mutex` once the prompter's bus name is held; start() waits for it.
    bool ready = false;
    std::thread thread;

    ~Prompter() {
        // The quit is queued on the context the thread owns, to run inside the loop.
        // g_main_loop_run() marks the loop as running when it enters, so a direct quit that came
        // just before would be lost.
        g_main_context_invoke(
            context,
            [](gpointer self) -> gboolean {
                g_main_loop_quit(static_cast<Prompter*>(self)->loop);
                return G_SOURCE_REMOVE;
            },
            this);
        // The thread uses the loop, the context and this object, so it must have ended before they
        // are released.
        if (thread.joinable()) {
            thread.join();
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Runs on the prompter's thread. Anything but StopPrompting is held, so BeginPrompting already
    // counts as a prompt for wait_prompt(), and the keyring gets no further until that call is
    // answered.
    static void on_call(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                        const gchar* /*interface*/, const gchar* method, GVariant* /*params*/,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Prompter*>(data);
        if (std::string_view(method) == "StopPrompting") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        const std::lock_guard lock(self->mutex);
        self->held.push_back(invocation);
        self->changed.notify_all();
    }

    void run(const std::string& address) {
        // GDBus delivers calls to the context that is the thread's default when the object is
        // registered. Without this push they would go to the global context, which `loop` does not
        // run.
        g_main_context_push_thread_default(context);
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool owned = false;
        if (bus != nullptr) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(prompter_xml, nullptr);
            static const GDBusInterfaceVTable vtable = {&Prompter::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/gnome/keyring/Prompter",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4U),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // Another answer means the name is not ours now, and prompts would go elsewhere.
                owned = code == 1; // the primary owner
                g_variant_unref(reply);
            }
        }
        {
            const std::lock_guard lock(mutex);
            ready = owned;
        }
        changed.notify_all();
        // Without the name the loop is skipped, and the thread cleans up and ends by itself.
        if (owned) {
            g_main_loop_run(loop);
        }
        // The loop has stopped, so no handler can add to the list any more. Calls still held get
        // an error reply while the connection is open.
        for (GDBusMethodInvocation* call : held) {
            g_dbus_method_invocation_return_dbus_error(call, "org.gnome.keyring.Prompter.Error",
                                                       "the test ended");
        }
        held.clear();
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_context_pop_thread_default(context);
    }
};

// An early return destroys `out`, whose destructor stops whatever was started up to that point, so
// no step needs its own cleanup.
std::unique_ptr<LockedKeyring> LockedKeyring::start(const std::filesystem::path& dir,
                                                    std::string& why) {
    if (run_program({"dbus-daemon", "--version"}).exit_code != 0 ||
        run_program({"gnome-keyring-daemon", "--version"}).exit_code != 0) {
        why = "dbus-daemon or gnome-keyring-daemon missing (scripts/setup installs them)";
        return nullptr;
    }
    std::unique_ptr<LockedKeyring> out(new LockedKeyring());
    std::error_code ec;
    // These become the daemon's home, data and runtime directories below, which keeps its files
    // inside `dir`.
    for (const char* sub : {"home", "data", "run"}) {
        std::filesystem::create_directories(dir / sub, ec);
        std::filesystem::permissions(dir / sub, std::filesystem::perms::owner_all, ec);
    }
    out->m_address = address_for(dir);
    out->m_bus = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=1", "--address=" + out->m_address});
    // The daemon prints its address once it listens, so this line is the signal that clients can
    // connect. The text itself is not needed, as the address was chosen beforehand.
    if (!out->m_bus->read_line(std::chrono::seconds(10))) {
        why = "the test's own bus did not start";
        return nullptr;
    }
    // `env` replaces itself with the daemon, so the process that Child later stops is the daemon
    // itself. With --unlock the daemon reads the password from its standard input, up to the end
    // that Child gives it.
    out->m_keyring = std::make_unique<Child>(
        std::vector<std::string>{
            "env", "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
            "XDG_RUNTIME_DIR=" + (dir / "run").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + out->m_address, "gnome-keyring-daemon", "--foreground",
            "--unlock", "--components=secrets"},
        "corvane-test");
    // Connects by address, because g_bus_get_sync() would follow this process's session bus
    // setting instead.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        out->m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) {
        why = "cannot reach the test's own bus";
        return nullptr;
    }
    bool up = false;
    // The daemon gives no line to wait for, so its name is polled: 100 tries with 100 ms between
    // them, about 10 seconds when the queries answer at once.
    for (int i = 0; i < 100 && !up; ++i) {
        up = name_owned(bus, "org.freedesktop.secrets");
        if (!up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Locked, as after the desktop locked it: the next write asks for the unlock prompt.
    GError* error = nullptr;
    GVariant* locked = up ? g_dbus_connection_call_sync(
                                bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new_parsed(
                                    "([objectpath '/org/freedesktop/secrets/collection/login'],)"),
                                nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error)
                          : nullptr;
    g_object_unref(bus);
    // Null covers two cases. `up` tells them apart, and `error` can be set only when the Lock call
    // was made.
    if (locked == nullptr) {
        why = up ? with_reason("the keyring's login collection did not lock", error)
                 : "the test's own keyring did not start";
        return nullptr;
    }
    g_variant_unref(locked);
    out->m_prompter = std::make_unique<Prompter>();
    Prompter& prompter = *out->m_prompter;
    // The thread keeps a reference to the Prompter, which stays put on the heap when `out` is
    // moved to the caller. The address is copied.
    prompter.thread = std::thread([&prompter, address = out->m_address] { prompter.run(address); });
    std::unique_lock lock(prompter.mutex);
    if (!prompter.changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return prompter.ready; })) {
        why = "the stand-in prompter did not take its name";
        lock.unlock();
        return nullptr;
    }
    return out;
}

std::string LockedKeyring::address_for(const std::filesystem::path& dir) {
    return "unix:path=" + (dir / "bus").string();
}

// The prompter goes first, while the bus can still carry its last replies, then the keyring, then
// the bus both were connected to.
LockedKeyring::~LockedKeyring() {
    m_prompter.reset();
    m_keyring.reset();
    m_bus.reset();
}

// Does not use up the prompt: it answers true at once while a call is held, until dismiss() has
// emptied the list.
bool LockedKeyring::wait_prompt(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_prompter->mutex);
    return m_prompter->changed.wait_for(lock, limit, [&] { return !m_prompter->held.empty(); });
}

// The answers are sent on the prompter's thread, so this may return before they are out. With
// nothing held it does nothing.
void LockedKeyring::dismiss() {
    g_main_context_invoke(
        m_prompter->context,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Prompter*>(data);
            const std::lock_guard lock(self->mutex);
            for (GDBusMethodInvocation* call : self->held) {
                g_dbus_method_invocation_return_dbus_error(call, "org.gnome.keyring.Prompter.Error",
                                                           "dismissed");
            }
            self->held.clear();
            return G_SOURCE_REMOVE;
        },
        m_prompter.get());
}

} // namespace corvane::testing
