// The desktop shell: GTK windows with WebKit web views, the native menu bar, the page's
// command bridge and the ordered event queue. Only the desktop program includes this.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/app_context.h"
#include "app/menu.h"
#include "base/shell.h"
#include "base/task_runtime.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace lumarko {

class App;

// A modal message dialog with one OK button, on the calling thread (the GTK thread, or a
// process that has no window of its own).
void run_message_dialog(std::string_view title, std::string_view text, MessageKind kind);

class GtkShell : public Shell {
public:
    explicit GtkShell(const AppContext& context);
    ~GtkShell() override;

    void attach(App& app) { app_ = &app; }
    // Creates the windows of the context with the menu; on the GTK thread, before the loop runs.
    std::expected<void, std::string> build(const MenuBar& menu);

    void emit(std::string_view event, std::string_view payload_json) override;
    void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override;
    void eval_script(std::string_view window, std::string_view script) override;
    std::optional<std::vector<std::string>> dialog(const DialogRequest& request) override;
    void message_box(std::string_view title, std::string_view text, MessageKind kind) override;
    std::expected<void, std::string> open_uri(std::string_view uri) override;
    bool has_window(std::string_view label) const override;
    void set_fullscreen(std::string_view label, bool fullscreen) override;
    void focus_window(std::string_view label) override;
    bool set_menu_checked(std::string_view id, bool checked) override;
    std::filesystem::path resource_dir() const override;
    [[noreturn]] void exit(int code) override;

    // Internals reached from the C callbacks.
    struct Window;
    void on_page_message(Window& w, const std::string& json_text, void* reply, void* js_context);
#ifdef LUMARKO_SHELL_PROBE_BUILD
    void on_probe_message(const std::string& json_text);
#endif
    void on_window_destroyed(const std::string& label);
    void reload_page(const std::string& label);
    // Ends every window's web process; called on the way out, before the process ends.
    void end_web_processes();
    void on_menu_item(const std::string& id);
    void on_predefined(PredefinedItem item);
    void trace(const std::string& json_line);
    const AppContext& context() const { return context_; }
    void drain_events();
    void open_external(const std::string& uri);

private:
    std::expected<Window*, std::string> create_window(const WindowSettings& settings, bool with_menu);
    GtkWidget* build_menu_bar(const MenuBar& menu);
    void queue_script(std::optional<std::string> window, std::string script);
    std::string run_plugin(Window& w, const std::string& name, const std::string& args_json, bool& ok);
    Window* find(std::string_view label);
    Window* focused_window();

    const AppContext& context_;
    App* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    GtkAccelGroup* accel_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;

    // GTK thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, GtkWidget*> check_items_;

    mutable std::mutex labels_mutex_;  // guards labels_, read from any thread
    std::set<std::string, std::less<>> labels_;

    // Scripts for the pages in the order they were raised; drained on the GTK thread.
    std::mutex queue_mutex_;  // guards queue_ and drain_scheduled_
    std::deque<std::pair<std::optional<std::string>, std::string>> queue_;
    bool drain_scheduled_ = false;

    std::mutex trace_mutex_;  // one line at a time in the trace file
    std::FILE* trace_ = nullptr;
#ifdef LUMARKO_SHELL_PROBE_BUILD
    bool probe_ = false;
    bool video_probe_ = false;
    bool editor_probe_ = false;
    bool frames_probe_ = false;
    bool party_probe_ = false;
    bool walk_probe_ = false;
#endif

    // Synchronous commands are delivered here, never on the GTK thread.
    TaskPool delivery_{"lk-delivery", 16};
};

}  // namespace lumarko
