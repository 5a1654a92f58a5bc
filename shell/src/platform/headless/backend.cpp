/*
 * Stands in for a window system entirely in memory: windows and tray items are plain objects whose
 * state is set by calls and read back. Most operations add a line of text to the Backend's shared
 * log, and preset failures make chosen operations return errors. The main loop is a task queue
 * that run_on_main fills and pump drains, so nothing posted runs until someone pumps. The fire_
 * methods and invoke play the part of the user, the system and the page, passing events and
 * commands to the App. That needs app_, which run, create_window, set_menu and create_tray set.
 */
#include "platform/headless/backend.hpp"

#include <cmath>

namespace whiskly::platform::headless {

namespace {
std::string size_text(PhysicalSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}
std::string position_text(PhysicalPosition position) {
    return std::to_string(position.x) + "," + std::to_string(position.y);
}
// Logical to physical pixels, rounded to the nearest with halves going up: 333 at scale 1.5 is
// 499.5 and becomes 500, where a bare cast would give 499.
uint32_t scaled(double logical, double scale) {
    return static_cast<uint32_t>(std::lround(logical * scale));
}
} // namespace

// The work area is taken as given, not derived from the bounds. For a 25-pixel bar at the top of a
// 1080-pixel screen, pass a top of 25 and a height of 1055.
Monitor make_monitor(uint32_t width, uint32_t height, uint32_t work_area_height, double scale,
                     int32_t work_area_top) {
    return Monitor{.name = "headless-0",
                   .bounds = {{0, 0}, {width, height}},
                   .work_area = {{0, work_area_top}, {width, work_area_height}},
                   .scale_factor = scale};
}

// url_, visible_ and focused_ are read from the member options_, since the parameter has been
// moved from by then; options_ must therefore stay declared before them.
HeadlessWindow::HeadlessWindow(Backend& backend, App& app, WindowOptions options,
                               PhysicalPosition position)
    : backend_(backend), app_(app), options_(std::move(options)), position_(position),
      url_(options_.url), visible_(options_.visible), focused_(options_.focused) {
    // Options give the size in logical pixels while inner_ is physical: 400x300 at scale 2 is
    // stored as 800x600. Without a monitor the scale counts as 1.
    double scale = backend_.monitor() ? backend_.monitor()->scale_factor : 1.0;
    inner_ = {scaled(options_.inner_size.width, scale), scaled(options_.inner_size.height, scale)};
}

// The gate that the window's operations pass before touching any state, so a refused call changes
// nothing and logs nothing. Destruction is checked first and wins over a preset failure; operation
// must be the method's own name, as failing_ is searched for it.
Status HeadlessWindow::refused(const std::string& operation) const {
    if (destroyed_)
        return std::unexpected("window `" + label() + "` no longer exists");
    if (failing_.contains(operation))
        return std::unexpected(operation + " refused by the window system");
    return {};
}

void HeadlessWindow::record(const std::string& line) const { backend_.record(line); }

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
    if (auto ok = refused("current_monitor"); !ok) return std::unexpected(ok.error());
    // May be an empty optional, which means no monitor and is not an error.
    return backend_.monitor();
}

Result<PhysicalSize> HeadlessWindow::inner_size() const {
    if (auto ok = refused("inner_size"); !ok) return std::unexpected(ok.error());
    return inner_;
}

Result<PhysicalSize> HeadlessWindow::outer_size() const {
    if (auto ok = refused("outer_size"); !ok) return std::unexpected(ok.error());
    // Decorations add height only: with a frame height of 30, an 800x600 window measures 800x630
    // outside, and without decorations 800x600.
    uint32_t frame = options_.decorations ? backend_.frame_height() : 0;
    return PhysicalSize{inner_.width, inner_.height + frame};
}

Result<PhysicalPosition> HeadlessWindow::outer_position() const {
    if (auto ok = refused("outer_position"); !ok) return std::unexpected(ok.error());
    return position_;
}

