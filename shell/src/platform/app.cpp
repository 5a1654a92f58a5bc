/*
 * Carries an application from assembly through its event loop to its windows' last events.
 * `Builder::build` prepares the backend, creates the `App`, loads its permissions and hooks, and
 * installs the menu; `run` then hands control to the backend, which calls back through the
 * `dispatch_` methods. A page's command passes the access check before it is answered here or
 * given to the application's hook. Events travel the other way, as script posted to the main loop
 * for windows whose pages subscribed. The subscription table has a mutex because any thread may
 * emit; the window and tray lists have none and belong to the main thread.
 */
#include "platform/app.hpp"

#include "platform/command_args.hpp"
#include "support/private_dir.hpp"

#include <algorithm>
#include <cstdio>

namespace whiskly::platform {

namespace {

// The framework's own commands and the permissions that name them.
constexpr std::string_view listen_command = "plugin:event|listen";
constexpr std::string_view unlisten_command = "plugin:event|unlisten";
constexpr std::string_view start_dragging_command = "plugin:window|start_dragging";

// Dragging is not part of `core:default`, so a capability has to name
// `core:window:allow-start-dragging` as well before its pages can move their window.
void define_framework_permissions(AccessControl& access) {
    (void)access.define({.identifier = "core:event:default",
                         .allow = {std::string(listen_command), std::string(unlisten_command)}});
    (void)access.define({.identifier = "core:window:default"});
    (void)access.define({.identifier = "core:window:allow-start-dragging",
                         .allow = {std::string(start_dragging_command)}});
    (void)access.define({.identifier = "core:window:deny-start-dragging",
                         .deny = {std::string(start_dragging_command)}});
    (void)access.define({.identifier = "core:default",
                         .includes = {"core:event:default", "core:window:default"}});
}

} // namespace

// The backend and the bundle are kept as references, so both must outlive the App.
App::App(Backend& backend, AppInfo info, const EmbeddedBundle& bundle, StateRegistry states)
    : backend_(backend), info_(std::move(info)), bundle_(bundle), states_(std::move(states)) {
    // These come before the application's own permissions, so a `Builder` permission reusing one
    // of these identifiers counts as the duplicate and makes `build` fail.
    define_framework_permissions(access_);
}

App::~App() = default;

Result<std::shared_ptr<Window>> App::create_window(const WindowOptions& options) {
    if (window(options.label))
        return std::unexpected("a window with label `" + options.label + "` already exists");
    // The window joins the list after the backend returns it, so `window(label)` still gives null
    // for code that runs during this call. A failed creation leaves the list unchanged.
    auto created = backend_.create_window(*this, options);
    if (created)
        windows_.push_back(*created);
    return created;
}

std::shared_ptr<Window> App::window(const std::string& label) const {
    auto found = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    return found == windows_.end() ? nullptr : *found;
}

std::vector<std::shared_ptr<Window>> App::windows() const { return windows_; }

// Drops the list's share of the window; a caller still holding a pointer from `window` or
// `windows` keeps the object alive. An unknown label changes nothing.
void App::forget_window(const std::string& label) {
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

void App::run_on_main(std::function<void()> task) { backend_.run_on_main(std::move(task)); }

void App::set_activation_policy(ActivationPolicy policy) {
    policy_ = policy;
    backend_.set_activation_policy(policy);
}

void App::exit(int code) { backend_.quit(code); }

Status App::open_uri(const std::string& uri) { return backend_.open_uri(uri); }

Status App::restart(const std::filesystem::path& executable) { return backend_.restart(executable); }

// Appends the identifier to the platform's base: with base `/home/u/.config` and identifier
// `org.example.app` the answer is `/home/u/.config/org.example.app`. It creates nothing on disk,
// and a backend error is passed on as it is.
Result<std::filesystem::path> app_dir(const Backend& backend, std::string_view kind, const AppInfo& info) {
    auto base = backend.base_dir(kind);
    if (!base)
        return base;
    return *base / info.identifier;
}

Result<std::filesystem::path> App::data_dir() const { return app_dir(backend_, "data", info_); }
Result<std::filesystem::path> App::config_dir() const { return app_dir(backend_, "config", info_); }
Result<std::filesystem::path> App::state_dir() const { return app_dir(backend_, "state", info_); }
Result<std::filesystem::path> App::cache_dir() const { return app_dir(backend_, "cache", info_); }

// The first call builds the store and concurrent first callers wait for it, so all of them share
// one object owned by the App. Opening the system's store is handed over as a callback rather than
// done here, and the fallback file's path is empty when there is no configuration directory.
SecretStore& App::secrets() {
    std::call_once(secrets_once_, [this] {
        auto config = config_dir();
        secrets_ = std::make_unique<SystemOrFileSecretStore>(
            [this] { return backend_.open_secret_store(info_); },
            config ? *config / "secure-items.json" : std::filesystem::path());
    });
    return *secrets_;
}

void App::listen(const std::string& label, const std::string& event, uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    listeners_[label][event].insert(id);
}

void App::unlisten(const std::string& label, const std::string& event, uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto window = listeners_.find(label);
    if (window == listeners_.end())
        return;
    auto ids = window->second.find(event);
    if (ids == window->second.end())
        return;
    ids->second.erase(id);
    // `has_listener` and `emit` test only whether the event's key exists, so an empty set left
    // behind would still count as a listener.
    if (ids->second.empty())
        window->second.erase(ids);
}

bool App::has_listener(const std::string& label, const std::string& event) const {
    std::lock_guard lock(listeners_mutex_);
    auto window = listeners_.find(label);
    return window != listeners_.end() && window->second.contains(event);
}

namespace {
// For event `tick` and payload `{"n":1}` the script ends in `.__deliver("tick",{"n":1});`. The
// leading `&&` test makes it do nothing on a page without the bridge object. Invalid UTF-8 in the
// payload becomes a replacement character instead of throwing.
std::string delivery_script(const std::string& event, const nlohmann::json& payload) {
    // JSON text is valid script, so both values are embedded as literals.
    return "window.__WHISKLY_BRIDGE__&&window.__WHISKLY_BRIDGE__.__deliver(" +
           nlohmann::json(event).dump() + "," +
           payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}
} // namespace

// Labels are copied under the lock and served after it is released, because `emit_to` takes the
// same non-recursive mutex through `has_listener`.
void App::emit(const std::string& event, const nlohmann::json& payload) {
    std::vector<std::string> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [label, events] : listeners_)
            if (events.contains(event))
                targets.push_back(label);
    }
    for (const auto& label : targets)
        emit_to(label, event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    // Spares turning the payload into text and posting a task when nobody listens. Past this point
    // the task owns copies of label, event and script, so the caller's arguments need not outlive
    // the call.
    if (!has_listener(label, event))
        return;
    // Windows are touched on the loop only; the listener check is repeated
    // there because the page may have been replaced meanwhile.
    run_on_main([this, label, event, script = delivery_script(event, payload)] {
        if (!has_listener(label, event))
            return;
        if (auto target = window(label))
            (void)target->evaluate_script(script);
    });
}

Status App::set_menu(Menu menu) { return backend_.set_menu(*this, menu); }

Result<std::shared_ptr<TrayItem>> App::create_tray(const TrayOptions& options) {
    if (tray(options.id))
        return std::unexpected("a tray item with id `" + options.id + "` already exists");
    // Both checks come before the backend call, so a taken id or a bad icon creates nothing on the
    // platform.
    if (auto icon = check_tray_icon(options.icon_png); !icon)
        return std::unexpected(icon.error());
    auto created = backend_.create_tray(*this, options);
    // Nothing removes an entry from this list, so an id stays taken for as long as the App lives.
    if (created)
        trays_.push_back(*created);
    return created;
}

std::shared_ptr<TrayItem> App::tray(const std::string& id) const {
    auto found = std::ranges::find_if(trays_, [&](const auto& t) { return t->id() == id; });
    return found == trays_.end() ? nullptr : *found;
}

ActivityToken App::begin_activity(const std::string& reason) { return backend_.begin_activity(reason); }

void App::end_activity(ActivityToken token) { backend_.end_activity(token); }

CloseDecision App::dispatch_window_event(Window& window, const WindowEvent& event) {
    if (std::holds_alternative<window_event::Navigated>(event) ||
        std::holds_alternative<window_event::Destroyed>(event)) {
        // The lock ends with this block, before the hook runs, since a hook that emits would need
        // the same mutex. Subscriptions go first, so an event the hook emits is not meant for the
        // page that just left.
        std::lock_guard lock(listeners_mutex_);
        listeners_.erase(window.label());
    }
    // Without a hook the answer is to proceed, so a close request is not held back.
    auto decision = CloseDecision::Proceed;
    if (window_event_)
        decision = window_event_(*this, window, event);
    // Comes after the hook, which can therefore still find the window by its label while handling
    // its destruction.
    if (std::holds_alternative<window_event::Destroyed>(event))
        forget_window(window.label());
    return decision;
}

void App::dispatch_menu_event(const std::string& id) {
    if (menu_event_)
        menu_event_(*this, id);
}

void App::dispatch_run_event(const RunEvent& event) {
    if (run_event_)
        run_event_(*this, event);
}

// Each path either replies here or moves the invocation into the command hook, which then owes the
// reply.
void App::dispatch_command(Invocation invocation) {
    const std::string& name = invocation.command;
    // Tested before the access check, so a sub-frame gets the same refusal whether or not the
    // command exists.
    if (!invocation.top_frame) {
        invocation.reply(std::unexpected("Command " + name + " not allowed by ACL"));
        return;
    }
    switch (access_.check(name, invocation.window_label, invocation.page_url)) {
    case Access::Refused:
        invocation.reply(std::unexpected("Command " + name + " not allowed by ACL"));
        return;
    // A command that no permission names ends here and does not reach the hook, so adding an
    // application command also means naming it in a permission.
    case Access::Unknown:
        invocation.reply(std::unexpected("Command " + name + " not found"));
        return;
    case Access::Allowed:
        break;
    }

    // `args` refers to the JSON inside `invocation`, so it must not be read once the invocation
    // has been moved.
    CommandArgs args(name, invocation.args);
    if (name == listen_command || name == unlisten_command) {
        auto event = args.get<std::string>("event");
        // The page chooses the id: listening with `{"event":"tick","handler":7}` records 7 and
        // replies 7, and unlistening with `{"event":"tick","eventId":7}` removes it and replies
        // null.
        auto id = args.get<uint64_t>(name == listen_command ? "handler" : "eventId");
        if (!event || !id) {
            invocation.reply(std::unexpected(!event ? event.error() : id.error()));
            return;
        }
        if (name == listen_command)
            listen(invocation.window_label, *event, *id);
        else
            unlisten(invocation.window_label, *event, *id);
        invocation.reply(name == listen_command ? nlohmann::json(*id) : nlohmann::json());
        return;
    }
    if (name == start_dragging_command) {
        auto label = args.get<std::string>("label");
        if (!label) {
            invocation.reply(std::unexpected(label.error()));
            return;
        }
        // A page moves its own window only.
        auto target = window(*label);
        // A label of another window and a label of no window get the same answer, so a page cannot
        // probe for other windows this way.
        if (*label != invocation.window_label || !target) {
            invocation.reply(std::unexpected("window not found"));
            return;
        }
        auto dragged = target->start_dragging();
        invocation.reply(dragged ? Result<nlohmann::json>(nlohmann::json())
                                 : Result<nlohmann::json>(std::unexpected(dragged.error())));
        return;
    }

    if (command_) {
        // `name` refers into the invocation, so nothing after this move may use it; hence the
        // return.
        command_(*this, std::move(invocation));
        return;
    }
    invocation.reply(std::unexpected("Command " + name + " not found"));
}

Builder::Builder(AppInfo info) : info_(std::move(info)) {}

Builder& Builder::setup(SetupHook hook) { setup_ = std::move(hook); return *this; }
Builder& Builder::on_command(CommandHook hook) { command_ = std::move(hook); return *this; }
Builder& Builder::on_window_event(WindowEventHook hook) { window_event_ = std::move(hook); return *this; }
Builder& Builder::on_menu_event(MenuEventHook hook) { menu_event_ = std::move(hook); return *this; }
Builder& Builder::permission(Permission permission) {
    permissions_.push_back(std::move(permission));
    return *this;
}
Builder& Builder::capability(Capability capability) {
    capabilities_.push_back(std::move(capability));
    return *this;
}
Builder& Builder::menu(std::function<Result<Menu>(App&)> build) { menu_ = std::move(build); return *this; }

// Moves the states, hooks, permissions and capabilities out of the builder, so a builder serves
// for one build, even if that build fails.
Result<std::unique_ptr<App>> Builder::build(Backend& backend, const EmbeddedBundle& bundle) {
    if (auto ready = backend.init(info_); !ready)
        return std::unexpected(ready.error());
    auto app = std::make_unique<App>(backend, info_, bundle, std::move(states_));
    backend.attach(*app);
    // The pages' storage (kept by the web view under the data folder), the
    // settings, the log and the caches are the user's alone, whatever the
    // umask; folders left looser by an earlier version are narrowed. A folder
    // that cannot be made is reported by whatever writes to it later.
    for (const auto& dir : {app->data_dir(), app->config_dir(), app->state_dir(), app->cache_dir()})
        if (dir)
            (void)support::make_private_dir(*dir);
    // Permissions go in before capabilities, because a capability naming a permission not yet
    // defined is reported as an error.
    for (auto& permission : permissions_)
        if (auto defined = app->access_.define(std::move(permission)); !defined)
            return std::unexpected(defined.error());
    for (auto& capability : capabilities_)
        if (auto added = app->access_.add_capability(std::move(capability)); !added)
            return std::unexpected(added.error());
    app->setup_ = std::move(setup_);
    app->command_ = std::move(command_);
    app->window_event_ = std::move(window_event_);
    app->menu_event_ = std::move(menu_event_);
    // Built last, when access rules and hooks are in place, since the callback receives the App
    // itself. An error from building or installing the menu fails the whole build.
    if (menu_) {
        auto menu = menu_(*app);
        if (!menu)
            return std::unexpected(menu.error());
        if (auto installed = app->set_menu(std::move(*menu)); !installed)
            return std::unexpected(installed.error());
    }
    return app;
}

std::string setup_failure_message(const std::string& error) {
    return "Failed to setup app: error encountered during setup hook: " + error;
}

// The run-event hook is stored before the loop starts, so the loop's first event already reaches
// it. The callback captures locals by reference, which holds because the backend calls it while
// its `run` is still on the stack.
int run(App& app, RunEventHook on_run_event) {
    app.run_event_ = std::move(on_run_event);
    bool setup_failed = false;
    int code = app.backend().run(app, [&]() -> Status {
        if (!app.setup_)
            return {};
        auto done = app.setup_(app);
        if (!done) {
            setup_failed = true;
            std::fprintf(stderr, "%s\n", setup_failure_message(done.error()).c_str());
            std::fflush(stderr);
        }
        return done;
    });
    // A failed setup decides the exit code: if the backend returns 0 after it, the result is still
    // 1.
    return setup_failed ? 1 : code;
}

} // namespace whiskly::platform
