// lumarko: the desktop program. Builds the application context on its own thread, the GTK
// shell with its menu and window "main", runs the set-up hook and the event loop.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_context.h"
#include "app/menu.h"
#include "app/startup.h"
#include "editor_prep/editor_prep.h"
#include "platform/temp_folder.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"
#include "uninstall/uninstall.h"

namespace {

using namespace lumarko;

[[noreturn]] void fail_start(const std::string& reason) {
    std::fprintf(stderr, "%s\n", startup_failure_text(reason).c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailureExit);
}

// The uninstall helper's messages: a dialog where a display is reachable, else standard error.
void uninstall_message(std::string_view title, std::string_view text, MessageKind kind) {
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (display) return run_message_dialog(title, text, kind);
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
                 text.data());
    std::fflush(stderr);
}

// The context is built on a named thread with an 8 MiB stack; start-up waits for it.
AppContext build_context() {
    struct Job {
        std::optional<AppContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            static_cast<Job*>(p)->result = generate_app_context(embedded_web_assets());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::_Exit(kStartupFailureExit);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fputs("Der Programmkontext konnte nicht erzeugt werden.\n", stderr);
        std::_Exit(kStartupFailureExit);
    }
    return std::move(*job.result);
}

int run_app(int argc, char** argv) {
    if (run_internal_uninstall(argc, argv, uninstall_message)) return 0;

    static const AppContext context = build_context();
    if (!gtk_init_check(&argc, &argv))
        fail_start("Keine grafische Anzeige erreichbar (DISPLAY oder WAYLAND_DISPLAY fehlt oder ist ungültig)");

    static GtkShell shell(context);
    static App app(shell);
    shell.attach(app);
    app.on_menu = [](App& a, std::string_view id) { handle_menu_event(a, id); };
    if (auto built = shell.build(app_menu()); !built) fail_start(built.error());

    g_idle_add(
        [](gpointer) -> gboolean {
            shell.trace("{\"setup\":true}");
            if (auto r = setup_app(app); !r) {
                std::fprintf(stderr, "Einrichtung der Lumarko fehlgeschlagen: %s\n", r.error().c_str());
                std::fflush(stderr);
                std::_Exit(kStartupFailureExit);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    shell.end_web_processes();
    // Every way out (the menu, closing "main") ends here: no preparation child may outlive us.
    terminate_preparation_process(app);
    (void)wait_for_preparation_end(app, std::chrono::seconds(2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rc = run_app(argc, argv);
    lumarko::platform::remove_own_run_folder();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still hold the app; end without running their destructors.
    std::_Exit(rc);
}
