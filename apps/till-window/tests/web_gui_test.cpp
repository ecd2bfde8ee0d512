// The built web interface in the till's window: under the window's page policy, against a real
// store server, with real key events and the real printing path to a loopback printer. The base
// for the till's screen flows.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include "waits.hpp"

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
        shell_->open();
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

// The kit's dialog in the window's own engine: its body is as tall as what it holds, between the
// title and the actions (an engine that sizes the body by a zero basis leaves the fields out).
TEST_F(InterfaceWindow, ADialogShowsItsBodyBetweenTheTitleAndTheActions) {
    const auto got = nlohmann::json::parse(eval(R"JS(
        const d = document.createElement('dialog');
        d.className = 'dialog';
        d.innerHTML = '<h2 class="dialog__title">Discount</h2><div class="dialog__body"><div style="height: 240px"></div></div>' +
          '<div class="dialog__actions"><button>Apply discount</button></div>';
        document.body.append(d);
        d.showModal();
        const [title, body, actions] = [...d.children].map((e) => e.getBoundingClientRect());
        d.remove();
        return { body: Math.round(body.height), below_title: body.top >= title.bottom - 0.5, above_actions: body.bottom <= actions.top + 0.5 };)JS"),
                                           nullptr, false);
    EXPECT_EQ(got, nlohmann::json::parse(R"({"body":240,"below_title":true,"above_actions":true})")) << got;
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

// A sale rung up in the window, its receipt printed: what reaches the printer is the raster
// stream, 1B 40 and 1B 61 00, then bands of at most 256 rows of the paper's bytes per row, then
// the feed and the cut. The receipt is drawn at the width the printer settings name.
TEST_F(InterfaceWindow, ASaleItsReceiptReachesThePrinterAtThePapersWidth) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server_.port());
    ASSERT_EQ(eval(R"JS(
        const base = ')JS" +
                   url + R"JS(';
        const call = async (method, path, body, token) => {
          const headers = {};
          if (body) headers['Content-Type'] = 'application/json';
          if (token) headers['Authorization'] = 'Bearer ' + token;
          const r = await fetch(base + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
          const text = await r.text();
          if (!r.ok) throw new Error(r.status + ' ' + text);
          return text ? JSON.parse(text) : null;
        };
        const shop = await call('POST', '/v1/setup/demo');
        const s = await call('POST', '/v1/auth/sign-in', { store_code: shop.store_code, till_code: '01', identifier: '101', password: '1357' });
        await call('POST', '/v1/shifts', { store_code: shop.store_code, till_code: '01', cashier_name: s.display_name, opening_float_minor: 0 }, s.token);
        const code = (name) => name.replace(/[A-Z]/g, (c, i) => (i ? '_' : '') + c.toLowerCase());
        localStorage.setItem('tarvenel.session', JSON.stringify({ url: base, shift: null, session: {
          token: s.token, expiresAt: s.expires_at, permissions: s.permissions.map(code), storeCode: shop.store_code, tillCode: '01',
          user: { id: s.user_id, username: '101', displayName: s.display_name, roleCode: s.role_code, roleName: s.role_name } } }));
        setTimeout(() => location.reload(), 0);
        return 1;)JS"),
              "1");
    // Home after the kept session is taken up again; the sale from its menu.
    ASSERT_TRUE(spin_until([&] {
        return eval(
                   "const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sell'); "
                   "if (b) b.click(); return document.getElementById('sale-scan') !== null;") == "true";
    }));

    const std::string helpers = R"JS(
        const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.replace(/F\d+$/, '').trim() === name);
        const type = (input, text) => {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
          input.dispatchEvent(new Event('input', { bubbles: true }));
        };
        const labelled = (name) => [...document.querySelectorAll('label')].find((l) => l.textContent === name)?.control;
        const wait = async (ok) => { for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 50)); return ok(); };
    )JS";
    for (const auto& [paper, dots] : {std::pair{"mm80", 576}, std::pair{"mm58", 384}}) {
        SCOPED_TRACE(paper);
        {
            std::ofstream(folder_.path() / "printer.json")
                << R"({"paper":")" << paper << R"(","connection":{"kind":"network","address":")" << printer_.address()
                << R"("},"cut":true,"auto_print":false})";
        }
        const std::string sold = eval(helpers + R"JS(
            const before = document.querySelector('[aria-label="Bill number"]')?.textContent ?? null;
            // Until the catalogue and the pricing are in, a scan is refused: scan again.
            const scan = document.getElementById('sale-scan');
            for (let i = 0; i < 100 && button('Pay').disabled; i++) {
              type(scan, '5901234500116');
              scan.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
              await wait(() => !button('Pay').disabled);
            }
            if (button('Pay').disabled) return 'no line: ' + document.querySelector('[aria-label="Scan message"]').textContent;
            button('Pay').click();
            if (!(await wait(() => labelled('Amount handed over')))) return 'no tender';
            type(labelled('Amount handed over'), '25.00');
            await wait(() => !button('Complete sale').disabled);
            button('Complete sale').click();
            const number = () => document.querySelector('[aria-label="Bill number"]')?.textContent ?? '';
            const drawn = () => document.querySelector('[aria-label="Receipt"]')?.textContent ?? '';
            // This sale's receipt, not the last one's.
            if (!(await wait(() => number().includes('-') && number() !== before && drawn().includes(number())))) return 'no receipt';
            button('Print receipt').click();
            return document.querySelector('[aria-label="Bill number"]').textContent;)JS");
        ASSERT_NE(sold.find("01-"), std::string::npos) << sold;
        // The print command runs on this thread's loop: the bytes wait in the socket until it is done.
        ASSERT_TRUE(spin_until([&] {
            return eval(
                       "const e = document.querySelector('[aria-label=\"Printed\"]'); return e ? e.textContent : "
                       "null;") == R"("yes")";
        }));
        const std::string got = printer_.receive_one();
        const std::size_t row = static_cast<std::size_t>((dots + 7) / 8);
        ASSERT_GT(got.size(), 32u);
        EXPECT_EQ(got.substr(0, 5), std::string("\x1b\x40\x1b\x61\x00", 5));
        EXPECT_EQ(got.substr(5, 4), std::string("\x1d\x76\x30\x00", 4));
        EXPECT_EQ(static_cast<unsigned char>(got[9]) | (static_cast<unsigned char>(got[10]) << 8), row);
        EXPECT_EQ(got.substr(got.size() - 7), std::string("\x1b\x64\x04\x1d\x56\x42\x00", 7));
        // Bands of 256 rows, each with its header of 8 bytes: the rows come out of the length.
        std::size_t rows = 0;
        for (std::size_t at = 5; at + 8 <= got.size() - 7 && got.compare(at, 4, "\x1d\x76\x30\x00", 4) == 0;) {
            const std::size_t n =
                static_cast<unsigned char>(got[at + 6]) | (static_cast<unsigned char>(got[at + 7]) << 8);
            EXPECT_LE(n, 256u);
            rows += n;
            at += 8 + n * row;
        }
        EXPECT_EQ(got.size(), 5 + ((rows + 255) / 256) * 8 + rows * row + 7);
        EXPECT_GT(rows, 200u);
    }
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

