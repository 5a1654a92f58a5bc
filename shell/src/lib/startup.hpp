#pragma once

// Start-up of the shell: the port, the application with its state objects and
// hooks, and the setup step that brings the app server and the main window up.

#include "lib/launch.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace whiskly {

// The label of the one main window.
inline constexpr std::string_view main_window_label = "main";

// The process's whole life: read the arguments (after the program's name),
// choose the port, assemble the application on the native platform, run its
// event loop. Returns the exit code.
int run(std::span<const std::string_view> arguments);

// Assembles the application on `backend` (state objects, hooks) and runs it.
// Split from `run` so that tests can drive it on the headless platform.
int run_on(platform::Backend& backend, const platform::EmbeddedBundle& bundle, uint16_t port,
           Launch launch = Launch::Shown);

// The setup step: called once the event loop is ready, before any window
// exists. A hidden launch keeps the main window (and its page) out of sight
// in the tray until the user asks for it.
platform::Status setup(platform::App& app, uint16_t port, Launch launch = Launch::Shown);

// The main window as it opens on the app server at `port`.
platform::WindowOptions main_window_options(uint16_t port);

// Shrinks the window to fit its screen's work area (never below its minimum
// height) and moves it up if its bottom would leave the work area. Every
// failing query or refused change skips the rest silently.
void fit_to_screen(platform::Window& window);

// The hooks the shell installs.
platform::CloseDecision on_window_event(platform::App& app, platform::Window& window,
                                        const platform::WindowEvent& event);
void on_run_event(platform::App& app, const platform::RunEvent& event);

} // namespace whiskly
