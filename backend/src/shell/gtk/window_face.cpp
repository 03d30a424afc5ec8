/*
 * Shows the program's windows with GTK and WebKit, and carries messages between their pages and
 * the WindowHost. GTK objects belong to the thread that runs gtk_main, so calls from other threads
 * are queued there by post_to_gtk, or by on_gtk when a result is needed. A page's message arrives
 * in on_script_message, waits in its window's queue, goes to the host through take_held, and its
 * answer comes back through deliver, whose completion lets more messages through. run_window_face
 * sets this up in a fixed order: environment, GTK, windows, host start, main loop, finish.
 */
#include "shell/gtk/window_face.hpp"

#include "shell/gtk/popup_menu.hpp"
#include "shell/window_host.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvane::shell {

namespace {

constexpr const char* scheme = "cv-app";
constexpr std::string_view origin_prefix = "cv-app://app/";
// Used both as the detail of the signal name and for the registration in open; the two must be
// equal or messages never reach on_script_message.
constexpr const char* handler_name = "cv";
// The page's host module defines this receiver; data travels as an argument, never as script.
constexpr const char* receive_script = "window.__corvaneHost && window.__corvaneHost.receive(m)";
// Set to "1" at start, lets a WebDriver session drive the main window (the end-to-end tests).
constexpr const char* automation_env = "CORVANE_AUTOMATION";

using Kind = WindowEvent::Kind;

class GtkFace;

// Runs a job on the GTK main thread from any thread.
void post_to_gtk(std::function<void()> job) {
    // Default priority puts the job level with ordinary events instead of behind redraws, as a
    // plain idle callback would be. Jobs of equal priority run in the order they were queued,
    // which keeps frames for a page in sequence.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes the source one-shot; GLib then calls the destroy function below, which frees
            // the job.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Written once in run_window_face, before the host is started, and only read afterwards.
std::thread::id g_gtk_thread;
// Becomes true once the main loop has returned. It is atomic because threads waiting in on_gtk
// poll it.
std::atomic<bool> g_gtk_closed{false};

// Runs `fn` on the GTK thread and waits for its result. Never blocks the GTK thread itself,
// and gives up once the GTK loop has ended.
template <class R, class F> R on_gtk(F fn) {
    // Queuing the job and waiting here would deadlock, since the loop that should run it is the
    // caller.
    if (std::this_thread::get_id() == g_gtk_thread) {
        return fn();
    }
    if (g_gtk_closed.load()) {
        return tl::make_unexpected(std::string("the window is closed"));
    }
    // A packaged_task can only be moved, but std::function needs a copyable callable, so the
    // lambda captures a shared pointer. That also keeps the task alive in the queue if the waiting
    // thread gives up first.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    post_to_gtk([task] { (*task)(); });
    // A job queued just as the loop ends may never run, so the wait wakes every 50 ms to look at
    // the closed flag instead of blocking for good.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (g_gtk_closed.load()) {
            return tl::make_unexpected(std::string("the window is closed"));
        }
    }
    // If the queued task is destroyed without having run, the future becomes ready with a broken
    // promise, which get throws as future_error. It is reported like a closed window.
    try {
        return result.get();
    } catch (const std::future_error&) {
        return tl::make_unexpected(std::string("the window is closed"));
    }
}

// One top-level window with its web view. GTK owns both widgets, and the pointers here are
// borrowed and cleared in on_destroy, so methods test them on the GTK thread before use. Signal
// handlers receive a raw this, which GtkFace keeps valid by holding a shared pointer; work that
// outlives a call takes a weak pointer instead.
class NativeWindow final : public Window, public std::enable_shared_from_this<NativeWindow> {
public:
    NativeWindow(WindowHost& app, std::string label) : m_app(app), m_label(std::move(label)) {}

    /// Builds the window and its view and loads its page; on the GTK thread. A view
    /// `automated` is the one a WebDriver session drives; `software_gl` tells that the only GL
    /// is Mesa's software one.
    Result<void, std::string> open(const WindowConfig& config, WebKitWebContext* context,
                                   bool automated, bool software_gl);

    // Borrowed, and null before open and after the window was destroyed.
    [[nodiscard]] WebKitWebView* view() const { return m_view; }