// A loopback printer takes a connection within the time; false when none came.
bool offered(const test::Loopback& printer, std::chrono::milliseconds timeout) {
    return spin_until(
        [&] {
            pollfd p{printer.fd.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0;
        },
        timeout);
}

TEST_F(InterfaceWindow, ATestPrintOfAnUnsavedAddressReachesItAndGoesToThePrintLog) {
    // The demo shop, and its owner signed in with one touch.
    ASSERT_TRUE(click("Install the demo shop"));
    ASSERT_TRUE(spin_until([&] { return screen() == R"("Sign in")"; })) << screen();
    ASSERT_TRUE(spin_until([&] { return click("Arvind P., owner"); })) << screen();
    ASSERT_TRUE(spin_until([&] { return click("Settings"); })) << screen();
    ASSERT_TRUE(spin_until([&] { return click("Receipt printer"); })) << screen();
    const std::string saved = read_text(folder_.path() / "printer.json");

    // Another printer than the saved one, its address typed and not saved.
    test::Loopback unsaved;
    const auto network = [&] {
        return eval(
                   R"JS(const l = [...document.querySelectorAll('label')].find((e) => e.textContent === 'Printer connection');
            const s = l && document.getElementById(l.htmlFor);
            if (!s) return false;
            s.value = 'network'; s.dispatchEvent(new Event('change', {bubbles: true}));
            return true;)JS") == "true";
    };
    ASSERT_TRUE(spin_until(network)) << screen();
    ASSERT_TRUE(type_into("Printer address", unsaved.address()));
    ASSERT_TRUE(click("Test print"));
    ASSERT_TRUE(offered(unsaved, 10s)) << "the test page did not reach " << unsaved.address();
    const std::string page = unsaved.receive_one();
    EXPECT_TRUE(
        page.starts_with("\x1b@\x1b"
                         "a\x01\x1b"
                         "E\x01Tarvenel\n\x1b"
                         "E"))
        << page;
    EXPECT_NE(page.find("Test print\n80 mm paper\n" + unsaved.address() + "\n"), std::string::npos) << page;
    EXPECT_TRUE(spin_until([&] { return shows("The test page went to " + unsaved.address() + "."); }));
    EXPECT_FALSE(offered(printer_, 0ms)) << "the saved printer was used";

    // A port where nothing listens: the command's text, on the screen and in the log.
    std::string closed;
    {
        test::Loopback gone;
        closed = gone.address();
    }
    ASSERT_TRUE(type_into("Printer address", closed));
    ASSERT_TRUE(click("Test print"));

    const test::ApiClient api(server_.port());
    const std::string owner = api.sign_in("QBN", "401", "lagon4821", "01");
    // The window's storage is the test program's, shared by its tests: a receipt an earlier test
    // left to print may go out after this sign-in, so only the test pages are counted.
    nlohmann::json log;
    ASSERT_TRUE(spin_until([&] {
        log = nlohmann::json::array();
        for (auto& entry : api.get("/v1/stores/QBN/print-log", owner).json()) {
            if (entry["kind"] == "test") log.push_back(nlohmann::json(entry));
        }
        return log.size() == 2;
    })) << log;
    EXPECT_EQ(log[1]["kind"], "test");
    EXPECT_EQ(log[1]["target"], unsaved.address());
    EXPECT_EQ(log[1]["ok"], true);
    EXPECT_EQ(log[1]["document"], nullptr);
    EXPECT_EQ(log[1]["error"], nullptr);
    EXPECT_EQ(log[1]["till_code"], "01");
    EXPECT_EQ(log[0]["target"], closed);
    EXPECT_EQ(log[0]["ok"], false);
    const std::string text = log[0]["error"].get<std::string>();
    EXPECT_TRUE(text.starts_with("device receipt-printer at " + closed + ": ")) << text;
    EXPECT_TRUE(text.ends_with(" is not connected")) << text;
    EXPECT_TRUE(spin_until([&] { return shows(text); })) << text;
    // Nothing was saved: the till keeps the printer it had.
    EXPECT_EQ(read_text(folder_.path() / "printer.json"), saved);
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
    tarvenel::test::eventually([&] { return has_window(till.pid); }, 5000ms, 50ms);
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
    tarvenel::test::eventually([&] { return has_window(first.pid); }, 5000ms, 50ms);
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
