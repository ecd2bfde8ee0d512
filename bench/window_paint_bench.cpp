// The till's first screen: from the moment the window is shown to the moment the built interface
// has painted its start screen, in the till's own window on the embedded pages. The first run
// starts the web engine cold; the runs after it are warm starts, as a restarted till would be.
//
//   window_paint_bench [runs]      prints run_ms=... per run, then warm_median_ms=...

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
double one_run() {
    shell::Shell window(shell::embedded_assets());
    // A store server address that answers nothing: the screen does not wait for it to paint.
    window.set_context({"http://127.0.0.1:9", false, std::nullopt}, std::filesystem::temp_directory_path());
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
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shown).count();
    // Let the page settle before the window goes, so the next run does not start amid teardown.
    const auto settle = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < settle) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run();
        std::printf("run_ms=%.1f%s\n", ms, i == 0 ? " (cold)" : "");
        if (i > 0) warm.push_back(ms);
    }
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];
    std::printf("warm_median_ms=%.1f\n", median);
    return 0;
}
