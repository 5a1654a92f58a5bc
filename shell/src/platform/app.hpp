#pragma once

// The web-view framework layer every shell module builds on: an application
// handle with a typed state registry, hooks for setup, commands, window,
// menu and run events, windows, threads and directories. No GTK or WebKit
// type appears here; a backend (gtk/ or headless/) supplies the platform.

#include "platform/access_control.hpp"
#include "platform/embedded_bundle.hpp"
#include "platform/menu.hpp"
#include "platform/secret_store.hpp"
#include "platform/state_registry.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"
#include "platform/worker_pool.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace whiskly::platform {

class App;
class Backend;

// The application's identity, fixed at build time.
struct AppInfo {
    std::string identifier;   // names the single instance and the directories
    std::string product_name;
    std::string version;
    // The application's icon as PNG images at several sizes: the icon of
    // every window and of the About panel.
    std::vector<std::span<const std::byte>> icons{};
};

enum class ActivationPolicy { Regular, Accessory };

namespace run_event {
// The user launched the application again (or clicked its icon) while it runs.
struct Reopen {};
struct ExitRequested { int code; };
struct Exit {};
} // namespace run_event
using RunEvent = std::variant<run_event::Reopen, run_event::ExitRequested, run_event::Exit>;

// A command call from a page, as the transport delivers it. The dispatcher
// answers exactly once through `reply`, which may be called from any thread.
// The window label and page address come from the platform, never from the
// page itself.
struct Invocation {
    std::string command;
    nlohmann::json args;        // an object, or null when the page sent none
    std::string window_label;   // the calling window
    std::string page_url;       // the calling page's address
    // False when the call did not come through the top frame's bridge object
    // (a sub-frame, or a message without the window's token).
    bool top_frame = true;
    std::function<void(Result<nlohmann::json>)> reply;
};

using SetupHook = std::function<Status(App&)>;
using CommandHook = std::function<void(App&, Invocation)>;
using WindowEventHook = std::function<CloseDecision(App&, Window&, const WindowEvent&)>;
using MenuEventHook = std::function<void(App&, const std::string& id)>;
using RunEventHook = std::function<void(App&, const RunEvent&)>;

// The running application. One per process; handed to every hook and command.
class App {
public:
    App(Backend& backend, AppInfo info, const EmbeddedBundle& bundle, StateRegistry states);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppInfo& info() const { return info_; }

    // Registers a state object; a second one of the same type stops the process.
    template <typename T> void manage(std::shared_ptr<T> value) { states_.manage<T>(std::move(value)); }
    // Looks a state object up; a missing one stops the process.
    template <typename T> T& state() const { return states_.state<T>(); }
    template <typename T> std::shared_ptr<T> state_handle() const { return states_.handle<T>(); }
    // For lookups that have a fallback when the object is not (yet) registered.
    template <typename T> bool has_state() const { return states_.has<T>(); }

    // Windows. Creation and every window call happen on the main thread.
    Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);
    std::shared_ptr<Window> window(const std::string& label) const;
    std::vector<std::shared_ptr<Window>> windows() const;

    // Threads: post a closure to the event loop, or run work on the pool.
    void run_on_main(std::function<void()> task);
    WorkerPool& workers() { return workers_; }

    // Events to the pages: to every window, or to the window with `label`.
    // Only pages that listen for the event receive it; delivery is best effort
    // and may be asked for from any thread.
    void emit(const std::string& event, const nlohmann::json& payload);
    void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);

    // Event subscriptions of the pages, by window; made through the bridge's
    // listen and unlisten calls, dropped when the window's page is replaced.
    void listen(const std::string& label, const std::string& event, uint64_t id);
    void unlisten(const std::string& label, const std::string& event, uint64_t id);
    bool has_listener(const std::string& label, const std::string& event) const;

    // Who may call what. Capabilities added at run time join the configured ones.
    Status add_capability(Capability capability) { return access_.add_capability(std::move(capability)); }
    const AccessControl& access() const { return access_; }

    // The application menu, replacing the one shown before.
    Status set_menu(Menu menu);

    // Status items, each named by its id. Creation and every call on an item
    // happen on the main thread; the icon is checked here, before the
    // platform sees it.
    Result<std::shared_ptr<TrayItem>> create_tray(const TrayOptions& options);
    // Null when no item has `id`.
    std::shared_ptr<TrayItem> tray(const std::string& id) const;

    // Marks work the user is watching while the application may be in the
    // background (a countdown), so that the system does not slow it down,
    // until the token is ended.
    ActivityToken begin_activity(const std::string& reason);
    void end_activity(ActivityToken token);

    void set_activation_policy(ActivationPolicy policy);
    ActivationPolicy activation_policy() const { return policy_; }

    // Ends the event loop; the process exits with `code`.
    void exit(int code);

    // Opens an address with the desktop's default handler (the browser).
    Status open_uri(const std::string& uri);
    // Replaces this process with a new run of `executable`, with the same
    // arguments and environment. Returns only when that could not be done.
    Status restart(const std::filesystem::path& executable);

    // Per-user directories named after the identifier.
    Result<std::filesystem::path> data_dir() const;
    Result<std::filesystem::path> config_dir() const;
    Result<std::filesystem::path> state_dir() const;
    Result<std::filesystem::path> cache_dir() const;

    const EmbeddedBundle& embedded() const { return bundle_; }

    // The user's secrets for this application: the system's store, or a
    // private file in the configuration directory when the system has none.
    // Its calls block, so they belong on the worker pool.
    SecretStore& secrets();

    Backend& backend() { return backend_; }

    // Called by backends.
    void forget_window(const std::string& label);
    CloseDecision dispatch_window_event(Window& window, const WindowEvent& event);
    void dispatch_menu_event(const std::string& id);
    void dispatch_run_event(const RunEvent& event);
    void dispatch_command(Invocation invocation);

