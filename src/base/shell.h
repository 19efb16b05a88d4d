// Everything the core needs of the desktop goes through this interface, so every command can
// run without a window (HeadlessShell) as well as in the GTK program (GtkShell).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {

// open_file_or_folder: one file, or a folder whose name ends with one of the filters' extensions
// (a folder that stands for a document, as a collection export does).
enum class DialogKind { open_file, open_files, save_file, pick_folder, open_file_or_folder };

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
    DialogKind kind = DialogKind::open_file;
    std::string title;
    std::vector<DialogFilter> filters;
    std::string default_path;  // starting folder
    std::string suggested_name;
};

enum class MessageKind { info, warning, error };

class Shell {
public:
    virtual ~Shell() = default;

    // Events: payload is JSON text. emit_to targets one window label.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    virtual void emit_to(std::string_view window, std::string_view event,
                         std::string_view payload_json) = 0;
    virtual void eval_script(std::string_view window, std::string_view script) = 0;

    // Blocking dialogs; nullopt when cancelled.
    virtual std::optional<std::vector<std::string>> dialog(const DialogRequest& request) = 0;
    virtual void message_box(std::string_view title, std::string_view text, MessageKind kind) = 0;
    virtual std::expected<void, std::string> open_uri(std::string_view uri) = 0;

    // Windows of the application ("main", "full").
    virtual bool has_window(std::string_view label) const = 0;
    virtual void set_fullscreen(std::string_view label, bool fullscreen) = 0;
    virtual void focus_window(std::string_view label) = 0;

    // Native menu: set the check mark of a check item; false when no item has that id.
    virtual bool set_menu_checked(std::string_view id, bool checked) = 0;

    virtual std::filesystem::path resource_dir() const = 0;

    // Ends the program at once with `code`, its output flushed; whatever called it is never
    // answered.
    [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace lumarko
