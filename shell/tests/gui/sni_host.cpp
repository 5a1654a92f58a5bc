// A stand-in for a panel's tray host, for the GUI tests and the bench.
//
// It owns the tray watcher's name on the session bus and answers its
// interface, so that status items register with it as they would with a
// desktop panel. It then prints one JSON line per happening on standard
// output:
//
//   {"event":"ready"}                               the name is ours
//   {"event":"registered","bus":B,"path":P}         an item registered
//   {"event":"unregistered","bus":B}                its process left the bus
//   {"event":"signal","bus":B,"path":P,"interface":I,"member":M,"args":[...]}
//
// and answers these lines on standard input, about the item that registered
// last, each with one line {"reply":WORD, ...} (or with "error" instead):
//
//   props     every property of the item           {"reply":"props","props":{...}}
//   layout    its whole menu                       {"reply":"layout","revision":N,"layout":TREE}
//             TREE = {"id":N,"props":{...},"children":[TREE...]}
//   click ID  clicks the menu entry ID             {"reply":"click","id":ID}
//
// End of input ends the tool.

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr int call_timeout_ms = 5000;

// GDBus checks incoming calls against this description before it runs a handler, so the handlers
// below see only the methods, properties and argument types listed here.
constexpr const char* watcher_xml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// Bus name and path together identify an item, since one process may register several paths.
// `signals` and `watch` are GLib's ids for the signal subscription and the name watch; both must
// be released before the entry is dropped, or their callbacks would go on for an item no longer
// listed.
struct Item {
    std::string bus;
    std::string path;
    guint signals = 0;
    guint watch = 0;
};

GDBusConnection* connection = nullptr;
GMainLoop* loop = nullptr;
// In order of registration, so the last element is the one that commands are about; when it goes,
// the one before it takes over. The main loop's callbacks all run on the main thread, so no lock
// is needed.
std::vector<Item> items;

// The flush in std::endl matters: with standard output on a pipe, a reader waiting for an event or
// a reply would otherwise see nothing until the buffer filled.
void print(const json& line) {
    std::cout << line.dump() << std::endl;
}

// Converts recursively and only borrows `value`; the caller still has to release it. Variants are
// unwrapped without a trace, so the a{sv} entry "label" holding a boxed string "Quit" becomes
// {"label":"Quit"}.
json to_json(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        json result = to_json(inner);
        g_variant_unref(inner);
        return result;
    }
    switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN: return bool(g_variant_get_boolean(value));
    case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(value);
    case G_VARIANT_CLASS_INT16: return g_variant_get_int16(value);
    case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(value);
    case G_VARIANT_CLASS_INT32: return g_variant_get_int32(value);
    case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64: return g_variant_get_int64(value);
    case G_VARIANT_CLASS_UINT64: return g_variant_get_uint64(value);
    case G_VARIANT_CLASS_HANDLE: return g_variant_get_handle(value);
    case G_VARIANT_CLASS_DOUBLE: return g_variant_get_double(value);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE: return g_variant_get_string(value, nullptr);
    case G_VARIANT_CLASS_MAYBE: {
        GVariant* inner = g_variant_get_maybe(value);
        if (!inner)
            return nullptr;
        json result = to_json(inner);
        g_variant_unref(inner);
        return result;
    }
    default: break;
    }
    // Containers: a dictionary with string keys becomes an object, anything
    // else (arrays, tuples, dictionaries keyed otherwise) a list.
    const GVariantType* type = g_variant_get_type(value);
    // The order of the tests matters: a type has an element only once it is known to be an array,
    // and a key only once that element is a dictionary entry. The type decides, not the content,
    // so an empty a{sv} still becomes {} and not [].
    bool string_dictionary = g_variant_type_is_array(type) &&
                             g_variant_type_is_dict_entry(g_variant_type_element(type)) &&
                             g_variant_type_equal(g_variant_type_key(g_variant_type_element(type)),
                                                  G_VARIANT_TYPE_STRING);
    json result = string_dictionary ? json::object() : json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    // Each value taken from the iterator, and each child taken from an entry, is a reference of
    // our own that has to be released.
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
        if (string_dictionary) {
            GVariant* key = g_variant_get_child_value(child, 0);
            GVariant* entry = g_variant_get_child_value(child, 1);
            result[g_variant_get_string(key, nullptr)] = to_json(entry);
            g_variant_unref(key);
            g_variant_unref(entry);
        } else {
            result.push_back(to_json(child));
        }
        g_variant_unref(child);
    }
    return result;
}