    /// Delivers a frame to the page, an answer or an event; on the GTK thread. The page has
    /// taken it once its receiver has run.
    void deliver(const std::string& frame, bool answer = false) {
        // A frame that arrives after the window was destroyed is dropped here, before it enters
        // the byte count.
        if (m_view == nullptr) {
            return;
        }
        // g_variant_new_string accepts only valid UTF-8, so bad bytes are replaced first, in a
        // copy.
        std::string text = frame;
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            text = valid;
            g_free(valid);
        }
        // The dictionary names the script's arguments: the key m is the m that receive_script
        // passes on.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(text.c_str()));
        // Counts the frame's original size, not that of the repaired text, which can be longer.
        // Delivery carries the same number, so the subtraction on completion cancels it exactly.
        m_flow.unsent_bytes += frame.size();
        auto* taken = new Delivery{weak_from_this(), frame.size(), answer};
        webkit_web_view_call_async_javascript_function(
            m_view, receive_script, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                // Takes back the Delivery allocated above, so it is freed whether or not the
                // window still exists.
                std::unique_ptr<Delivery> done(static_cast<Delivery*>(data));
                GError* error = nullptr;
                // The finish call is needed on failure too. An error from the page's script is
                // dropped and the frame still counts as taken; otherwise one failed delivery would
                // hold back flow control for good.
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(view), result, &error)) {
                    g_object_unref(value);
                }
                g_clear_error(&error);
                if (auto self = done->window.lock()) {
                    self->m_flow.unsent_bytes -= done->bytes;
                    // Only answers settle a debt to the page. Events add to the unsent bytes but
                    // leave owed alone.
                    if (done->answer) {
                        --self->m_flow.owed;
                    }
                    // The counters have just dropped, so messages held back by the limits may now
                    // pass.
                    self->take_held();
                }
            },
            taken);
    }

    [[nodiscard]] std::string label() const override { return m_label; }

    [[nodiscard]] Result<PhysicalSize, WindowError> outer_size() const override {
        return on_gtk<Result<PhysicalSize, WindowError>>(
            [this]() -> Result<PhysicalSize, WindowError> {
                GdkWindow* gdk = gdk_window();
                if (gdk == nullptr) {
                    return fail(closed_text());
                }
                // GDK reports the frame in logical pixels; multiplying by the scale gives physical
                // ones. A frame of 800 by 600 at scale 2 is returned as 1600 by 1200.
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                const int scale = gdk_window_get_scale_factor(gdk);
                return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                                    static_cast<std::uint32_t>(frame.height * scale)};
            });
    }

    [[nodiscard]] Result<PhysicalPosition, WindowError> outer_position() const override {
        return on_gtk<Result<PhysicalPosition, WindowError>>(
            [this]() -> Result<PhysicalPosition, WindowError> {
                GdkWindow* gdk = gdk_window();
                if (gdk == nullptr) {
                    return fail(closed_text());
                }
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                const int scale = gdk_window_get_scale_factor(gdk);
                return PhysicalPosition{frame.x * scale, frame.y * scale};
            });
    }

    [[nodiscard]] Result<double, WindowError> scale_factor() const override {
        return on_gtk<Result<double, WindowError>>([this]() -> Result<double, WindowError> {
            if (m_window == nullptr) {
                return fail(closed_text());
            }
            return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
        });
    }

    [[nodiscard]] Result<bool, WindowError> is_maximized() const override {
        return query([this] { return gtk_window_is_maximized(m_window) != FALSE; });
    }
    // GTK is not asked here: the flag is kept by on_window_state, so it follows what was reported,
    // not what minimize requested.
    [[nodiscard]] Result<bool, WindowError> is_minimized() const override {
        return query([this] { return m_minimized; });
    }
    [[nodiscard]] Result<bool, WindowError> is_visible() const override {
        return query([this] { return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE; });
    }

    Result<void, WindowError> set_size(LogicalSize size) override {
        // Written as a negated condition so that NaN, for which every comparison is false, is
        // refused too. The upper bound keeps the rounded values well inside int.
        if (!(size.width >= 1 && size.height >= 1 && size.width < 1e5 && size.height < 1e5)) {
            return fail(std::string("invalid window size"));
        }
        return act([this, size] {
            // lround rounds halves away from zero, so a width of 800.5 becomes 801.
            gtk_window_resize(m_window, static_cast<int>(std::lround(size.width)),
                              static_cast<int>(std::lround(size.height)));
        });
    }

    Result<void, WindowError> set_position(PhysicalPosition position) override {
        return act([this, position] {
            // The lower bound of 1 keeps the divisions below from dividing by zero.
            const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
            // GTK moves in logical pixels. Integer division truncates toward zero, so x = 101 at
            // scale 2 moves to 50, which outer_position then reports as 100.
            gtk_window_move(m_window, position.x / scale, position.y / scale);
        });
    }

    Result<void, WindowError> show() override {
        return act([this] { gtk_widget_show(GTK_WIDGET(m_window)); });
    }
    Result<void, WindowError> hide() override {
        return act([this] { gtk_widget_hide(GTK_WIDGET(m_window)); });
    }
    Result<void, WindowError> minimize() override {
        return act([this] { gtk_window_iconify(m_window); });
    }
    Result<void, WindowError> unminimize() override {
        return act([this] { gtk_window_deiconify(m_window); });
    }
    Result<void, WindowError> toggle_maximize() override {
        return act([this] {
            // The state is the one last reported to GTK, so a toggle made before an earlier one
            // has taken effect still sees the old state.
            if (gtk_window_is_maximized(m_window)) {
                gtk_window_unmaximize(m_window);
            } else {
                gtk_window_maximize(m_window);
            }
        });
    }
    Result<void, WindowError> set_focus() override {
        // The call comes from the program and carries no input event, so there is no event time to
        // pass.
        return act([this] { gtk_window_present_with_time(m_window, GDK_CURRENT_TIME); });
    }
    Result<void, WindowError> close() override {
        // Asks as a user's close would: the delete event comes later from the main loop, so
        // success here means requested, not yet closed.
        return act([this] { gtk_window_close(m_window); });
    }
    // Hands the pointer to the window manager, which needs the button, root position and time of a
    // real press. on_press recorded them, so this works only between that press and its release.
    Result<void, WindowError> start_dragging() override {
        return on_gtk<Result<void, WindowError>>([this]() -> Result<void, WindowError> {
            if (m_window == nullptr) {
                return fail(closed_text());
            }
            if (!m_press.held) {
                return fail(std::string("no pointer button is held on the window"));
            }
            gtk_window_begin_move_drag(m_window, static_cast<gint>(m_press.button),
                                       static_cast<gint>(m_press.x_root),
                                       static_cast<gint>(m_press.y_root), m_press.time);
            // The window manager takes over the pointer and the release may not reach the view.
            // Clearing the flag makes a second call fail until there is a new press.
            m_press.held = false;
            return {};
        });
    }

    [[nodiscard]] bool has_popup_menus() const override { return true; }

    Result<void, WindowError> popup_menu(std::vector<MenuItem> items, MenuChoice chosen) override {
        // The choice is the program's business: it goes to the loop thread.
        auto closed = [app = &m_app, chosen = std::move(chosen)](std::uint32_t id) {
            (void)app->post_to_loop([chosen, id] { chosen(id); });
        };
        // Returns once the menu is up or has failed to show; the choice follows later through
        // closed, with 0 when nothing was chosen.
        return on_gtk<Result<void, WindowError>>(
            [this, items = std::move(items), closed]() -> Result<void, WindowError> {
                if (m_window == nullptr) {
                    return fail(closed_text());
                }
                return gtk::popup_at_pointer(m_window, items, closed);
            });
    }

