// A shell without windows: records what the core shows and answers dialogs from a queue.
// Used by lumarko-ipc, the UI test bridge and the tests.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/shell.h"

namespace lumarko {

class HeadlessShell : public Shell {
public:
    // Each line is one compact JSON object: {"event":…}, {"dialog":…}, {"messagebox":…}, {"opened":…}.
    using LineSink = std::function<void(const std::string& line)>;

    explicit HeadlessShell(LineSink sink, std::filesystem::path resources = {});

    // nullopt answers the next dialog as cancelled.
    void queue_dialog_answer(std::optional<std::vector<std::string>> answer);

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
    std::filesystem::path resource_dir() const override { return resources_; }
    // Flushes standard output and ends the process; no further line is written.
    [[noreturn]] void exit(int code) override;

    std::optional<bool> menu_checked(const std::string& id) const;

private:
    void write(const std::string& line);

    LineSink sink_;
    std::filesystem::path resources_;
    mutable std::mutex mutex_;  // guards the queue and the check marks; the sink is called under it
    std::deque<std::optional<std::vector<std::string>>> answers_;
    std::vector<std::pair<std::string, bool>> checks_;
};

}  // namespace lumarko