// One menu node of GetLayout's answer, (ia{sv}av), with its children.
json layout_tree(GVariant* node) {
    // The "@" in the format hands out the two containers as values instead of unpacking them, and
    // each comes with a reference that is released at the end.
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    json tree = {{"id", id}, {"props", to_json(props)}, {"children", json::array()}};
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    // The children are an array of variants, so each has to be unboxed before it is again a node
    // of the same shape. The recursion ends at nodes whose array is empty.
    while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
        GVariant* child = g_variant_get_variant(boxed);
        tree["children"].push_back(layout_tree(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return tree;
}

// A call to the item's process; null with `error` filled on failure.
GVariant* call(const Item& item, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type, std::string& error) {
    // Blocks the main loop until the answer comes or the timeout passes. Floating `parameters` are
    // consumed by the call, and the caller must release the reply. With a `reply_type`, an answer
    // of another type counts as a failure, so callers can unpack the reply without checking it;
    // null accepts any answer.
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, item.bus.c_str(), path, interface, method, parameters,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
        nullptr, &failure);
    if (!reply) {
        error = failure ? failure->message : "no answer";
        g_clear_error(&failure);
    }
    return reply;
}

// Asks the item on each call and keeps nothing, so a menu that has moved to another path is found
// at the next command.
std::optional<std::string> menu_path(const Item& item, std::string& error) {
    GVariant* reply = call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", item_interface, "Menu"), "(v)", error);
    if (!reply)
        return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<std::string> path;
    // The string belongs to `boxed`, so it is copied into `path` before the references are
    // released.
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH))
        path = g_variant_get_string(boxed, nullptr);
    else
        error = "the item's Menu is not an object path";
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return path;
}

// Failures go into the reply itself, so that every command line gets exactly one line back. A line
// without a space is a word as a whole, because substr accepts npos as its length.
json answer(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    json reply = {{"reply", word}};
    if (items.empty()) {
        reply["error"] = "no item has registered";
        return reply;
    }
    // The reference holds through the blocking calls below: they do not run the main loop, so
    // on_item_vanished cannot change the list in the meantime.
    const Item& item = items.back();
    std::string error;
    if (word == "props") {
        GVariant* all = call(item, item.path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", item_interface), "(a{sv})", error);
        if (!all) {
            reply["error"] = error;
            return reply;
        }
        // The reply is a tuple with the dictionary as its only member.
        GVariant* props = g_variant_get_child_value(all, 0);
        reply["props"] = to_json(props);
        g_variant_unref(props);
        g_variant_unref(all);
        return reply;
    }
    // "props" is answered before this point, so it also works for an item that has no menu.
    auto path = menu_path(item, error);
    if (!path) {
        reply["error"] = error;
        return reply;
    }
    if (word == "layout") {
        // Parent 0 is the root of the menu, depth -1 asks for all levels below it, and an empty
        // list of names asks for all properties.
        GVariant* layout = call(item, path->c_str(), menu_interface, "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                "(u(ia{sv}av))", error);
        if (!layout) {
            reply["error"] = error;
            return reply;
        }
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
        reply["revision"] = revision;
        reply["layout"] = layout_tree(root);
        g_variant_unref(root);
        g_variant_unref(layout);
        return reply;
    }
    if (word == "click") {
        // For "click 12" the text after the word is " 12"; atoi skips the space and gives 12.
        // Without a number it gives 0, and the reply shows the id that was used.
        int id = std::atoi(line.c_str() + word.size());
        reply["id"] = id;
        // The last argument is a time in seconds, while GLib's clock counts microseconds, hence
        // the division. The answer has no content of interest, so no type is asked for: that one
        // came at all means the item took the event.
        GVariant* clicked = call(item, path->c_str(), menu_interface, "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0),
                                               guint32(g_get_real_time() / 1000000)),
                                 nullptr, error);
        if (!clicked)
            reply["error"] = error;
        else
            g_variant_unref(clicked);
        return reply;
    }
    reply["error"] = "unknown command";
    return reply;
}

// Handles one line per call. Returning G_SOURCE_REMOVE drops the watch at the end of input, and
// quitting the loop lets main finish.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    if (text) {
        std::string line(text);
        g_free(text);
        // The line comes with its terminator, and "props\n" would not match any command. Blank
        // lines get no reply.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            print(answer(line));
    }
    return G_SOURCE_CONTINUE;
}

