#pragma once

// The shell's command table and the dispatcher the platform hands every
// permitted call to. Each module registers its own commands here.

#include "platform/app.hpp"
#include "platform/command_args.hpp"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace whiskly::commands {

enum class RunsOn {
    // Synchronously on the event loop, one after another in arrival order.
    MainThread,
    // On the worker pool; several may run at once and finish in any order.
    WorkerPool,
};

using Handler = std::function<platform::Result<nlohmann::json>(platform::App&,
                                                               const platform::CommandArgs&)>;

struct Command {
    std::string name;
    RunsOn runs_on;
    Handler handler;
};

// The names of every command pages may be granted, including those whose
// module has not registered a handler in this build.
std::span<const std::string_view> all_names();

// Those of them that only the main window's page may be granted.
std::span<const std::string_view> main_window_only_names();

// The platform's command hook: finds the handler and runs it where it runs.
void dispatch(platform::App& app, platform::Invocation invocation);

} // namespace whiskly::commands
