#pragma once

#include "platform/app.hpp"
#include "platform/page_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace whiskly::platform::gtk {

// A GtkWindow holding one WebKitWebView. Sizes and positions cross this class
// in physical pixels; GTK works in logical ones, so every value is converted
// with the window's scale factor.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
    // `console` has the engine write the pages' console lines to the terminal.
    // `related`, when given, is the view whose web process the new view shares.
    static std::shared_ptr<GtkWebWindow> create(App& app, GtkApplication* application,
                                                WebKitWebContext* context, WebKitWebView* related,
                                                const WindowOptions& options, bool console);
    ~GtkWebWindow() override;

    const std::string& label() const override { return label_; }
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

    // Puts the application menu behind the title area's menu button and binds
    // its shortcuts to this window. Windows without a title area ignore it.
    void set_app_menu(const Menu& menu);

    // The window's web view, while the window lives.
    WebKitWebView* web_view() const { return destroyed_ ? nullptr : view_; }

private:
    GtkWebWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}
    Status alive() const;
    int scale() const;
    void connect_events();
    void connect_bridge();
    // Installs the scripts every top-frame document of the window gets: the
    // bridge, with the token for the next document, and the window's
    // initialization script.
    void install_page_scripts();
    void received(JSCValue* message, WebKitScriptMessageReply* reply);

    App& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* menu_button_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    // Pages of this origin only get the bridge: the one the window opened on.
    std::string bridge_origin_;
    std::string initialization_script_;
    BridgeTokens tokens_;
    bool destroyed_ = false;
    double corner_radius_ = 0; // read by the window's shape handlers
    PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
    PhysicalSize last_size_{};
};

} // namespace whiskly::platform::gtk