// Signals carry the sender's unique name, such as ":1.42", so "bus" can differ here from the one
// in the "registered" event when the item gave a well-known name. The arguments are a tuple and
// become a list, empty when there are none.
void on_item_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* member, GVariant* parameters, gpointer) {
    print({{"event", "signal"}, {"bus", sender}, {"path", path}, {"interface", interface},
           {"member", member}, {"args", to_json(parameters)}});
}

void on_item_vanished(GDBusConnection*, const gchar* name, gpointer) {
    // Drops every item of that bus name, but prints one event for the name. erase returns the next
    // position, so the loop steps forward itself only past the items it keeps.
    for (auto it = items.begin(); it != items.end();) {
        if (it->bus != name) {
            ++it;
            continue;
        }
        g_dbus_connection_signal_unsubscribe(connection, it->signals);
        g_bus_unwatch_name(it->watch);
        std::string service = it->bus + it->path;
        // A null destination broadcasts the signal. Its argument is bus name and path joined, such
        // as ":1.42/StatusNotifierItem", the same form as in the registration signal and the
        // property.
        g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name,
                                      "StatusNotifierItemUnregistered",
                                      g_variant_new("(s)", service.c_str()), nullptr);
        it = items.erase(it);
    }
    print({{"event", "unregistered"}, {"bus", name}});
}

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer) {
    // Another host is told yes but not recorded; the property below reports a host in any case.
    if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // An item names itself either by its object path (then the caller's
    // bus name is the item's) or by a bus name with the usual path.
    const gchar* service = nullptr;
    // "&s" only borrows the string from `parameters`; the item takes copies, so it does not depend
    // on how long the call lives. From ":1.42", "/my/item" gives that bus name with that path,
    // while "org.example.App" gives that name with the usual path.
    g_variant_get(parameters, "(&s)", &service);
    Item item;
    if (service[0] == '/') {
        item.bus = sender;
        item.path = service;
    } else {
        item.bus = service;
        item.path = "/StatusNotifierItem";
    }
    // Answered before the check for duplicates, so that registering again succeeds for the caller,
    // yet brings no second event or subscription.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Items register again whenever they think the host may have missed
    // them; one registration is all a host keeps.
    for (const auto& known : items)
        if (known.bus == item.bus && known.path == item.path)
            return;
    // No filter on path or interface, so the signals of the item's menu are printed too, not just
    // those of the item.
    item.signals = g_dbus_connection_signal_subscribe(connection, item.bus.c_str(), nullptr, nullptr,
                                                      nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_item_signal, nullptr, nullptr);
    // GLib also reports a name as vanished when nobody owns it at the start. That report comes
    // through the main loop, thus after the item is in the list, and takes it out again.
    item.watch = g_bus_watch_name_on_connection(connection, item.bus.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                nullptr, on_item_vanished, nullptr, nullptr);
    // Built now because the item is moved into the list below and its strings cannot be relied on
    // afterwards.
    std::string registered = item.bus + item.path;
    print({{"event", "registered"}, {"bus", item.bus}, {"path", item.path}});
    items.push_back(std::move(item));
    g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name,
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered.c_str()), nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError** error, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0)
        return g_variant_new_int32(0);
    // What is left is the list of items, as only three properties are declared. The builder copies
    // each string, so the temporaries may go at once, and GDBus takes over the floating result.
    GVariantBuilder registered;
    g_variant_builder_init(&registered, G_VARIANT_TYPE("as"));
    for (const auto& item : items)
        g_variant_builder_add(&registered, "s", (item.bus + item.path).c_str());
    return g_variant_builder_end(&registered);
}

} // namespace

int main() {
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "sni_host: no session bus: %s\n", error ? error->message : "unknown");
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    // No setter is needed, since the properties are declared read-only.
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    // The object is in place before the name is asked for, so whoever sees the name appear can
    // call it straight away.
    if (!g_dbus_connection_register_object(connection, watcher_path, node->interfaces[0], &vtable,
                                           nullptr, nullptr, &error)) {
        std::fprintf(stderr, "sni_host: %s\n", error->message);
        return 1;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    // Without queueing, a name already taken is reported as lost at once and ends the tool, where
    // a place in the queue would leave the tests waiting for "ready". Both callbacks need the main
    // loop, so nothing is printed before it runs.
    g_bus_own_name_on_connection(
        connection, watcher_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer) { print({{"event", "ready"}}); },
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "sni_host: another program owns the tray watcher's name\n");
            std::exit(1);
        },
        nullptr, nullptr);

    // Hang-up and error are watched too, so that a closed pipe wakes on_input, which then meets
    // the end of input and quits the loop.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(connection);
    return 0;
}
