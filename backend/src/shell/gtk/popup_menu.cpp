#include "shell/gtk/popup_menu.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace corvane::shell::gtk {

namespace {

// One shown menu. GTK deactivates a menu before it activates the chosen item, so the choice
// is reported from an idle callback after both, and the menu is destroyed there.
struct Shown {
    GtkWidget* menu = nullptr;
    std::function<void(std::uint32_t)> closed;
    std::uint32_t chosen = 0;
    bool closing = false;
};

constexpr const char* id_key = "corvane-menu-id";

// Destroys the menu; `shown` goes with the menu's last reference.
void discard(Shown* shown) {
    GtkWidget* menu = shown->menu;
    g_signal_handlers_disconnect_by_data(menu, shown);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

void on_activate(GtkMenuItem* item, gpointer shown_ptr) {
    auto* shown = static_cast<Shown*>(shown_ptr);
    shown->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), id_key));
}

void on_deactivate(GtkMenuShell*, gpointer shown_ptr) {
    auto* shown = static_cast<Shown*>(shown_ptr);
    if (shown->closing) {
        return;
    }
    shown->closing = true;
    g_object_ref(shown->menu); // keeps `shown` until the idle callback ran
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* shown = static_cast<Shown*>(p);
            auto closed = std::move(shown->closed);
            const std::uint32_t chosen = shown->chosen;
            discard(shown);
            if (closed) {
                closed(chosen);
            }
            return G_SOURCE_REMOVE;
        },
        shown);
}

void fill(GtkMenuShell* shell, const std::vector<MenuItem>& items, Shown* shown) {
    for (const MenuItem& item : items) {
        GtkWidget* row = nullptr;
        switch (item.kind) {
        case MenuItem::Kind::separator:
            row = gtk_separator_menu_item_new();
            break;
        case MenuItem::Kind::submenu: {
            // Plain labels: an underscore in a name is shown, not taken as a mnemonic.
            row = gtk_menu_item_new_with_label(item.label.c_str());
            GtkWidget* sub = gtk_menu_new();
            fill(GTK_MENU_SHELL(sub), item.items, shown);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(row), sub);
            break;
        }
        case MenuItem::Kind::entry:
            row = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data(G_OBJECT(row), id_key, GUINT_TO_POINTER(item.id));
            g_signal_connect(row, "activate", G_CALLBACK(on_activate), shown);
            break;
        }
        gtk_menu_shell_append(shell, row);
    }
}

} // namespace

Result<void, std::string> popup_at_pointer(GtkWindow* owner, const std::vector<MenuItem>& items,
                                           std::function<void(std::uint32_t)> closed) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(owner));
    if (gdk == nullptr || !gtk_widget_get_visible(GTK_WIDGET(owner))) {
        return fail(std::string("the window is not shown"));
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
        return fail(std::string("no pointer"));
    }
    // No triggering event reaches us (the page's click went through the bridge), so the menu is
    // placed at the pointer's position over the window.
    GdkRectangle at{0, 0, 1, 1};
    gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);

    auto* shown = new Shown{};
    shown->closed = std::move(closed);
    shown->menu = gtk_menu_new();
    g_object_ref_sink(shown->menu);
    g_object_set_data_full(G_OBJECT(shown->menu), "corvane-shown", shown,
                           [](gpointer p) { delete static_cast<Shown*>(p); });
    fill(GTK_MENU_SHELL(shown->menu), items, shown);
    gtk_widget_show_all(shown->menu);
    gtk_menu_attach_to_widget(GTK_MENU(shown->menu), GTK_WIDGET(owner), nullptr);
    g_signal_connect(shown->menu, "deactivate", G_CALLBACK(on_deactivate), shown);
    gtk_menu_popup_at_rect(GTK_MENU(shown->menu), gdk, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    if (!gtk_widget_get_mapped(shown->menu)) {
        // The pointer could not be grabbed: no menu is up, and none will report.
        shown->closed = nullptr;
        discard(shown);
        return fail(std::string("the menu could not take the pointer"));
    }
    g_object_unref(shown->menu); // the menu's toplevel holds it while it is up
    return {};
}

} // namespace corvane::shell::gtk
