// The set-up hook and the timed window requests of start-up and of the viewer's full screen.
#include "app/startup.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "app/app.h"
#include "app/app_data.h"
#include "media_tools/media_tools.h"

namespace lumarko {

std::string startup_failure_text(std::string_view reason) {
    return fmt::format("Fehler beim Starten der Lumarko: {}", reason);
}

std::expected<void, std::string> load_startup_settings() {
    auto data_dir = resolve_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    load_media_tools_config(*data_dir / "media-tools.json");
    return {};
}

std::expected<void, std::string> setup_app(App& app) {
    app.threads().start([&app, guard = App::BackgroundWork(app)] {
        if (!app.threads().pause(std::chrono::milliseconds(250))) return;
        if (app.shell().has_window("main")) app.shell().set_fullscreen("main", true);
    });
    if (auto r = load_startup_settings(); !r) return r;
    expect_media_components_check_ahead();
    try {
        app.threads().start([guard = App::BackgroundWork(app)] { run_media_components_check_ahead(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first question must not wait for a check that never runs.
        run_media_components_check_ahead();
    }
    return {};
}

void start_refocus_thread(App& app, std::string window) {
    app.threads().start([&app, window = std::move(window), guard = App::BackgroundWork(app)] {
        for (int wait_ms : {120, 450, 900, 1500}) {
            if (!app.threads().pause(std::chrono::milliseconds(wait_ms))) return;
            app.shell().focus_window(window);
            app.shell().eval_script(window, kFocusScript);
        }
    });
}

}  // namespace lumarko
