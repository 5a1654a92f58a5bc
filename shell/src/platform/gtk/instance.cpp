// Reaching the running instance from another launch, over the session bus
// where GApplication publishes the application's actions: the menu's own
// action, so that a launch that only asks (Quit from the menu entry) does
// exactly what the same menu entry does in the running instance.

#include "platform/gtk/gerror.hpp"
#include "platform/native.hpp"

#include <gio/gio.h>

namespace whiskly::platform {

using gtk::message_of;

Result<bool> send_to_running_instance(const AppInfo& info, const std::string& id) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return std::unexpected("cannot reach the session bus: " + message_of(error));
    // The running instance owns the identifier's name on the bus. Asking
    // first keeps the bus from trying to start one just to be told to quit.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", info.identifier.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!owned)
        return std::unexpected("cannot ask the session bus: " + message_of(error));
    gboolean running = FALSE;
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
    if (!running)
        return false;

    // Only a launcher: this process never becomes the instance itself.
    GApplication* application = g_application_new(info.identifier.c_str(), G_APPLICATION_IS_LAUNCHER);
    if (!g_application_register(application, nullptr, &error)) {
        g_object_unref(application);
        return std::unexpected("cannot reach the running instance: " + message_of(error));
    }
    g_action_group_activate_action(G_ACTION_GROUP(application), "menu", g_variant_new_string(id.c_str()));
    // The call is queued on the connection; it must leave before this process does.
    if (GDBusConnection* connection = g_application_get_dbus_connection(application))
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_object_unref(application);
    return true;
}

} // namespace whiskly::platform
