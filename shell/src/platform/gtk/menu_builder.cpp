/*
 * Builds GTK menus from the application's menu description and carries out what their items do.
 * build_menu and build_flat_menu both turn their input into a list of MenuEntry values and hand it
 * to append_entries, which calls entry_widget per entry; a submenu leads back into append_entries,
 * so nesting can go to any depth. An activated custom item passes its identifier to the App, while
 * a standard item runs through run_standard on the window or its web view. Each such widget owns a
 * small heap-allocated target holding what its handler needs, freed together with the signal
 * connection.
 */
#include "platform/gtk/menu_builder.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace whiskly::platform::gtk {

namespace {

// What a custom item's handler needs when it fires. The identifier is a copy, so the Menu the item
// was built from may go away, but the App is a plain pointer and must outlive the widget.
struct ItemTarget {
    App* app;
    std::string id;
};

// The same for a standard item. window and view are borrowed without a reference, so the item must
// not be activated once either is gone; the product name and version are copies.
struct StandardTarget {
    StandardAction action;
    GtkWindow* window;
    WebKitWebView* view;
    std::string product;
    std::string version;
};

// The About panel's logo: the application icon at the size GNOME's own
// About panels show (128 logical pixels), or the nearest one there is.
GdkPixbuf* about_logo(GtkWindow* window) {
    // Icon widths count physical pixels, so the logical size is multiplied by the scale: at scale
    // 2 the target is 256, and of icons 128 and 512 wide the first wins, being 128 away rather
    // than 256.
    int wanted = 128 * std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    GdkPixbuf* best = nullptr;
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* at = icons; at; at = at->next) {
        auto* pixbuf = GDK_PIXBUF(at->data);
        int width = gdk_pixbuf_get_width(pixbuf);
        // The strict comparison keeps the earlier icon when two are equally near.
        if (!best || std::abs(width - wanted) < std::abs(gdk_pixbuf_get_width(best) - wanted))
            best = pixbuf;
    }
    // The list does not own its pixbufs, so the result gets a reference of its own, which the
    // caller must drop. With no default icons the result is null.
    if (best)
        g_object_ref(best);
    g_list_free(icons);
    return best;
}

// Editing actions only choose a command name in the switch and share the call at the end. Minimize
// and About return from inside it, since they act on the window and leave command null.
void run_standard(const StandardTarget& target) {
    const char* command = nullptr;
    switch (target.action) {
    case StandardAction::Undo: command = WEBKIT_EDITING_COMMAND_UNDO; break;
    case StandardAction::Redo: command = WEBKIT_EDITING_COMMAND_REDO; break;
    case StandardAction::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
    case StandardAction::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
    case StandardAction::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
    case StandardAction::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    case StandardAction::Minimize: gtk_window_iconify(target.window); return;
    case StandardAction::About: {
        // Without a logo GTK would look for a theme icon the system does not have.
        GdkPixbuf* logo = about_logo(target.window);
        gtk_show_about_dialog(target.window, "program-name", target.product.c_str(), "version",
                              target.version.c_str(), "logo", logo, nullptr);
        // The dialog holds its own reference to the logo, so the one taken by about_logo is
        // released here.
        if (logo)
            g_object_unref(logo);
        return;
    }
    }
    webkit_web_view_execute_editing_command(target.view, command);
}

// Declared ahead because entry_widget and append_entries call each other for submenus.
GtkWidget* append_entries(App& app, const std::vector<MenuEntry>& entries, GtkWindow* window,
                          WebKitWebView* view, GtkAccelGroup* accelerators);

