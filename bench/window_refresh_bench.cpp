// The till's catalogue refresh in the till's own window and web engine: the embedded pages opened
// as the till opens them, on a store server given by its address, and the refresh's timing module
// (web_catalogue_refresh.ts, bundled) run in the page, each run in a window with web storage of its
// own, as a till that has kept no copy yet. Prints each run's figures as one line of JSON.
//
//   window_refresh_bench STORE_URL STORE_CODE SCRIPT RUNS     (under an X server)

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
    if (argc != 5) {
        std::fprintf(stderr, "usage: window_refresh_bench STORE_URL STORE_CODE SCRIPT RUNS\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const std::string url = argv[1], code = argv[2];
    std::ostringstream script;
    script << std::ifstream(argv[3]).rdbuf();
    const int runs = std::atoi(argv[4]);
    const auto folder = std::filesystem::temp_directory_path() / ("window-refresh-" + std::to_string(::getpid()));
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
        run_in_page(window.view(), script.str() + "\nwindow.Refresh = Refresh;\nreturn 1;");
        const std::string figures =
            run_in_page(window.view(), "return await window.Refresh.timeRefresh(" + nlohmann::json(url).dump() + ", " +
                                           nlohmann::json(code).dump() + ");");
        std::printf("run=%s\n", figures.c_str());
        std::fflush(stdout);
        g_signal_handlers_disconnect_by_data(window.view(), &loaded);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