private:
    // The last press on the view that did not start an edge resize, kept for start_dragging.
    // Positions are relative to the root window, as the drag call expects.
    struct Press {
        bool held = false;
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };

    [[nodiscard]] std::string closed_text() const { return "window " + m_label + " is closed"; }

    // Null after the window was destroyed and also before it is first realized, so callers need
    // this check even with a live m_window.
    [[nodiscard]] GdkWindow* gdk_window() const {
        return m_window == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(m_window));
    }

    // Runs fn on the GTK thread if the window still exists. The test sits inside the job because
    // the window can be destroyed between queuing and running it.
    template <class F> Result<void, WindowError> act(F fn) {
        return on_gtk<Result<void, WindowError>>([this, fn]() -> Result<void, WindowError> {
            if (m_window == nullptr) {
                return fail(closed_text());
            }
            fn();
            return {};
        });
    }

    // The counterpart of act for yes-or-no questions, with the same test inside the job.
    template <class F> Result<bool, WindowError> query(F fn) const {
        return on_gtk<Result<bool, WindowError>>([this, fn]() -> Result<bool, WindowError> {
            if (m_window == nullptr) {
                return fail(closed_text());
            }
            return fn();
        });
    }

    void send_resized() {
        int width = 0;
        int height = 0;
        // The size is logical and is sent in physical pixels: 900 by 600 at scale 2 gives
        // {"width":1800,"height":1200}.
        gtk_window_get_size(m_window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
        m_app.window_scoped_event(m_label, resized_event,
                                  "{\"width\":" + std::to_string(width * scale) +
                                      ",\"height\":" + std::to_string(height * scale) + "}");
    }

    // A configure event covers both moves and resizes, so the new rectangle is compared with the
    // last one to tell which happened; both can. As m_last starts at zero, the first event counts
    // as a resize, but as a move only if the position is not 0,0.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        if (e->width != self->m_last.width || e->height != self->m_last.height) {
            self->m_app.window_event(self->m_label, Kind::Resized);
            self->send_resized();
        }
        if (e->x != self->m_last.x || e->y != self->m_last.y) {
            self->m_app.window_event(self->m_label, Kind::Moved);
        }
        self->m_last = GdkRectangle{e->x, e->y, e->width, e->height};
        // GTK's own handler must still run to lay out the window at its new size.
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        // Read from the new state on every event, so the flag stays right whichever bits changed.
        self->m_minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if ((e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
            // The page moved under a pointer that did not: a tooltip shown before (the
            // title bar's own "Maximize") would stay painted until the pointer moved again.
            if (self->m_view != nullptr) {
                gtk_widget_set_has_tooltip(GTK_WIDGET(self->m_view), FALSE);
                gtk_widget_trigger_tooltip_query(GTK_WIDGET(self->m_view));
            }
            self->send_resized();
        }
        return FALSE;
    }

    // Connected to both focus-in-event and focus-out-event; the event's in field tells them apart.
    static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        self->m_app.window_event(self->m_label, e->in ? Kind::Focused : Kind::Unfocused);
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        self->m_app.window_event(self->m_label, Kind::CloseRequested);
        // FALSE lets GTK go on to destroy the window, so the host is told of the close but cannot
        // stop it through this handler.
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        // Both pointers are cleared before the host hears of it, so a call it makes back into this
        // window gets the closed error instead of a dead widget.
        self->m_window = nullptr;
        self->m_view = nullptr;
        self->m_app.window_event(self->m_label, Kind::Destroyed);
    }

    // The edge of the window under a point of the view, for resizing; none when the point
    // is inside or the window cannot be resized from its edges now.
    [[nodiscard]] std::optional<GdkWindowEdge> edge_at(double x, double y) const {
        // m_view needs no test of its own, because on_destroy clears it together with m_window.
        if (!m_resize_edges || m_window == nullptr || gtk_window_is_maximized(m_window)) {
            return std::nullopt;
        }
        constexpr double grip = 6;
        // The page's scrollbars reach the right edge with their thumbs inside a 2 px clear
        // border: between the corners only that border resizes, so the thumbs take the pointer.
        constexpr double right_grip = 2;
        const double w = gtk_widget_get_allocated_width(GTK_WIDGET(m_view));
        const double h = gtk_widget_get_allocated_height(GTK_WIDGET(m_view));
        const bool left = x < grip;
        // In a view 1000 wide, the corners begin at x = 994 but the plain right edge only at 998.
        // So x = 995 resizes near the top or bottom and belongs to the page in between.
        const bool right_corner = x >= w - grip;
        const bool right = x >= w - right_grip;
        const bool top = y < grip;
        const bool bottom = y >= h - grip;
        // Corners are tested before sides: a point in a corner also satisfies top or bottom and
        // would otherwise resize in one direction only.
        if (top && left)
            return GDK_WINDOW_EDGE_NORTH_WEST;
        if (top && right_corner)
            return GDK_WINDOW_EDGE_NORTH_EAST;
        if (bottom && left)
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        if (bottom && right_corner)
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        if (top)
            return GDK_WINDOW_EDGE_NORTH;
        if (bottom)
            return GDK_WINDOW_EDGE_SOUTH;
        if (left)
            return GDK_WINDOW_EDGE_WEST;
        if (right)
            return GDK_WINDOW_EDGE_EAST;
        return std::nullopt;
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        // A double click also sends a separate event type after its second press. Skipping it
        // avoids handling that press twice.
        if (e->type != GDK_BUTTON_PRESS) {
            return FALSE;
        }
        if (e->button == GDK_BUTTON_PRIMARY) {
            if (auto edge = self->edge_at(e->x, e->y)) {
                gtk_window_begin_resize_drag(self->m_window, *edge, static_cast<gint>(e->button),
                                             static_cast<gint>(e->x_root),
                                             static_cast<gint>(e->y_root), e->time);
                // TRUE stops the event, so the page does not see the press that starts a resize,
                // and m_press is left as it was.
                return TRUE;
            }
        }
        // The page gets this press as well and may answer it by asking for start_dragging, which
        // reads this record.
        self->m_press = Press{true, e->button, e->x_root, e->y_root, e->time};
        return FALSE;
    }

    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        // Indexed by GdkWindowEdge, so the order must follow that enum: north-west is 0,
        // south-east is 7.
        static constexpr const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                                "e-resize",  "sw-resize", "s-resize",  "se-resize"};
        const auto edge = self->edge_at(e->x, e->y);
        // The cursor is touched only when the edge changes. Setting it on every motion would
        // override the cursors the page chooses for its own content.
        if (edge == self->m_cursor_edge) {
            return FALSE;
        }
        self->m_cursor_edge = edge;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        GdkCursor* cursor =
            edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk), names[*edge]) : nullptr;
        // A null cursor, on leaving an edge, goes back to the one inherited from the parent
        // window.
        gdk_window_set_cursor(gdk, cursor);
        if (cursor != nullptr) {
            // The GDK window keeps its own reference, so the one from creation is given up.
            g_object_unref(cursor);
        }
        return edge.has_value() ? TRUE : FALSE;
    }

    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self_ptr) {
        static_cast<NativeWindow*>(self_ptr)->m_press.held = false;
        return FALSE;
    }

    // Only our own pages stay in the view: no navigation elsewhere (a dropped file would be
    // one) and no new windows.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // Returning TRUE tells WebKit that the decision was made here; ignoring it means nothing
        // is opened.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri == nullptr || !std::string_view(uri).starts_with(origin_prefix)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        // Pages of our own and other kinds of decision, such as those on responses, are left to
        // WebKit's default.
        return FALSE;
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self_ptr) {
        auto* self = static_cast<NativeWindow*>(self_ptr);
        if (self->m_view == nullptr) {
            return;
        }
        // Calls are taken only from our own page, never from content the view was led to.
        const char* uri = webkit_web_view_get_uri(self->m_view);
        if (uri == nullptr || !std::string_view(uri).starts_with(origin_prefix)) {
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Frames are JSON text, so a posted object or number is dropped without an answer.
        if (!jsc_value_is_string(value)) {
            return;
        }
        gchar* text = jsc_value_to_string(value);
        // Every message goes through the queue, even when there is room, so a new one cannot
        // overtake those still held.
        self->m_held.emplace_back(text);
        g_free(text);
        self->take_held();
    }

    // Hands the page's held messages to the program while the page keeps up with its answers;
    // the rest wait until it has taken enough of them. On the GTK thread.
    void take_held() {
        const FlowLimits limits;
        // The limits are tested again before each message, because each one handed over can raise
        // the counters.
        while (!m_held.empty() && !m_flow.full(limits)) {
            // Taken off the queue before the host sees it, so a nested take_held could not hand it
            // over twice.
            const std::string message = std::move(m_held.front());
            m_held.pop_front();
            std::weak_ptr<NativeWindow> weak = weak_from_this();
            // The host may use these callbacks from another thread and after the window is gone:
            // each only queues a job, and the job does nothing if the weak pointer has expired.
            const PageLink link{
                .send =
                    [weak](std::string frame) {
                        post_to_gtk([weak, frame = std::move(frame)] {
                            // Marked as an answer, so that owed falls once the page has taken it.
                            if (auto w = weak.lock()) {
                                w->deliver(frame, true);
                            }
                        });
                    },
                .unreadable = {},
                .dispatched =
                    [weak] {
                        post_to_gtk([weak] {
                            if (auto w = weak.lock()) {
                                // The host has dealt with one call on its loop, which may make
                                // room for a held message.
                                --w->m_flow.at_loop;
                                w->take_held();
                            }
                        });
                    },
            };
            // An answer may be sent during this call already, but its job is only queued on this
            // same thread. The counters are therefore raised below before any job can lower them.
            const Received received = m_app.on_page_message(m_label, message, link);
            if (received != Received::nothing) {
                ++m_flow.owed;
            }
            // A call counts twice: in owed until the page has its answer, and in at_loop until the
            // host reports it dispatched. Other messages that get an answer count only in owed.
            if (received == Received::call) {
                ++m_flow.at_loop;
            }
        }
    }

    // Travels through WebKit as the callback's user data. The weak pointer lets the window go away
    // while a delivery is still under way.
    struct Delivery {
        std::weak_ptr<NativeWindow> window;
        std::size_t bytes = 0;
        bool answer = false;
    };

    WindowHost& m_app;
    const std::string m_label;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    // The rectangle from the last configure event, in logical pixels; on_configure compares
    // against it.
    GdkRectangle m_last{};
    Press m_press;
    bool m_minimized = false;
    bool m_resize_edges = false;
    std::optional<GdkWindowEdge> m_cursor_edge;
    /// Messages of the page not yet handed to the program, oldest first.
    std::deque<std::string> m_held;
    // Counts of what the page and the host still have to take. They are read and changed only on
    // the GTK thread, so they need no lock.
    PageFlow m_flow;
};