// Tries the alternatives of the variant in turn. Whatever is left at the end is taken as a
// Submenu, so a new kind of MenuEntry needs its own branch before that point, or std::get throws.
GtkWidget* entry_widget(App& app, const MenuEntry& entry, GtkWindow* window, WebKitWebView* view,
                        GtkAccelGroup* accelerators) {
    if (std::holds_alternative<Separator>(entry))
        return gtk_separator_menu_item_new();

    if (const auto* item = std::get_if<MenuItem>(&entry)) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item->label.c_str());
        gtk_widget_set_sensitive(widget, item->enabled);
        // The connection owns the ItemTarget: its destroy callback deletes it when the handler is
        // disconnected, which includes the widget's destruction.
        g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  auto* target = static_cast<ItemTarget*>(data);
                                  target->app->dispatch_menu_event(target->id);
                              }),
                              new ItemTarget{&app, item->id},
                              +[](gpointer data, GClosure*) { delete static_cast<ItemTarget*>(data); },
                              GConnectFlags(0));
        // Text that parse_accelerator rejects costs the item only its shortcut; it is still built
        // and can be clicked.
        guint key = 0;
        GdkModifierType modifiers{};
        if (!item->accelerator.empty() && parse_accelerator(item->accelerator, &key, &modifiers))
            gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers,
                                       GTK_ACCEL_VISIBLE);
        return widget;
    }

    if (const auto* standard = std::get_if<StandardItem>(&entry)) {
        auto label = standard->label.value_or(default_label(standard->action, app.info().product_name));
        GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
        g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  run_standard(*static_cast<StandardTarget*>(data));
                              }),
                              new StandardTarget{standard->action, window, view,
                                                 app.info().product_name, app.info().version},
                              +[](gpointer data, GClosure*) { delete static_cast<StandardTarget*>(data); },
                              GConnectFlags(0));
        return widget;
    }

    const auto& submenu = std::get<Submenu>(entry);
    GtkWidget* widget = gtk_menu_item_new_with_label(submenu.title.c_str());
    // The nested menu gets the same accelerator group, so shortcuts at every depth end up bound to
    // the one window.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                              append_entries(app, submenu.entries, window, view, accelerators));
    return widget;
}

// Returns a new menu whose reference is still floating: a parent item takes it over for a submenu,
// and the caller of a top-level menu has to, as the tray does with g_object_ref_sink.
GtkWidget* append_entries(App& app, const std::vector<MenuEntry>& entries, GtkWindow* window,
                          WebKitWebView* view, GtkAccelGroup* accelerators) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const auto& entry : entries)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry_widget(app, entry, window, view, accelerators));
    return menu;
}

} // namespace

// Rewrites the text into GTK's own notation and lets GTK parse that: "CmdOrCtrl+Shift+Z" splits
// into three parts and becomes "<Control><Shift>z". Modifier names must match exactly, case
// included; an unknown one returns false before key and modifiers are written.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* modifiers) {
    std::string gtk_form;
    std::stringstream parts(text);
    std::string part, last;
    std::vector<std::string> all;
    while (std::getline(parts, part, '+'))
        all.push_back(part);
    if (all.empty())
        return false;
    // Every part but the last must be a modifier. With a single part, as in "F5", the loop does
    // not run and the key stands alone.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        const auto& m = all[i];
        // The platform's command key is Control here.
        if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control" || m == "Cmd")
            gtk_form += "<Control>";
        else if (m == "Shift")
            gtk_form += "<Shift>";
        else if (m == "Alt" || m == "Option")
            gtk_form += "<Alt>";
        else
            return false;
    }
    last = all.back();
    // Only single characters are lowered. Longer names such as "Escape" keep their case, because
    // GDK looks key names up case-sensitively.
    if (last.size() == 1)
        last = std::string(1, char(std::tolower(static_cast<unsigned char>(last[0]))));
    gtk_form += last;
    gtk_accelerator_parse(gtk_form.c_str(), key, modifiers);
    // GTK reports text it cannot parse as key 0.
    return *key != 0;
}

GtkWidget* build_flat_menu(App& app, const std::vector<TrayEntry>& entries) {
    std::vector<MenuEntry> plain;
    // Each alternative of a TrayEntry is also one of MenuEntry, so visiting copies it into the
    // wider variant and the same builder serves both menus.
    for (const auto& entry : entries)
        std::visit([&](const auto& e) { plain.emplace_back(e); }, entry);
    // No window and no shortcuts: plain items need neither.
    GtkWidget* built = append_entries(app, plain, nullptr, nullptr, nullptr);
    gtk_widget_show_all(built);
    return built;
}

GtkWidget* build_menu(App& app, const Menu& menu, GtkWindow* window, WebKitWebView* view,
                      GtkAccelGroup* accelerators) {
    // Wrapping each top-level submenu as an entry lets append_entries build the outermost level
    // like any other.
    std::vector<MenuEntry> entries;
    for (const auto& submenu : menu.submenus)
        entries.emplace_back(submenu);
    GtkWidget* built = append_entries(app, entries, window, view, accelerators);
    gtk_widget_show_all(built);
    return built;
}

} // namespace whiskly::platform::gtk
