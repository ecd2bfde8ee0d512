#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "shell.hpp"
#include "tarvenel/base/log.hpp"
#include "tarvenel/till/shop.hpp"

// Last: the X library's macros (None, Status, ...) are kept away from the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tarvenel::shell {

namespace {

// Ends the loop if it runs: the window's destruction after the loop has ended (the shell's own,
// when run() returns) must not ask a loop that is gone to end.
void end_loop() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean quit_loop(gpointer) {
    end_loop();
    return G_SOURCE_CONTINUE;
}

// The display gone (its X server killed, the session closed under the till): the toolkit's own
// handler ends the process at once with status 1, past the loop and past any exit handler, and
// the database would be left running with nobody to stop it. This one stops it first. It may not
// return: the X library ends the process when it does.
int display_lost(Display*) {
    logger()->warn("the display is gone; the till ends");
    till::stop_database_on_exit(till::RunEvent::exit);
    ::_exit(1);
}

struct SetUp {
    Shell* shell;
    std::filesystem::path folder;
};

}  // namespace

int run() {
    // A closed standard output must cost the log lines, not the process (and its database).
    std::signal(SIGPIPE, SIG_IGN);
    // A logout or a service stop ends the loop like a closed window, so the database is stopped.
    // Taken from the start: a signal that comes before the loop runs ends it as soon as it does.
    g_unix_signal_add(SIGINT, quit_loop, nullptr);
    g_unix_signal_add(SIGTERM, quit_loop, nullptr);
    g_unix_signal_add(SIGHUP, quit_loop, nullptr);
    log::install(log::options_from_env());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "the till failed to start: the display could not be opened\n");
        return 1;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(display_lost);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    const auto folder = till::app_data_dir();
    Shell shell(embedded_assets(), "xdg-open", folder / WEB_DATA_FOLDER);
    g_signal_connect(shell.window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_loop(); }), nullptr);
    shell.open();

    // Once the loop runs: the set-up step blocks the main thread until the shop start is over;
    // calls the page makes meanwhile wait and are answered with the connection in place. The
    // window stays hidden until its page has something to show, so a start that holds the loop
    // up shows no frozen, undrawn window.
    SetUp setup{&shell, folder};
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<SetUp*>(data);
            store::StartOptions options;
            options.announce = till::announce_from_env();
            s->shell->set_context(till::setup_shop(s->folder, options), s->folder);
            return G_SOURCE_REMOVE;
        },
        &setup, nullptr);

    gtk_main();
    till::stop_database_on_exit(till::RunEvent::exit);
    return 0;
}

}  // namespace tarvenel::shell