Result<double> HeadlessWindow::scale_factor() const {
    if (auto ok = refused("scale_factor"); !ok) return std::unexpected(ok.error());
    return backend_.monitor() ? backend_.monitor()->scale_factor : 1.0;
}

Result<bool> HeadlessWindow::is_visible() const {
    if (auto ok = refused("is_visible"); !ok) return std::unexpected(ok.error());
    return visible_;
}

Result<std::string> HeadlessWindow::url() const {
    if (auto ok = refused("url"); !ok) return std::unexpected(ok.error());
    return url_;
}

// Changes the size silently; unlike set_outer_position it dispatches no event.
Status HeadlessWindow::set_inner_size(PhysicalSize size) {
    if (auto ok = refused("set_inner_size"); !ok) return ok;
    inner_ = size;
    record("set_inner_size " + label() + " " + size_text(size));
    return {};
}

Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
    if (auto ok = refused("set_outer_position"); !ok) return ok;
    position_ = position;
    record("set_outer_position " + label() + " " + position_text(position));
    // Dispatched before the call returns and after position_ is set, so a handler that asks for
    // the position already gets the new one.
    app_.dispatch_window_event(*this, window_event::Moved{position});
    return {};
}

Status HeadlessWindow::show() {
    if (auto ok = refused("show"); !ok) return ok;
    visible_ = true;
    record("show " + label());
    return {};
}

Status HeadlessWindow::hide() {
    if (auto ok = refused("hide"); !ok) return ok;
    visible_ = false;
    // A hidden window cannot keep the focus. show does not give it back; that takes set_focus.
    focused_ = false;
    record("hide " + label());
    return {};
}

Status HeadlessWindow::unminimize() {
    if (auto ok = refused("unminimize"); !ok) return ok;
    minimized_ = false;
    record("unminimize " + label());
    return {};
}

Status HeadlessWindow::minimize() {
    if (auto ok = refused("minimize"); !ok) return ok;
    // Leaves visible_ alone, so a minimized window still reports itself as visible.
    minimized_ = true;
    record("minimize " + label());
    return {};
}

Status HeadlessWindow::set_focus() {
    if (auto ok = refused("set_focus"); !ok) return ok;
    focused_ = true;
    record("set_focus " + label());
    return {};
}

Status HeadlessWindow::start_dragging() {
    if (auto ok = refused("start_dragging"); !ok) return ok;
    record("start_dragging " + label());
    return {};
}

Status HeadlessWindow::evaluate_script(const std::string& script) {
    if (auto ok = refused("evaluate_script"); !ok) return ok;
    // Nothing executes the script. It is kept in scripts_ in call order and does not appear in the
    // call log.
    scripts_.push_back(script);
    return {};
}

// Success means the request was made, not that the window is gone: the app may still prevent the
// closing.
Status HeadlessWindow::close() {
    if (auto ok = refused("close"); !ok) return ok;
    record("close " + label());
    request_close();
    return {};
}

// Asks the app first and destroys the window only if it does not object. A window already
// destroyed is skipped, so Destroyed is not dispatched twice.
void HeadlessWindow::request_close() {
    if (destroyed_)
        return;
    if (app_.dispatch_window_event(*this, window_event::CloseRequested{}) == CloseDecision::Prevent)
        return;
    // Set before the Destroyed event goes out, so that handlers already find the window gone: its
    // operations are refused and Backend::window no longer returns it.
    destroyed_ = true;
    visible_ = false;
    record("destroyed " + label());
    // Keep this object alive while the app lets go of its handle.
    auto self = app_.window(label());
    app_.dispatch_window_event(*this, window_event::Destroyed{});
}

// Takes the initial menu straight from the options, so creating a tray item neither logs
// set_tray_menu nor meets the failure preset for it.
HeadlessTray::HeadlessTray(Backend& backend, TrayOptions options)
    : backend_(backend), id_(std::move(options.id)),
      icon_(options.icon_png.begin(), options.icon_png.end()), menu_(std::move(options.menu)) {}

