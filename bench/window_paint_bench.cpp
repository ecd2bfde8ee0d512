// The till's first screen: from the moment the window is shown to the moment the built interface
// has painted its start screen, in the till's own window on the embedded pages. The first run
// starts the web engine cold; the runs after it are warm starts, as a restarted till would be.
//
//   window_paint_bench [runs]      prints run_ms=... per run, then warm_median_ms=... and
//                                  engine_median_ms=...: the part before the web engine starts
//                                  loading the page at all, which no page can shorten.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "shell.hpp"

using namespace tarvenel;
using namespace std::chrono_literals;

namespace {

// The start screen calls its first command from an effect, which runs once the screen has been
// rendered and painted: the first call the shell takes marks the painted screen.
struct Run {
    double painted_ms;
    double engine_ms;  // shown -> the engine starts loading the page
};

Run one_run() {
    shell::Shell window(shell::embedded_assets());
    // A store server address that answers nothing: the screen does not wait for it to paint.
    window.set_context({"http://127.0.0.1:9", false, std::nullopt}, std::filesystem::temp_directory_path());
    struct Started {
        std::chrono::steady_clock::time_point at{};
    } started;
    g_signal_connect(window.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* s = static_cast<Started*>(data);
                         if (event == WEBKIT_LOAD_STARTED) s->at = std::chrono::steady_clock::now();
                     }),
                     &started);
    const auto shown = std::chrono::steady_clock::now();
    window.show_and_load();
    const auto limit = shown + 30s;
    while (window.dispatched() == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "the start screen did not paint within 30 s\n");
            std::exit(1);
        }
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(100us);
    }
    const auto ms = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - shown).count();
    };
    const Run run{ms(std::chrono::steady_clock::now()), ms(started.at)};
    // Let the page settle before the window goes, so the next run does not start amid teardown.
    const auto settle = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < settle) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::vector<double> warm;
    std::vector<double> engine;
    for (int i = 0; i < runs; ++i) {
        const Run run = one_run();
        std::printf("run_ms=%.1f engine_ms=%.1f%s\n", run.painted_ms, run.engine_ms, i == 0 ? " (cold)" : "");
        if (i > 0) {
            warm.push_back(run.painted_ms);
            engine.push_back(run.engine_ms);
        }
    }
    std::printf("warm_median_ms=%.1f\nengine_median_ms=%.1f\n", median(warm), median(engine));
    return 0;
}
