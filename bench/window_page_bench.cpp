// A timing module of bench/ run in the till's own window and web engine: the embedded pages opened
// as the till opens them on a store server given by its address, each run in a window with web
// storage of its own; the page's storage filled with STORAGE (a JSON object, or -) and the page
// loaded again, as a till restarted with a kept session; then SCRIPT (a bundled module) and the
// async function body CALL run in the page. Prints each run's answer as one line of JSON.
//
//   window_page_bench STORE_URL STORAGE SCRIPT CALL RUNS     (under an X server)

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "shell.hpp"

using namespace tarvenel;
using namespace std::chrono_literals;

namespace {

// Turns the main loop until `done`, or fails the bench after `limit`.
template <typename Done>
void spin_until(Done done, std::chrono::seconds limit, const char* what) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "%s did not happen within %lld s\n", what, static_cast<long long>(limit.count()));
            std::exit(1);
        }
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
}

// The value of `body` run as an async function in the page, as JSON; an error ends the bench.
std::string run_in_page(WebKitWebView* view, const std::string& body) {
    std::optional<std::string> answer;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<std::optional<std::string>*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::fprintf(stderr, "the page failed: %s\n", error->message);
                std::exit(1);
            }
            char* json = jsc_value_to_json(value, 0);
            *out = json ? json : "null";
            g_free(json);
            g_object_unref(value);
        },
        &answer);
    spin_until([&] { return answer.has_value(); }, 600s, "the page's answer");
    return *answer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: window_page_bench STORE_URL STORAGE SCRIPT CALL RUNS\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const std::string url = argv[1], storage = argv[2], call = argv[4];
    std::ostringstream script;
    script << std::ifstream(argv[3]).rdbuf();
    const int runs = std::atoi(argv[5]);
    const auto folder = std::filesystem::temp_directory_path() / ("window-page-" + std::to_string(::getpid()));
    for (int run = 0; run < runs; ++run) {
        const auto data = folder / std::to_string(run);
        std::filesystem::create_directories(data);
        shell::Shell window(shell::embedded_assets(), "xdg-open", data / shell::WEB_DATA_FOLDER);
        window.set_context({url, false, std::nullopt}, data);
        bool loaded = false;
        g_signal_connect(window.view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                             if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                         }),
                         &loaded);
        window.open();
        spin_until([&] { return loaded; }, 120s, "the page's load");
        if (storage != "-") {
            run_in_page(window.view(), "for (const [key, value] of Object.entries(" + storage +
                                           ")) localStorage.setItem(key, value);\nreturn 1;");
            loaded = false;
            webkit_web_view_reload(window.view());
            spin_until([&] { return loaded; }, 120s, "the page's second load");
        }
        run_in_page(window.view(), script.str() + "\nreturn 1;");
        const std::string figures = run_in_page(window.view(), call);
        std::printf("run=%s\n", figures.c_str());
        std::fflush(stdout);
        g_signal_handlers_disconnect_by_data(window.view(), &loaded);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