// Builds the window, then the view, connects the signals, and only then loads the page, so that no
// early message or navigation goes unhandled.
Result<void, std::string> NativeWindow::open(const WindowConfig& config, WebKitWebContext* context,
                                             bool automated, bool software_gl) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, config.title.c_str());
    gtk_window_set_default_size(m_window, config.width, config.height);
    gtk_window_set_resizable(m_window, config.resizable ? TRUE : FALSE);
    // NOLINTNEXTLINE(bugprone-invalid-enum-default-initialization): only hinted fields are read
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Undecorated: no system bar or frame, so the outer size is the page's size; the page
    // draws its own title bar, and presses near the edges resize (see on_press).
    gtk_window_set_decorated(m_window, config.decorations ? TRUE : FALSE);
    // With system decorations, the frame already resizes the window, so edge_at stays off.
    m_resize_edges = !config.decorations && config.resizable;
    const Icon& icon = m_app.config().icon;
    // The pixels must be exactly four bytes each, for example 16384 for 64 by 64, or GdkPixbuf
    // would read past the end; an icon that does not fit is skipped.
    if (icon.width > 0 &&
        icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
        // The pixbuf uses the icon's bytes in place without copying them, so the host's
        // configuration must outlive the window's icon.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(m_window, pixbuf);
        g_object_unref(pixbuf);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(content, (std::string("script-message-received::") + handler_name).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, handler_name);
    // The context and content manager can be given only at construction, hence g_object_new with
    // properties.
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The view holds its own reference from here on.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // CORVANE_DEVTOOLS opens the inspector's context menu and echoes the page's console.
    const bool devtools = g_getenv("CORVANE_DEVTOOLS") != nullptr;
    webkit_settings_set_enable_developer_extras(settings, devtools ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools ? TRUE : FALSE);
    // A swipe through the history would leave the running page.
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (software_gl) {
        // Composited through a software GL, the web process spends twice the CPU time up to the
        // first frame, which comes about a quarter of a second later, and holds 60 MB more.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Returning no view refuses a window that a script asks for, next to the policy check above.
    g_signal_connect(m_view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    // TRUE suppresses WebKit's menu, so it appears only when CORVANE_DEVTOOLS is set.
    g_signal_connect(
        m_view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) -> gboolean { return g_getenv("CORVANE_DEVTOOLS") == nullptr; }),
        nullptr);
    if (automated) {
        // A session that ends closes its view; the window goes with it, as on a user's close.
        g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self_ptr) {
                             auto* self = static_cast<NativeWindow*>(self_ptr);
                             if (self->m_window != nullptr) {
                                 gtk_window_close(self->m_window);
                             }
                         }),
                         this);
    }
    // These handlers run before WebKit's own, so returning TRUE from one keeps the event from the
    // page.
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    // The container takes over the new view's floating reference, so destroying the window also
    // releases the view.
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    const std::string url = std::string(origin_prefix) + config.url;
    webkit_web_view_load_uri(m_view, url.c_str());
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(m_window));
        gtk_window_present(m_window);
    } else {
        // The view is made visible inside the hidden window because show later shows only the
        // top-level widget; without this the window would come up empty.
        gtk_widget_show(GTK_WIDGET(m_view));
    }
    return {};
}

