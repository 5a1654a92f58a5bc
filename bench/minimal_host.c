/* The smallest WebKitGTK program that shows one page: the yardstick the
 * shell's start-up time and memory are compared against. It opens one
 * 440x840 window with a single web view on the address given as its only
 * argument, prints "loaded <seconds>" with a CLOCK_MONOTONIC stamp when the
 * page has finished loading, and then idles until it is ended.
 *
 * Build: cc -O2 minimal_host.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <time.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *uri = webkit_web_view_get_uri(view);
    /* The bench reads this line through a pipe: flush so that it arrives now,
     * not when the buffer fills. The stamp is taken here, so pipe latency
     * does not count. */
    printf("loaded %ld.%09ld %s\n", (long)now.tv_sec, now.tv_nsec, uri ? uri : "");
    fflush(stdout);
}

static gboolean on_delete(GtkWidget *window, GdkEvent *event, gpointer data) {
    (void)window;
    (void)event;
    (void)data;
    gtk_main_quit();
    return FALSE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 840);
    gtk_window_set_title(GTK_WINDOW(window), "minimal host");
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);

    GtkWidget *view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
