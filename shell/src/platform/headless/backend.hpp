#pragma once

// An in-memory platform for tests. It supports everything the GTK backend
// does, without a display: windows are records with a geometry the test sets,
// the event loop is a queue the test pumps, and every request the shell makes
// is written to `calls()` as one readable line ("create_window main ...",
// "set_inner_size main 440x672", "quit 0") so that tests assert what the shell
// asked the platform for.

#include "platform/app.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace whiskly::platform::headless {

class Backend;

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(Backend& backend, App& app, WindowOptions options, PhysicalPosition position);

    const std::string& label() const override { return options_.label; }
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<double> scale_factor() const override;
    Result<bool> is_visible() const override;
    Result<std::string> url() const override;

    Status set_inner_size(PhysicalSize size) override;
    Status set_outer_position(PhysicalPosition position) override;
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status minimize() override;
    Status set_focus() override;
    Status close() override;
    Status start_dragging() override;
    Status evaluate_script(const std::string& script) override;

    const WindowOptions& options() const { return options_; }
    bool minimized() const { return minimized_; }
    bool focused() const { return focused_; }
    bool destroyed() const { return destroyed_; }
    const std::vector<std::string>& scripts() const { return scripts_; }

    // Makes one operation ("outer_size", "set_inner_size", "current_monitor",
    // ...) fail from now on, as a refusing window system would.
    void fail(const std::string& operation) { failing_.insert(operation); }
    // Places the window without telling the shell, as the system would.
    void place(PhysicalPosition position) { position_ = position; }

    // Acts as the user closing the window: the close request goes through the
    // window-event hook, which may prevent it.
    void request_close();

private:
    Status refused(const std::string& operation) const;
    void record(const std::string& line) const;

    Backend& backend_;
    App& app_;
    WindowOptions options_;
    PhysicalSize inner_;
    PhysicalPosition position_;
    std::string url_;
    bool visible_;
    bool minimized_ = false;
    bool focused_;
    bool destroyed_ = false;
    std::vector<std::string> scripts_;
    std::set<std::string> failing_;
};

// A status item: its title, tooltip and menu as last set.
class HeadlessTray final : public TrayItem {
public:
    HeadlessTray(Backend& backend, TrayOptions options);

    const std::string& id() const override { return id_; }
    // Record "set_tray_menu ID", "set_tray_title ID TEXT" (no text: the icon
    // alone) and "set_tray_tooltip ID TEXT".
    Status set_menu(const std::vector<TrayEntry>& entries) override;
    Status set_title(const std::optional<std::string>& title) override;
    Status set_tooltip(const std::string& tooltip) override;

    const std::vector<TrayEntry>& menu() const { return menu_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& tooltip() const { return tooltip_; }
    const std::vector<std::byte>& icon() const { return icon_; }

private:
    Backend& backend_;
    std::string id_;
    std::vector<std::byte> icon_;
    std::vector<TrayEntry> menu_;
    std::optional<std::string> title_;
    std::optional<std::string> tooltip_;
};

class Backend final : public platform::Backend {
public:
    // Directories live under `root` ("data", "config", "state", "cache").
    explicit Backend(std::filesystem::path root = {});

    // --- what the platform is like
    // The monitor every window is on; none makes monitor queries answer nothing.
    void set_monitor(std::optional<Monitor> monitor) { monitor_ = std::move(monitor); }
    const std::optional<Monitor>& monitor() const { return monitor_; }
    // Height the window frame adds above the page (title bar), physical pixels.
    void set_frame_height(uint32_t pixels) { frame_height_ = pixels; }
    uint32_t frame_height() const { return frame_height_; }
    // Where the system places a new window that asks for no position.
    void set_default_position(PhysicalPosition position) { default_position_ = position; }
    // Makes window creation fail with this message.
    void fail_window_creation(std::string message) { creation_failure_ = std::move(message); }
    // Makes `init` fail, as a missing display would.
    void fail_init(std::string message) { init_failure_ = std::move(message); }
    void set_no_directories() { root_.clear(); }
    // The system's secret store: in memory, present unless this says why not
    // (as with no keyring daemon on the session bus).
    void set_no_secret_service(std::string reason) { secret_service_missing_ = std::move(reason); }
    // Makes every secret store operation fail with this message.
    void fail_secrets(std::string message);
    // What the in-memory secret store holds.
    std::map<std::string, std::string> secrets() const;