// Answers every cv-app request from the host's assets, on the GTK thread. app_ptr is the host
// given when the scheme was registered.
void serve_scheme(WebKitURISchemeRequest* request, gpointer app_ptr) {
    auto* app = static_cast<WindowHost*>(app_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The scheme is registered as a whole, so other hosts under it arrive here too and are
    // refused.
    if (uri == nullptr || !std::string_view(uri).starts_with(origin_prefix)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse asset = app->serve_asset(path == nullptr ? "/" : path);
    // g_bytes_new copies the body, because WebKit may read the stream after asset has gone out of
    // scope.
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    // Keeps WebKit from storing the asset, so each load asks the host again.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Makes the declared content type binding, so a wrong type in the asset is not corrected by
    // guessing.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!app->config().content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    app->config().content_security_policy.c_str());
    }
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The host's handle on all windows. It holds the shared pointers that keep them alive, and queues
// raw this in jobs, so it must outlive the main loop.
class GtkFace final : public Face {
public:
    GtkFace(WindowHost& app, bool automation, bool software_gl)
        : m_app(app), m_automation(automation), m_software_gl(software_gl) {}

    // Prepares the context shared by all windows before the first view exists, since each page
    // starts loading inside open. The first window that fails ends the loop and leaves the earlier
    // ones open.
    Result<void, std::string> open_windows() {
        // An ephemeral context keeps cookies, storage and cache in memory only, so nothing a page
        // stores there survives the process.
        m_context = webkit_web_context_new_ephemeral();
        if (m_automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started),
                             this);
        }
        webkit_web_context_register_uri_scheme(m_context, scheme, serve_scheme, &m_app, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
        // Pages count as a secure context, which some web APIs require, and the next call lets
        // them make cross-origin requests to the scheme.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        for (const WindowConfig& config : m_app.config().windows) {
            auto window = std::make_shared<NativeWindow>(m_app, config.label);
            // on_automation_started looks for the same label, so the view a session is given is
            // the one built for automation.
            const bool automated = m_automation && config.label == "main";
            if (auto opened = window->open(config, m_context, automated, m_software_gl); !opened) {
                return fail("cannot open window " + config.label + ": " + opened.error());
            }
            m_windows.push_back(window);
            m_app.add_window(window);
        }
        return {};
    }

    void broadcast(std::string frame, std::function<bool(std::string_view)> to) override {
        // Both the filter and the deliveries run later on the GTK thread, so whatever `to` refers
        // to must still be valid there.
        post_to_gtk([this, frame = std::move(frame), to = std::move(to)] {
            for (const auto& w : m_windows) {
                if (to(w->label())) {
                    w->deliver(frame);
                }
            }
        });
    }

    void stop() override {
        // Queued so that the quit runs inside the loop. A stop asked for before gtk_main begins
        // therefore still ends it.
        post_to_gtk([] { gtk_main_quit(); });
    }

private:
    // A session drives the main window's own view; it opens no window of its own.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self_ptr) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        // The program name was set from the host's identifier in run_window_face.
        webkit_application_info_set_name(info, g_get_prgname());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer face) -> WebKitWebView* {
                             for (const auto& w : static_cast<GtkFace*>(face)->m_windows) {
                                 if (w->label() == "main") {
                                     return w->view();
                                 }
                             }
                             // Without a main window the session gets no view.
                             return nullptr;
                         }),
                         self_ptr);
    }

    WindowHost& m_app;
    const bool m_automation;
    const bool m_software_gl;
    WebKitWebContext* m_context = nullptr;
    std::vector<std::shared_ptr<NativeWindow>> m_windows;
};

