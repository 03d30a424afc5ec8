// The floor for the first-paint benchmark: a GTK window of the program's default size and title
// holding a WebKitGTK view that loads one line of text from a string, with nothing of the
// program's own. Painted as the program paints under a software GL (WebKit's CPU painting,
// without compositing); with --webkit-defaults, as WebKit paints when told nothing.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html><body style=\"margin:0;font:13px sans-serif;background:#f6f7f9\">"
    "<p style=\"margin:12px\">Corvane</p></body></html>";

/* As the program tells it: no GPU render node it can open, or Mesa told to use its software GL. */
static gboolean software_gl_only(void) {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced != NULL && *forced != '\0' && strcmp(forced, "0") != 0)
        return TRUE;
    GDir* dir = g_dir_open("/dev/dri", 0, NULL);
    if (dir == NULL)
        return TRUE;
    gboolean usable = FALSE;
    const char* name;
    while (!usable && (name = g_dir_read_name(dir)) != NULL) {
        if (g_str_has_prefix(name, "renderD")) {
            gchar* node = g_build_filename("/dev/dri", name, NULL);
            usable = g_access(node, R_OK | W_OK) == 0;
            g_free(node);
        }
    }
    g_dir_close(dir);
    return !usable;
}

int main(int argc, char** argv) {
    const gboolean defaults = argc > 1 && strcmp(argv[1], "--webkit-defaults") == 0;
    const gboolean software_gl = !defaults && software_gl_only();
    if (software_gl)
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Corvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    if (software_gl) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
