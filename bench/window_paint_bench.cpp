// The till's first screen: from the moment the window is asked for to the moment the built
// interface's start screen is in the window's pixels, in the till's own window on the embedded
// pages. The window is opened as the till opens it: hidden while the web engine starts and the
// page builds its first screen, shown then (or once it has waited its longest). The first run starts the web
// engine cold; the runs after it are warm starts, as a restarted till would be.
//
//   window_paint_bench [runs]      prints one line per run, then the medians of the warm runs:
//     start_median_ms    the window asked for (the engine starts) -> start screen in the pixels,
//                        what a person waits for
//     warm_median_ms     window shown -> start screen in the window's pixels
//     engine_median_ms   the window asked for -> the engine starts loading the page, which no page
//                        can shorten
//     document_median_ms the window asked for -> the page's document starts, in the page's clock
//     built_median_ms    the window asked for -> the page's scripts have run and its document is
//                        read (the first screen is built; the till shows its window then)
//     call_median_ms     window shown -> the page's first command call, the mark this benchmark
//                        used before it read pixels: the call comes from an effect after the
//                        render, which can run well before the engine has put a frame on screen

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_timing.hpp"
#include "shell.hpp"
#include "window_ink.hpp"

using namespace tarvenel;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

bool shows_ink(GtkWidget* window) {
    GdkWindow* surface = gtk_widget_get_window(window);
    if (!surface) return false;
    const int width = gdk_window_get_width(surface);
    const int height = std::min(bench::INK_BAND_HEIGHT, gdk_window_get_height(surface));
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
    if (!pixels) return false;
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_get_pixels(pixels);
    const bool ink = bench::band_shows_ink(width, height, [&](int x, int y, uint8_t* rgb) {
        const guchar* p = data + y * stride + x * channels;
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
    });
    g_object_unref(pixels);
    return ink;
}

// What one start saw, each when it first happened.
struct Marks {
    GtkWidget* window = nullptr;
    Clock::time_point shown{};
    Clock::time_point started{};
    Clock::time_point painted{};
};

void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* marks = static_cast<Marks*>(data);
    if (marks->painted == Clock::time_point{} && shows_ink(marks->window)) marks->painted = Clock::now();
}

struct Run {
    double painted_ms;   // shown -> painted
    double start_ms;     // asked for -> painted
    double engine_ms;    // asked for -> the engine starts loading the page
    double call_ms;      // shown -> the first command call
    double document_ms;  // asked for -> the page's document starts
    double built_ms;     // asked for -> the page's scripts have run
};

// Notes in the page, on the wall clock the benchmark reads too, when its document starts and when
// its scripts have run: the page's own steps, which the engine's load events do not mark.
constexpr const char* PAGE_MARKS = R"JS((() => {
  const marks = { document: Date.now() };
  document.addEventListener('DOMContentLoaded', () => { marks.built = Date.now(); }, { once: true });
  Object.defineProperty(window, '__benchMarks', { value: marks });
})();)JS";

double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page's marks as milliseconds after `asked_wall`: {document, built}.
std::pair<double, double> page_marks(WebKitWebView* view, double asked_wall) {
    std::optional<std::string> answer;
    webkit_web_view_evaluate_javascript(
        view, "JSON.stringify(window.__benchMarks)", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            char* text = value ? jsc_value_to_string(value) : nullptr;
            *static_cast<std::optional<std::string>*>(data) = text ? text : "";
            g_free(text);
            if (value) g_object_unref(value);
        },
        &answer);
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    const auto mark = [&](const char* name) {
        const auto at = answer->find(std::string("\"") + name + "\":");
        return at == std::string::npos ? -1.0 : std::strtod(answer->c_str() + at + std::strlen(name) + 3, nullptr) - asked_wall;
    };
    return {mark("document"), mark("built")};
}

Run one_run() {
    const auto asked = Clock::now();
    const double asked_wall = wall_ms();
    shell::Shell window(shell::embedded_assets());
    WebKitUserScript* marks_script = webkit_user_script_new(PAGE_MARKS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(window.view()), marks_script);
    webkit_user_script_unref(marks_script);
    // A store server address that answers nothing: the screen does not wait for it to paint.
    window.set_context({"http://127.0.0.1:9", false, std::nullopt}, std::filesystem::temp_directory_path());
    Marks marks;
    marks.window = GTK_WIDGET(window.window());
    g_signal_connect(window.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* m = static_cast<Marks*>(data);
                         if (event == WEBKIT_LOAD_STARTED) m->started = Clock::now();
                     }),
                     &marks);
    g_signal_connect(marks.window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* m = static_cast<Marks*>(data);
                         m->shown = Clock::now();
                         g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(on_after_paint),
                                          m);
                     }),
                     &marks);
    window.open();
    Clock::time_point called{};
    const auto limit = asked + 30s;
    while (marks.painted == Clock::time_point{} || called == Clock::time_point{}) {
        if (called == Clock::time_point{} && window.dispatched() > 0) called = Clock::now();
        if (Clock::now() > limit) {
            std::fprintf(stderr, "the start screen did not paint within 30 s\n");
            std::exit(1);
        }
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(100us);
    }
    const auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    const auto [document_ms, built_ms] = page_marks(window.view(), asked_wall);
    const Run run{ms(marks.shown, marks.painted), ms(asked, marks.painted), ms(asked, marks.started),
                  ms(marks.shown, called), document_ms, built_ms};
    g_signal_handlers_disconnect_by_data(gtk_widget_get_frame_clock(marks.window), &marks);
    // Let the page settle before the window goes, so the next run does not start amid teardown.
    const auto settle = Clock::now() + 300ms;
    while (Clock::now() < settle) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    std::vector<Run> warm;
    for (int i = 0; i < runs; ++i) {
        const Run run = one_run();
        std::printf("run_ms=%.1f start_ms=%.1f engine_ms=%.1f document_ms=%.1f built_ms=%.1f call_ms=%.1f%s\n",
                    run.painted_ms, run.start_ms, run.engine_ms, run.document_ms, run.built_ms, run.call_ms,
                    i == 0 ? " (cold)" : "");
        if (i > 0) warm.push_back(run);
    }
    const auto median_of = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run& run : warm) values.push_back(run.*field);
        return tarvenel::bench::median(values);
    };
    std::printf(
        "warm_median_ms=%.1f\nstart_median_ms=%.1f\nengine_median_ms=%.1f\ndocument_median_ms=%.1f\n"
        "built_median_ms=%.1f\ncall_median_ms=%.1f\n",
        median_of(&Run::painted_ms), median_of(&Run::start_ms), median_of(&Run::engine_ms),
        median_of(&Run::document_ms), median_of(&Run::built_ms), median_of(&Run::call_ms));
    return 0;
}