/// True when no GPU render node can be opened: Mesa then gives WebKit only its software GL.
bool software_gl_only() {
    // Mesa's own switch comes first. Unset, empty and 0 leave the decision to the device check
    // below.
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") {
        return true;
    }
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) {
        return true;
    }
    bool usable = false;
    while (const char* name = g_dir_read_name(dir)) {
        // Only render nodes such as renderD128 count; the card nodes in the same directory are
        // passed over.
        if (g_str_has_prefix(name, "renderD")) {
            gchar* node = g_build_filename("/dev/dri", name, nullptr);
            // The node must be open to this user for reading and writing, since one that exists
            // but is barred helps no more than a missing one. One usable node is enough.
            usable = g_access(node, R_OK | W_OK) == 0;
            g_free(node);
            if (usable) {
                break;
            }
        }
    }
    g_dir_close(dir);
    return !usable;
}

// The one window face of the process; never freed (see run_window_face). Volatile, or the
// compiler drops a global that is only ever written, and the face shows as a leak.
GtkFace* volatile g_face = nullptr;

} // namespace

// Runs the face on the calling thread, which becomes the GTK thread, until the loop ends. No value
// means that GTK found no display, 101 that a window could not be opened; otherwise the result is
// the host's exit code.
std::optional<int> run_window_face(WindowHost& app) {
    const char* opt_in = g_getenv(automation_env);
    const bool automation = opt_in != nullptr && std::string_view(opt_in) == "1";
    if (!automation) {
        // WebKit would otherwise open an inspector of the page on a loopback port.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // On a software GL, WebKit's GPU painting first spends about a second compiling shaders
    // and draws no faster afterwards; its CPU painting shows the page sooner with less memory.
    // Read by the web process it starts, so it is set before any WebKit object exists. A value
    // the user set is kept.
    const bool software_gl = software_gl_only();
    if (software_gl) {
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    }
    // Set before GTK starts, because GTK takes the application name that desktops use to group
    // windows from it.
    g_set_prgname(app.config().identifier.c_str());
    // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
    // react to a missing display.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::nullopt;
    }
    // Must be set before the host can call into a window: on_gtk on this thread would otherwise
    // queue a job and wait for itself.
    g_gtk_thread = std::this_thread::get_id();
    // Lives as long as the process, like the application handle, and stays reachable from
    // g_face to the end.
    auto* face = new GtkFace(app, automation, software_gl);
    g_face = face;
    // Set before the windows open, so the host can already reach the face while they are being
    // added.
    app.set_face(face);
    if (auto opened = face->open_windows(); !opened) {
        app.report_fault(opened.error());
        return 101;
    }
    // Started only when all windows exist and have been added to the host.
    app.start();
    // If starting already led to an exit, the loop is not entered at all.
    if (!app.exiting()) {
        gtk_main();
    }
    // Raised before finish, so a thread still waiting in on_gtk gives up within about 50 ms rather
    // than waiting for a loop that no longer runs.
    g_gtk_closed = true;
    return app.finish();
}

} // namespace corvane::shell

// Looked up by name when the window face is loaded as a module (see window_host.hpp).
extern "C" __attribute__((visibility("default"))) corvane::shell::WindowModuleRun
corvane_run_window_face(corvane::shell::WindowHost& host, int interface, int* exit_code) {
    using corvane::shell::WindowModuleRun;
    // Tested before host is touched, because a module built for another interface may see its
    // layout differently.
    if (interface != corvane::shell::window_module_interface) {
        return WindowModuleRun::mismatch;
    }
    const auto code = corvane::shell::run_window_face(host);
    // exit_code is written only when the face really ran; on a mismatch or without a display it
    // keeps the caller's value.
    if (!code) {
        return WindowModuleRun::no_display;
    }
    *exit_code = *code;
    return WindowModuleRun::ran;
}