Status HeadlessTray::set_menu(const std::vector<TrayEntry>& entries) {
    // Checked before the assignment, so a failed update leaves the previous menu in place.
    if (backend_.tray_menu_failure_)
        return std::unexpected(*backend_.tray_menu_failure_);
    menu_ = entries;
    backend_.record("set_tray_menu " + id_);
    return {};
}

Status HeadlessTray::set_title(const std::optional<std::string>& title) {
    title_ = title;
    // A missing title logs the bare identifier: title "3" on item "main" gives "set_tray_title
    // main 3", no title gives "set_tray_title main".
    backend_.record("set_tray_title " + id_ + (title ? " " + *title : ""));
    return {};
}

Status HeadlessTray::set_tooltip(const std::string& tooltip) {
    tooltip_ = tooltip;
    backend_.record("set_tray_tooltip " + id_ + " " + tooltip);
    return {};
}

Backend::Backend(std::filesystem::path root) : root_(std::move(root)) {}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// recording.
std::vector<std::string> Backend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void Backend::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void Backend::record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
}

// Windows are held weakly here, so the app decides how long they live and the returned pointer is
// good only while someone else owns the window. Destroyed ones are skipped, which lets a label be
// used again.
HeadlessWindow* Backend::window(const std::string& label) const {
    for (const auto& weak : windows_)
        if (auto w = weak.lock(); w && w->label() == label && !w->destroyed())
            return w.get();
    return nullptr;
}