    // --- what the shell asked for
    std::vector<std::string> calls() const;
    void clear_calls();
    std::optional<int> exit_code() const { return exit_code_; }
    ActivationPolicy activation_policy() const { return policy_; }
    HeadlessWindow* window(const std::string& label) const;
    // The application menu as last installed.
    const std::optional<Menu>& menu() const { return menu_; }
    // The status item with `id`, also after the application that made it ended.
    HeadlessTray* tray(const std::string& id) const;
    // The activities begun and not yet ended.
    std::set<ActivityToken> activities() const { return activities_; }

    // --- pages calling the shell
    // Delivers a command call as a page of window `label` at `url` would make
    // it, then runs the loop and the worker pool until it is answered.
    Result<nlohmann::json> invoke(const std::string& label, const std::string& url,
                                  const std::string& command, nlohmann::json args = nullptr,
                                  bool top_frame = true);

    // --- driving the loop
    // Runs every queued main-thread task, including ones queued meanwhile.
    void pump();
    void fire_reopen();
    void fire_menu(const std::string& id);
    void fire_moved(const std::string& label, PhysicalPosition position);

    // platform::Backend
    Status init(const AppInfo& info) override;
    void attach(App& app) override { app_ = &app; }
    // Calls `on_ready`, then drains the queue and returns: tests drive the rest.
    int run(App& app, const std::function<Status()>& on_ready) override;
    void quit(int code) override;
    Result<std::shared_ptr<Window>> create_window(App& app, const WindowOptions& options) override;
    void run_on_main(std::function<void()> task) override;
    void set_activation_policy(ActivationPolicy policy) override;
    Status set_menu(App& app, const Menu& menu) override;
    // Makes installing a menu fail with this message.
    void fail_menu(std::string message) { menu_failure_ = std::move(message); }
    // Records "create_tray ID"; its item records its own calls.
    Result<std::shared_ptr<TrayItem>> create_tray(App& app, const TrayOptions& options) override;
    // Make creating a status item, or installing a menu on one, fail with
    // this message, as a platform without a tray or a refusing one would.
    void fail_tray_creation(std::string message) { tray_failure_ = std::move(message); }
    void fail_tray_menu(std::string message) { tray_menu_failure_ = std::move(message); }
    // Record "begin_activity TOKEN REASON" and "end_activity TOKEN".
    ActivityToken begin_activity(const std::string& reason) override;
    void end_activity(ActivityToken token) override;
    Result<std::filesystem::path> base_dir(std::string_view kind) const override;
    // Records "open_secret_store"; its operations record "secret_get NAME",
    // "secret_set NAME" and "secret_remove NAME", never the values.
    Result<std::unique_ptr<SecretStore>> open_secret_store(const AppInfo& info) override;

    // Record "open_uri URI" and "restart PATH"; neither leaves the process.
    Status open_uri(const std::string& uri) override;
    Status restart(const std::filesystem::path& executable) override;
    // Makes opening addresses fail with this message, as a desktop without
    // a handler would.
    void fail_open_uri(std::string message) { open_uri_failure_ = std::move(message); }

    void record(std::string line);

private:
    App* app_ = nullptr;
    std::filesystem::path root_;
    std::optional<Monitor> monitor_;
    uint32_t frame_height_ = 0;
    PhysicalPosition default_position_{80, 80};
    std::optional<std::string> creation_failure_;
    std::optional<std::string> init_failure_;
    std::optional<int> exit_code_;
    std::optional<Menu> menu_;
    std::optional<std::string> menu_failure_;
    friend class HeadlessTray;
    std::optional<std::string> tray_failure_;
    std::optional<std::string> tray_menu_failure_;
    // Kept after the application has let go, so that a test can still look
    // at what a finished run showed.
    std::vector<std::shared_ptr<HeadlessTray>> trays_;
    ActivityToken last_activity_ = 0;
    std::set<ActivityToken> activities_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::vector<std::weak_ptr<HeadlessWindow>> windows_;
    std::optional<std::string> secret_service_missing_;
    std::optional<std::string> open_uri_failure_;
    friend class MemorySecretStore;
    std::optional<std::string> secrets_failure_;     // guarded by mutex_
    std::map<std::string, std::string> secrets_;     // guarded by mutex_
    mutable std::mutex mutex_; // guards calls_ and tasks_, which other threads touch
    std::vector<std::string> calls_;
    std::deque<std::function<void()>> tasks_;
};

// A monitor of the given size at the origin, with a work area below a top panel.
Monitor make_monitor(uint32_t width, uint32_t height, uint32_t work_area_height,
                     double scale = 1.0, int32_t work_area_top = 0);

} // namespace whiskly::platform::headless
