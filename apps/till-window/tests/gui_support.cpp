/*
 * Turns GTK's main loop on the test's own thread, so that the window's asynchronous work goes on
 * while a test waits for it. page_eval starts a script and spins until its callback has stored the
 * answer, and press_key feeds built events straight into GTK. The waits on a started program turn
 * no loop: they poll its output file and its exit status between sleeps. Timeouts are scaled for
 * busy machines, while the span of spin_for is taken as given.
 */
#include "gui_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "test_path.hpp"
#include "waits.hpp"

namespace tarvenel::shell {

namespace fs = std::filesystem;

namespace {

// The condition is asked before the clock, so one that already holds gives true even with a
// timeout of zero.
bool spin_until_unscaled(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The iteration must not block, or a quiet loop would never get back to the deadline; the
        // short sleep keeps an idle wait from using a whole core.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return spin_until_unscaled(done, test::scaled(timeout));
}

void spin_for(std::chrono::milliseconds span) {
    // The condition never holds, so the loop turns for the full span and the false result means
    // nothing.
    spin_until_unscaled([] { return false; }, span);
}

std::string page_eval(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        std::string result;
    } state;
    // The length -1 marks a null-terminated body. The null world name runs it in the page's own
    // script world, where it sees the globals the page has set.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                // undefined has no JSON form, so it is reported as a bare word. It is duplicated
                // so that g_free suits both branches.
                char* json = jsc_value_is_undefined(value) ? g_strdup("undefined") : jsc_value_to_json(value, 0);
                s->result = json ? json : "null";
                g_free(json);
                g_object_unref(value);
            } else {
                s->result = std::string("error: ") + error->message;
                g_error_free(error);
            }
            s->done = true;
        },
        &state);
    EXPECT_TRUE(spin_until([&] { return state.done; })) << "the page did not answer " << body;
    return state.result;
}

bool press_key(GtkWindow* window, guint keyval) {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count)) return false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        // Several keys may produce the same keyval; the first one found is used.
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
    return true;
}

Program start_program(const fs::path& data_dir, const fs::path& output, const std::map<std::string, std::string>& env) {
    // A failed start is recorded without stopping, because gtest's fatal assertions need a
    // function that returns void. The caller then gets a pid of -1.
    Program p{spawn_till(test::test_path(TARVENEL_TILL_PROGRAM), data_dir, output, env), output};
    EXPECT_GT(p.pid, 0) << "the till program did not start";
    return p;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + test::scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // A death by signal is given as a shell gives it: SIGKILL, 9, comes out as 137.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool wait_output(const Program& program, const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + test::scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
        // The file is read from its start each time, so text printed before this call counts too.
        if (read_text(program.output).find(text) != std::string::npos) return true;
        int status = 0;
        if (::waitpid(program.pid, &status, WNOHANG) == program.pid) return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace tarvenel::shell