// Runs tasks in the order they were posted until the queue is empty, including those posted
// meanwhile. A task that reposts itself without end would keep it from returning.
void Backend::pump() {
    for (;;) {
        std::function<void()> task;
        {
            // Held only while a task is taken out. The task runs after the lock is released,
            // because it may itself call run_on_main or record, which take the same mutex.
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// Sends a command as a page would and waits for its reply, running the main queue itself on the
// calling thread.
Result<nlohmann::json> Backend::invoke(const std::string& label, const std::string& url,
                                       const std::string& command, nlohmann::json args,
                                       bool top_frame) {
    if (!app_)
        return std::unexpected("the application was not run");
    // Shared with the reply closure rather than left on the stack, so a reply that comes after
    // this function has given up still has somewhere to write. The mutex is needed because a
    // worker may be the one replying.
    auto answer = std::make_shared<std::optional<Result<nlohmann::json>>>();
    auto answered = std::make_shared<std::mutex>();
    app_->dispatch_command({.command = command,
                            .args = std::move(args),
                            .window_label = label,
                            .page_url = url,
                            .top_frame = top_frame,
                            .reply = [answer, answered](Result<nlohmann::json> result) {
                                std::lock_guard lock(*answered);
                                *answer = std::move(result);
                            }});
    // Each round runs main tasks, waits for the workers they started, then runs what the workers
    // posted back. A command that goes worker, main, worker needs a second round; the limit of 100
    // turns one that never replies into an error instead of a hang.
    for (int round = 0; round < 100; ++round) {
        pump();
        app_->workers().wait_idle();
        pump();
        std::lock_guard lock(*answered);
        if (answer->has_value())
            return std::move(**answer);
    }
    return std::unexpected("the command was never answered");
}

void Backend::fire_reopen() {
    if (app_)
        app_->dispatch_run_event(run_event::Reopen{});
}

void Backend::fire_menu(const std::string& id) {
    if (app_)
        app_->dispatch_menu_event(id);
}

// A move made by the user, not by the app: there is no refused() check here, and an unknown label
// does nothing. The window is placed before the event goes out, as in set_outer_position.
void Backend::fire_moved(const std::string& label, PhysicalPosition position) {
    if (auto* w = window(label); w && app_) {
        w->place(position);
        app_->dispatch_window_event(*w, window_event::Moved{position});
    }
}

Status Backend::init(const AppInfo& info) {
    if (init_failure_)
        return std::unexpected(*init_failure_);
    record("init " + info.identifier);
    return {};
}

// Does not wait for events as a real loop would: it calls on_ready, drains the queue once and
// returns. The windows and app_ remain usable afterwards, so events can still be fired and
// commands invoked.
int Backend::run(App& app, const std::function<Status()>& on_ready) {
    app_ = &app;
    record("run");
    if (auto ready = on_ready(); !ready) {
        // Overrides a code that quit may have set during on_ready, and leaves tasks already queued
        // unrun.
        exit_code_ = 1;
        return 1;
    }
    pump();
    return exit_code_.value_or(0);
}

// Only the first code counts: quit(3) followed by quit(0) makes run return 3, though both are
// logged. It does not stop pump, so queued tasks still run.
void Backend::quit(int code) {
    record("quit " + std::to_string(code));
    if (!exit_code_)
        exit_code_ = code;
}

// A preset failure returns before anything is stored or logged. Without a position in the options
// the window opens at default_position_.
Result<std::shared_ptr<Window>> Backend::create_window(App& app, const WindowOptions& options) {
    app_ = &app;
    if (creation_failure_)
        return std::unexpected(*creation_failure_);
    auto window = std::make_shared<HeadlessWindow>(*this, app, options,
                                                   options.position.value_or(default_position_));
    windows_.push_back(window);
    record("create_window " + options.label + " " + options.url);
    return window;
}

// Only queues, even when called on the main thread; the task waits for the next turn of pump.
void Backend::run_on_main(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void Backend::set_activation_policy(ActivationPolicy policy) {
    policy_ = policy;
    record(policy == ActivationPolicy::Regular ? "activation_policy regular"
                                               : "activation_policy accessory");
}

Status Backend::set_menu(App& app, const Menu& menu) {
    app_ = &app;
    if (menu_failure_)
        return std::unexpected(*menu_failure_);
    menu_ = menu;
    record("set_menu");
    return {};
}

// Unlike windows, tray items are owned here too, so one can still be looked up after the app has
// dropped its handle.
HeadlessTray* Backend::tray(const std::string& id) const {
    for (const auto& t : trays_)
        if (t->id() == id)
            return t.get();
    return nullptr;
}

Result<std::shared_ptr<TrayItem>> Backend::create_tray(App& app, const TrayOptions& options) {
    app_ = &app;
    if (tray_failure_)
        return std::unexpected(*tray_failure_);
    auto tray = std::make_shared<HeadlessTray>(*this, options);
    trays_.push_back(tray);
    record("create_tray " + options.id);
    return tray;
}

Status Backend::open_uri(const std::string& uri) {
    // Logged before the failure check, unlike the other calls with a preset failure, so a refused
    // attempt shows up as well.
    record("open_uri " + uri);
    if (open_uri_failure_)
        return std::unexpected(*open_uri_failure_);
    return {};
}

// Only logs the request; the process carries on.
Status Backend::restart(const std::filesystem::path& executable) {
    record("restart " + executable.string());
    return {};
}

ActivityToken Backend::begin_activity(const std::string& reason) {
    // Incremented before use, so every activity gets a number of its own and two with the same
    // reason can be ended separately.
    auto token = ++last_activity_;
    activities_.insert(token);
    record("begin_activity " + std::to_string(token) + " " + reason);
    return token;
}

void Backend::end_activity(ActivityToken token) {
    // Erasing an unknown or already ended token changes nothing, but the call is logged all the
    // same.
    activities_.erase(token);
    record("end_activity " + std::to_string(token));
}

// An empty root stands for a system without such directories and fails for every kind. Otherwise
// the kind is the folder's name under the root; the folder is not created here.
Result<std::filesystem::path> Backend::base_dir(std::string_view kind) const {
    if (root_.empty())
        return std::unexpected(std::string("no ") + std::string(kind) + " directory");
    return root_ / kind;
}

} // namespace whiskly::platform::headless
