#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "shell.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/till/shop.hpp"

namespace tarvenel::shell {

namespace {

gboolean quit_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

struct SetUp {
    Shell* shell;
};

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

    // Once the loop runs: the set-up step blocks the main thread until the shop start is over;
    // calls the page makes meanwhile wait and are answered with the connection in place. The
    // window stays hidden until its page has something to show, so a start that holds the loop
    // up shows no frozen, undrawn window.
    SetUp setup{&shell};
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<SetUp*>(data);
            const auto folder = till::app_data_dir();
            store::StartOptions options;
            options.announce = till::announce_from_env();
            s->shell->set_context(till::setup_shop(folder, options), folder);
            return G_SOURCE_REMOVE;
        },
        &setup, nullptr);

    gtk_main();
    till::stop_database_on_exit(till::RunEvent::exit);
    return 0;
}

}  // namespace tarvenel::shell
