#pragma once

// The text of a GLib error for a message of ours, freeing the error.

#include <glib.h>

#include <string>

namespace whiskly::platform::gtk {

// `fallback` when the call failed without saying why.
inline std::string message_of(GError* error, const char* fallback = "unknown error") {
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

} // namespace whiskly::platform::gtk
