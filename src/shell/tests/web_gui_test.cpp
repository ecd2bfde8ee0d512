// The built web interface in the till's window: under the window's page policy, against a real
// store server, with real key events and the real printing path to a loopback printer. The base
// for the till's screen flows.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "api_client.hpp"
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
        // The store answers and holds no shop yet: the start moves on to the set-up.
        ASSERT_TRUE(spin_until([&] { return screen() == R"("Set up this shop")"; })) << "the till shows " << screen();
    }

    void TearDown() override {
        shell_.reset();
        spin_for(50ms);
    }

    std::string eval(const std::string& body) { return page_eval(shell_->view(), body); }
    // The shown screen's heading, as JSON text.
    std::string screen() {
        return eval("const h = document.querySelector('main h1'); return h ? h.textContent : null;");
    }
    // Presses the button of that accessible name (its text or its label); false when there is none.
    bool click(const std::string& name) {
        return eval("const want = " + nlohmann::json(name).dump() + R"JS(;
            const b = [...document.querySelectorAll('button')].find(
                (e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === want && !e.disabled);
            if (b) b.click();
            return !!b;)JS") == "true";
    }
    // The input of that label, emptied and given the keyboard.
    bool focus_field(const std::string& label) {
        gtk_widget_grab_focus(GTK_WIDGET(shell_->view()));
        return eval("const want = " + nlohmann::json(label).dump() + R"JS(;
            const l = [...document.querySelectorAll('label')].find((e) => e.textContent === want);
            const input = l && document.getElementById(l.htmlFor);
            if (!input) return false;
            input.focus();
            input.select();
            return document.activeElement === input;)JS") == "true";
    }
    // Types into the field of that label with real keys, each key seen in the field before the next.
    bool type_into(const std::string& label, const std::string& text) {
        if (!focus_field(label)) return false;
        std::string typed;
        for (const char c : text) {
            typed += c;
            if (!press_key(shell_->window(), gdk_unicode_to_keyval(static_cast<unsigned char>(c)))) return false;
            const std::string want = nlohmann::json(typed).dump();
            if (!spin_until([&] { return eval("return document.activeElement.value;") == want; }, 5s)) return false;
        }
        return true;
    }
    // What the field's description says: its refusal when it shows one.
    std::string field_message(const std::string& label) {
        return eval("const want = " + nlohmann::json(label).dump() + R"JS(;
            const l = [...document.querySelectorAll('label')].find((e) => e.textContent === want);
            const input = l && document.getElementById(l.htmlFor);
            const id = input && input.getAttribute('aria-describedby');
            return id ? document.getElementById(id).textContent : null;)JS");
    }
    bool shows(const std::string& text) {
        return eval("return document.body.innerText.includes(" + nlohmann::json(text).dump() + ");") == "true";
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
    EXPECT_EQ(got, nlohmann::json::parse(
                       R"({"title":"Set up this shop","font":"Archivo","archivo":true,"mono":true,"inline":0})"))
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
    // F5 does not reload the page: the till's screen and its state stay.
    eval("window.stillHere = true; return 1;");
    ASSERT_TRUE(press_key(shell_->window(), GDK_KEY_F5));
    spin_for(500ms);
    EXPECT_EQ(screen(), R"("Set up this shop")");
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

TEST_F(InterfaceWindow, TheRoleScreenSavesAnotherMachineOnlyOnceItAnswers) {
    ASSERT_TRUE(click("Use another machine's store server"));
    ASSERT_TRUE(spin_until([&] { return screen() == R"("Shop role")"; })) << screen();
    EXPECT_EQ(eval("return document.querySelector('input[value=remote]').checked;"), "true");
    // The probe reads the typed text and says what is wrong with it.
    ASSERT_TRUE(type_into("Store server address", "127.0.0.1:99999"));
    ASSERT_TRUE(click("Check address"));
    EXPECT_TRUE(spin_until([&] {
        return field_message("Store server address") == R"("`99999` is not a port number.")";
    })) << field_message("Store server address");
    EXPECT_FALSE(click("Save role")) << "saved before the address answered";
    EXPECT_FALSE(fs::exists(folder_.path() / "shop.json"));

    const std::string address = "127.0.0.1:" + std::to_string(server_.port());
    ASSERT_TRUE(type_into("Store server address", address));
    ASSERT_TRUE(click("Check address"));
    ASSERT_TRUE(spin_until([&] { return shows("http://" + address + " answers as a Tarvenel store server"); }))
        << field_message("Store server address");
    ASSERT_TRUE(click("Save role"));
    EXPECT_TRUE(spin_until([&] { return shows("close Tarvenel and start it again to use " + address); }));
    EXPECT_EQ(read_text(folder_.path() / "shop.json"),
              "{\n  \"mode\": \"remote\",\n  \"url\": \"http://" + address + "\"\n}");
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

TEST(TillProgramInterface, AKeptSessionAndCatalogueCarryARestartedTillThroughAStoppedStore) {
    auto store = std::make_unique<test::TestHttpServer>(test::app_state(test::TestCluster::get().fresh_database()));
    const std::string url = "http://127.0.0.1:" + std::to_string(store->port());
    const test::ApiClient api(store->port());
    const auto demo = api.post("/v1/setup/demo", nlohmann::json::object());
    ASSERT_EQ(demo.status, 200) << demo.body;
    const auto shop = demo.json();
    std::map<std::string, std::string> secret;
    for (const auto& a : shop.at("demo_accounts"))
        secret[a.at("badge").get<std::string>()] = a.at("secret").get<std::string>();
    const std::string token = api.sign_in("QBN", "101", secret["101"], "01");
    ASSERT_EQ(
        api.post("/v1/shifts",
                 {{"store_code", "QBN"}, {"till_code", "01"}, {"cashier_name", "Kevin M."}, {"opening_float_minor", 0}},
                 token)
            .status,
        200);

    test::TempDir data;
    test::TempDir home;
    { std::ofstream(data.path() / "shop.json") << R"({"mode":"remote","url":")" << url << R"("})"; }
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CACHE_HOME", (home.path() / "cache").string()}};
    const auto run = [&](const std::string& log) { return start_program(data.path(), home.path() / log, env); };
    const auto close = [](const Program& till) {
        ASSERT_TRUE(close_window_of(till.pid));
        auto status = wait_exit(till.pid, 30s);
        if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
        EXPECT_EQ(status, 0) << read_text(till.output);
    };

    // The owner signs in at the keyboard (badge, Tab, password, Enter) and, this till using another
    // machine's store server, chooses its lane (Tab to the button, Enter).
    const Program first = run("first.log");
    ASSERT_TRUE(wait_output(first, "info store.setup — ready: QBN")) << read_text(first.output);
    for (int i = 0; i < 100 && !has_window(first.pid); ++i) std::this_thread::sleep_for(50ms);
    const auto type = [&](const std::string& keys) {
        for (const char c : keys) {
            ASSERT_TRUE(press_key_in(first.pid, c == '\t'   ? XK_Tab
                                                : c == '\n' ? XK_Return
                                                            : static_cast<unsigned long>(c)));
            std::this_thread::sleep_for(50ms);  // as fast as a person types, not faster
        }
    };
    // A key that types nothing first: the window takes the focus it gives before the badge comes.
    ASSERT_TRUE(press_key_in(first.pid, XK_Shift_L));
    std::this_thread::sleep_for(500ms);
    type("401\t" + secret["401"] + "\n");
    ASSERT_TRUE(wait_output(first, "info auth.signed_in — Arvind P. (owner)", 20s)) << read_text(first.output);
    EXPECT_TRUE(wait_output(first, "info catalogue.fetched — QBN: 20 items", 20s)) << read_text(first.output);
    std::this_thread::sleep_for(500ms);
    type("\t\n");
    EXPECT_TRUE(wait_output(first, "info lane.chosen — QBN 01", 20s)) << read_text(first.output);
    std::this_thread::sleep_for(500ms);
    close(first);

    // The store server goes; the till starts again and goes on from what its web view kept.
    store.reset();
    const Program second = run("second.log");
    EXPECT_TRUE(wait_output(second, "warn till.offline — cannot reach the store server at " + url))
        << read_text(second.output);
    EXPECT_TRUE(wait_output(second, "info catalogue.kept — QBN: 20 items", 10s)) << read_text(second.output);
    close(second);
}

}  // namespace
}  // namespace tarvenel::shell
