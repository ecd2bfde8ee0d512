// The built web interface in the till's window: under the window's page policy, against a real
// store server, with real key events and the real printing path to a loopback printer. The base
// for the till's screen flows.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "gui_support.hpp"
#include "loopback_printer.hpp"
#include "pg_fixture.hpp"
#include "shell.hpp"
#include "tarvenel/device/escpos.hpp"
#include "x_windows.hpp"

namespace tarvenel::shell {
namespace {

namespace fs = std::filesystem;

// The interface's own window, in this process: the window test bed for flows that need to look
// into the page.
class InterfaceWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        {
            std::ofstream(folder_.path() / "printer.json")
                << R"({"paper":"mm80","connection":{"kind":"network","address":")" << printer_.address()
                << R"("},"cut":true,"auto_print":false})";
        }
        shell_ = std::make_unique<Shell>(embedded_assets());
        shell_->set_context({"http://127.0.0.1:" + std::to_string(server_.port()), true, std::nullopt}, folder_.path());
        shell_->show_and_load();
        ASSERT_TRUE(spin_until([&] { return answers() == R"("yes")"; })) << "the start screen says " << answers();
    }

    void TearDown() override {
        shell_.reset();
        spin_for(50ms);
    }

    std::string eval(const std::string& body) { return page_eval(shell_->view(), body); }
    std::string answers() {
        return eval(
            "const e = document.querySelector('[aria-label=\"Store server answers\"]'); return e ? e.textContent : "
            "null;");
    }

    test::TestHttpServer server_{test::app_state(test::TestCluster::get().fresh_database())};
    test::Loopback printer_;
    test::TempDir folder_;
    std::unique_ptr<Shell> shell_;
};

TEST_F(InterfaceWindow, RunsUnderThePagePolicyWithItsOwnFaces) {
    // The bundle ran (the screen is there), the stylesheet applied, and the fonts came from the
    // page's own files: nothing of it needed an inline script, eval or another origin.
    const auto got = nlohmann::json::parse(eval(R"JS(
        const faces = await document.fonts.load('600 16px Archivo');
        const mono = await document.fonts.load('16px "IBM Plex Mono"');
        return {
          title: document.querySelector('h1').textContent,
          font: getComputedStyle(document.body).fontFamily.split(',')[0],
          archivo: faces.length > 0 && faces.every(f => f.status === 'loaded'),
          mono: mono.length > 0,
          inline: document.querySelectorAll('script:not([src])').length,
        };)JS"),
                                           nullptr, false);
    EXPECT_EQ(got,
              nlohmann::json::parse(R"({"title":"Tarvenel","font":"Archivo","archivo":true,"mono":true,"inline":0})"))
        << got;
}

TEST_F(InterfaceWindow, FunctionKeysGoToThePage) {
    gtk_widget_grab_focus(GTK_WIDGET(shell_->view()));
    spin_for(100ms);
    const int before = shell_->dispatched();
    ASSERT_TRUE(press_key(shell_->window(), GDK_KEY_F11));
    // The page logs the key and switches full screen: two calls at least.
    ASSERT_TRUE(spin_until([&] { return shell_->dispatched() - before >= 2; }, 5s));
    spin_for(200ms);
    // Full screen is on now: the next switch turns it off.
    EXPECT_EQ(eval("return await window.tarvenel.invoke('toggle_fullscreen');"), "false");
    // F5 checks the store again instead of reloading the page.
    eval("window.stillHere = true; return 1;");
    ASSERT_TRUE(press_key(shell_->window(), GDK_KEY_F5));
    spin_for(500ms);
    EXPECT_TRUE(spin_until([&] { return answers() == R"("yes")"; }));
    EXPECT_EQ(eval("return window.stillHere === true;"), "true");
}

TEST_F(InterfaceWindow, AReceiptFromThePageReachesThePrinterAsItsRasterStream) {
    std::vector<uint8_t> bitmap(2 * 72, 0);
    for (int i = 0; i < 72; ++i) bitmap[static_cast<size_t>(i)] = 0xff;
    EXPECT_EQ(eval(R"JS(
        const bytes = new Uint8Array(144); bytes.fill(0xff, 0, 72);
        let text = ''; for (const b of bytes) text += String.fromCharCode(b);
        return await window.tarvenel.invoke('print_receipt', {widthDots: 576, rows: 2, bits: btoa(text)});)JS"),
              "null");
    const std::string got = printer_.receive_one();
    const auto want = device::escpos_raster_receipt(bitmap, 576, 2, true);
    EXPECT_EQ(got, std::string(want.begin(), want.end()));
}

// ---- The real program --------------------------------------------------------------------------

TEST(TillProgramInterface, ShowsTheInterfaceAndTakesRealKeys) {
    auto state = test::app_state(test::TestCluster::get().fresh_database());
    test::TestHttpServer server(state);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    test::TempDir data;
    test::TempDir home;
    { std::ofstream(data.path() / "shop.json") << R"({"mode":"remote","url":")" << url << R"("})"; }
    const Program till = start_program(
        data.path(), home.path() / "till.log",
        {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CACHE_HOME", (home.path() / "cache").string()}});
    // The page itself reports that the store answers: the interface loaded, ran and reached it.
    ASSERT_TRUE(wait_output(till, "info store.health — " + url + " answers")) << read_text(till.output);
    for (int i = 0; i < 100 && !has_window(till.pid); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(press_key_in(till.pid, XK_F11));
    EXPECT_TRUE(wait_output(till, "info key — F11", 10s)) << read_text(till.output);
    EXPECT_TRUE(wait_output(till, "window.fullscreen — on", 10s)) << read_text(till.output);
    // The web view keeps its storage under the test's own folders, not the user's.
    EXPECT_TRUE(fs::exists(home.path() / "data") || fs::exists(home.path() / "cache"));
    ASSERT_TRUE(close_window_of(till.pid));
    auto status = wait_exit(till.pid, 30s);
    if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
    EXPECT_EQ(status, 0) << read_text(till.output);
}

}  // namespace
}  // namespace tarvenel::shell
