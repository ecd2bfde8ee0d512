#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "shell.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/till/shop.hpp"

namespace tarvenel::shell {

namespace {

gboolean quit_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

// The shop start's answer on its way to the main thread, where the shell lives. `shell` is
// emptied once the loop has ended: nothing is handed over to a window that has gone.
struct Connected {
    std::shared_ptr<Shell*> shell;
    till::StoreConnection connection;
    std::filesystem::path folder;
};

gboolean hand_over(gpointer data) {
    auto* c = static_cast<Connected*>(data);
    if (Shell* shell = *c->shell) shell->set_context(std::move(c->connection), c->folder);
    return G_SOURCE_REMOVE;
}

}  // namespace

int run() {
    // A closed standard output must cost the log lines, not the process (and its database).
    std::signal(SIGPIPE, SIG_IGN);
    // A logout or a service stop ends the loop like a closed window, so the database is stopped.
    // Taken from the start: a signal that comes before the loop runs ends it as soon as it does.
    g_unix_signal_add(SIGINT, quit_loop, nullptr);
    g_unix_signal_add(SIGTERM, quit_loop, nullptr);
    log::install(log::options_from_env());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "the till failed to start: the display could not be opened\n");
        return 1;
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    Shell shell(embedded_assets());
    g_signal_connect(shell.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    shell.open();

    // The shop start runs beside the window's: the web engine starts and the page builds its first
    // screen meanwhile. Calls the page makes wait and are answered once the connection is in
    // place, as they would behind a loop the start held up.
    auto link = std::make_shared<Shell*>(&shell);
    std::thread setup([link] {
        const auto folder = till::app_data_dir();
        store::StartOptions options;
        options.announce = till::announce_from_env();
        auto* connected = new Connected{link, till::setup_shop(folder, options), folder};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, hand_over, connected,
                                   [](gpointer data) { delete static_cast<Connected*>(data); });
    });

    gtk_main();
    *link = nullptr;
    // A window closed while the shop still starts: the start finishes first, so the database it
    // leaves running is the one stopped.
    setup.join();
    till::stop_database_on_exit(till::RunEvent::exit);
    return 0;
}

}  // namespace tarvenel::shell
