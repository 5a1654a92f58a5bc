#pragma once

// The pieces of the shell's application that unit tests put together the way
// start-up does: its permissions and command dispatch on a builder, the app
// server's capabilities, and windows showing an app page.

#include "lib/commands.hpp"
#include "lib/permissions.hpp"
#include "platform/app.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace whiskly::test_support {

// Every permission of the shell, and its commands dispatched as in the real shell.
inline void add_shell_commands(platform::Builder& builder) {
    for (auto& permission : permissions::shell_permissions())
        builder.permission(std::move(permission));
    builder.on_command(commands::dispatch);
}

// The app server's capabilities on `port`: its pages, and its main window's.
inline void allow_app_and_main(platform::App& app, uint16_t port) {
    EXPECT_TRUE(app.add_capability(permissions::localhost_app(port)));
    EXPECT_TRUE(app.add_capability(permissions::localhost_main(port)));
}

// A command's answer as one text to compare: "ok <json>" or "error <text>".
inline std::string outcome(const platform::Result<nlohmann::json>& result) {
    return result ? "ok " + result->dump() : "error " + result.error();
}

// One window per label, each showing `url`.
inline void open_windows(platform::App& app, std::initializer_list<const char*> labels,
                         const std::string& url) {
    for (const char* label : labels) {
        platform::WindowOptions options;
        options.label = label;
        options.url = url;
        EXPECT_TRUE(app.create_window(options));
    }
}

} // namespace whiskly::test_support