private:
    friend class Builder;
    friend int run(App&, RunEventHook);
    Backend& backend_;
    AppInfo info_;
    const EmbeddedBundle& bundle_;
    mutable StateRegistry states_;
    WorkerPool workers_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::shared_ptr<TrayItem>> trays_;
    AccessControl access_;
    std::once_flag secrets_once_;
    std::unique_ptr<SecretStore> secrets_;
    mutable std::mutex listeners_mutex_;
    std::map<std::string, std::map<std::string, std::set<uint64_t>>> listeners_;
    SetupHook setup_;
    CommandHook command_;
    WindowEventHook window_event_;
    MenuEventHook menu_event_;
    RunEventHook run_event_;
};

// What a platform provides. Backends are driven by `App`; modules never see them.
class Backend {
public:
    virtual ~Backend() = default;

    // Prepares the platform (connects to the display). A failure here means
    // the application cannot be built.
    virtual Status init(const AppInfo& info) = 0;
    // The application built on this backend, once it exists.
    virtual void attach(App& app) {}

    // Runs the event loop. `on_ready` is called once the loop runs and before
    // any window exists; a failure it returns stops the process with the
    // framework's setup-failure message. Returns the exit code.
    virtual int run(App& app, const std::function<Status()>& on_ready) = 0;
    virtual void quit(int code) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(App& app, const WindowOptions& options) = 0;
    virtual void run_on_main(std::function<void()> task) = 0;
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    virtual Status set_menu(App& app, const Menu& menu) = 0;
    // A status item whose icon already passed `check_tray_icon`.
    virtual Result<std::shared_ptr<TrayItem>> create_tray(App& app, const TrayOptions& options) = 0;
    virtual ActivityToken begin_activity(const std::string& reason) = 0;
    virtual void end_activity(ActivityToken token) = 0;
    // The per-user base directories (data, config, state, cache), before the
    // application's identifier is appended.
    virtual Result<std::filesystem::path> base_dir(std::string_view kind) const = 0;
    // The system's store of secrets for the application `info` names, or why
    // there is none to use right now. Called once, on a worker thread.
    virtual Result<std::unique_ptr<SecretStore>> open_secret_store(const AppInfo& info) {
        return std::unexpected("this platform has no secret store");
    }
    // Hands `uri` to the desktop's default handler for its scheme.
    virtual Status open_uri(const std::string& uri) = 0;
    // Lets go of what the next run must take again (the single-instance
    // name), then executes `executable` in place of this process. Returns
    // only on failure.
    virtual Status restart(const std::filesystem::path& executable) = 0;
};

// The per-user directory of `kind` ("data", "config", "state", "cache") for
// the application `info` names: what `App` answers, also for start-up, which
// reads the configuration before it builds the application.
Result<std::filesystem::path> app_dir(const Backend& backend, std::string_view kind, const AppInfo& info);

// Assembles an application: state objects, hooks and the build.
class Builder {
public:
    explicit Builder(AppInfo info);

    template <typename T> Builder& manage(std::shared_ptr<T> value) {
        states_.manage<T>(std::move(value));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& on_command(CommandHook hook);
    Builder& on_window_event(WindowEventHook hook);
    Builder& on_menu_event(MenuEventHook hook);
    // The permission model compiled into the application.
    Builder& permission(Permission permission);
    Builder& capability(Capability capability);
    // Builds the application menu once the application exists.
    Builder& menu(std::function<Result<Menu>(App&)> build);

    // Builds the application on `backend` with the embedded bundle.
    Result<std::unique_ptr<App>> build(Backend& backend, const EmbeddedBundle& bundle);

private:
    AppInfo info_;
    StateRegistry states_;
    SetupHook setup_;
    CommandHook command_;
    WindowEventHook window_event_;
    MenuEventHook menu_event_;
    std::function<Result<Menu>(App&)> menu_;
    std::vector<Permission> permissions_;
    std::vector<Capability> capabilities_;
};

// Runs the event loop of a built application with the run-event hook. The
// setup hook runs as soon as the loop is ready; if it fails the process stops
// with "Failed to setup app: error encountered during setup hook: " and the
// error. Returns the exit code.
int run(App& app, RunEventHook on_run_event);

// The setup-failure text the framework prints before stopping.
std::string setup_failure_message(const std::string& error);

} // namespace whiskly::platform
