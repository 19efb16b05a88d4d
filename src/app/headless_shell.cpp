// The headless shell.
#include "app/headless_shell.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "platform/temp_folder.h"

namespace lumarko {

namespace {

using nlohmann::json;

// Turns what the core asks of a shell into single compact JSON lines, which pass through dump and
// write to the sink. Invalid UTF-8 is replaced instead of making the dump throw. One mutex covers
// the sink, the queued dialog answers and the menu marks. It is not recursive, so methods must
// call write before taking it themselves.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Embeds a payload as JSON where it parses and as a plain string otherwise: {"a":1} becomes an
// object, while the bare word done becomes "done".
json raw_or_string(std::string_view text) {
    auto parsed = jsonio::parse_json_bounded(text);
    return parsed.is_discarded() ? json(std::string(text)) : parsed;
}

const char* kind_name(DialogKind k) {
    switch (k) {
        case DialogKind::open_file: return "open_file";
        case DialogKind::open_files: return "open_files";
        case DialogKind::save_file: return "save_file";
        case DialogKind::pick_folder: return "pick_folder";
        case DialogKind::open_file_or_folder: return "open_file_or_folder";
    }
    return "open_file";
}

}  // namespace

HeadlessShell::HeadlessShell(LineSink sink, std::filesystem::path resources)
    : sink_(std::move(sink)), resources_(std::move(resources)) {}

// The sink runs under the lock, so lines from several threads come one at a time. It must not call
// back into a method that locks. An empty sink drops the line.
void HeadlessShell::write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(line);
}

void HeadlessShell::queue_dialog_answer(std::optional<std::vector<std::string>> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
    write(dump({{"event", event}, {"payload", raw_or_string(payload_json)}, {"target", nullptr}}));
}

void HeadlessShell::emit_to(std::string_view window, std::string_view event, std::string_view payload_json) {
    write(dump({{"event", event}, {"payload", raw_or_string(payload_json)}, {"target", window}}));
}

void HeadlessShell::eval_script(std::string_view window, std::string_view script) {
    write(dump({{"script", {{"window", window}, {"source", script}}}}));
}

// Never waits for an answer: the request is written, then the front of the queue is taken. An
// empty queue gives nullopt, the same as a queued cancel.
std::optional<std::vector<std::string>> HeadlessShell::dialog(const DialogRequest& request) {
    // Starts as an array so that a request without filters writes [] and not null.
    json filters = json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    write(dump({{"dialog",
                 {{"kind", kind_name(request.kind)}, {"title", request.title}, {"filters", filters},
                  {"default_path", request.default_path}, {"suggested_name", request.suggested_name}}}}));
    std::lock_guard lock(mutex_);
    std::optional<std::vector<std::string>> answer;
    if (!answers_.empty()) {
        // Moves the answer out before pop_front destroys its slot.
        answer.swap(answers_.front());
        answers_.pop_front();
    }
    return answer;
}

void HeadlessShell::message_box(std::string_view title, std::string_view text, MessageKind kind) {
    const char* k = kind == MessageKind::error ? "error" : kind == MessageKind::warning ? "warning" : "info";
    write(dump({{"messagebox", {{"title", title}, {"text", text}, {"kind", k}}}}));
}

// Reports success without opening anything.
std::expected<void, std::string> HeadlessShell::open_uri(std::string_view uri) {
    write(dump({{"opened", uri}}));
    return {};
}

void HeadlessShell::exit(int code) {
    std::lock_guard lock(mutex_);  // no line may start after this
    platform::remove_own_run_folder();
    // _Exit runs no destructors and need not flush the streams, so the clean-up and both flushes
    // have to come before it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool HeadlessShell::has_window(std::string_view label) const { return label == "main" || label == "full"; }

void HeadlessShell::set_fullscreen(std::string_view label, bool fullscreen) {
    write(dump({{"window", {{"label", label}, {"fullscreen", fullscreen}}}}));
}

void HeadlessShell::focus_window(std::string_view label) {
    write(dump({{"window", {{"label", label}, {"focus", true}}}}));
}

// Accepts any id and keeps one entry for each: a known mark is changed in place, a new one
// appended.
bool HeadlessShell::set_menu_checked(std::string_view id, bool checked) {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : checks_)
        if (k == id) { v = checked; return true; }
    checks_.emplace_back(std::string(id), checked);
    return true;
}

std::optional<bool> HeadlessShell::menu_checked(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : checks_)
        if (k == id) return v;
    // An id that was never set differs from one set to false.
    return std::nullopt;
}

}  // namespace lumarko
