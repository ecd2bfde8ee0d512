// The till's window for real, under a throwaway X server: the window's geometry, the asset
// scheme and its policy, the command bridge, the guard that keeps the view on the till's pages,
// and the real program's start and exit around its database.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "gui_support.hpp"
#include "loopback_listener.hpp"
#include "pg_fixture.hpp"
#include "request_head.hpp"
#include "shell.hpp"
#include "tarvenel/store/config.hpp"
#include "x_windows.hpp"
#include "waits.hpp"

extern char** environ;

namespace tarvenel::shell {
AssetTable fixture_assets();

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        // A recording stand-in for xdg-open: no test opens a real browser.
        std::ofstream(browser_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << opened_.string() << "'\n";
        ::chmod(browser_.c_str(), 0755);
        shell_ = std::make_unique<Shell>(fixture_assets(), browser_);
        shell_->set_context({"http://10.0.0.5:8787", false, std::nullopt}, folder_.path());
        g_signal_connect(shell_->view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                         }),
                         &loads_);
        shell_->open();
        ASSERT_TRUE(spin_until([&] { return loads_ == 1; })) << "the fixture page did not load";
    }

    void TearDown() override {
        shell_.reset();
        spin_for(50ms);
    }

    std::string eval(const std::string& body) { return page_eval(shell_->view(), body); }
    // What the stand-in browser was given: the argument count, then each argument, a line each.
    std::string opened() const {
        std::ifstream in(opened_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir browser_dir_;
    fs::path browser_ = browser_dir_.path() / "xdg-open";
    fs::path opened_ = browser_dir_.path() / "opened";
    test::TempDir folder_;
    std::unique_ptr<Shell> shell_;
    int loads_ = 0;
};

TEST_F(WindowTest, OpensCentredAtItsSizeAndKeepsItsMinimum) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(shell_->window())); }));
    spin_for(200ms);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(shell_->window(), &width, &height);
    EXPECT_EQ(width, DEFAULT_WIDTH);
    EXPECT_EQ(height, DEFAULT_HEIGHT);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    gtk_window_get_position(shell_->window(), &x, &y);
    EXPECT_NEAR(x, screen.x + (screen.width - DEFAULT_WIDTH) / 2, 2) << "screen " << screen.width;
    EXPECT_NEAR(y, screen.y + (screen.height - DEFAULT_HEIGHT) / 2, 2) << "screen " << screen.height;
    EXPECT_STREQ(gtk_window_get_title(shell_->window()), "Tarvenel");

    gtk_window_resize(shell_->window(), 800, 500);
    spin_for(300ms);
    gtk_window_get_size(shell_->window(), &width, &height);
    EXPECT_EQ(width, MIN_WIDTH);
    EXPECT_EQ(height, MIN_HEIGHT);
}

TEST_F(WindowTest, ServesTheTableUnderItsPolicy) {
    const Asset* page = find_asset(fixture_assets(), "/index.html");
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->hashes.empty());
    nlohmann::json expected = {
        {"csp", content_security_policy(page->hashes)},
        {"type", "text/html; charset=utf-8"},
        {"origin", ORIGIN},
        {"inline", true},
        {"css", "rgb(1, 2, 3)"},
        {"wasm", true},
        {"missing", "refused"},
        {"post", "refused"},
        {"evalBlocked", true},
    };
    auto got = eval(R"JS(
        const page = await fetch('/index.html');
        const module = await WebAssembly.instantiateStreaming(fetch('/assets/module.wasm'));
        let evalBlocked = false;
        try { new Function('return 1')(); } catch (e) { evalBlocked = true; }
        return {
          csp: page.headers.get('content-security-policy'),
          type: page.headers.get('content-type'),
          origin: location.origin,
          inline: window.inlineRan === true,
          css: getComputedStyle(document.getElementById('p')).color,
          wasm: module.instance instanceof WebAssembly.Instance,
          missing: await fetch('/assets/nothing.js').then(() => 'served', () => 'refused'),
          post: await fetch('/index.html', {method: 'POST', body: 'x'}).then(() => 'served', () => 'refused'),
          evalBlocked,
        };)JS");
    EXPECT_EQ(nlohmann::json::parse(got, nullptr, false), expected) << got;
}

TEST_F(WindowTest, CommandsRoundTrip) {
    const int before = shell_->dispatched();
    auto got = eval(R"JS(
        const invoke = window.tarvenel.invoke;
        const rejected = async (cmd, args) => {
          try { await invoke(cmd, args); return 'resolved'; } catch (e) { return [typeof e, e]; }
        };
        return [
          await invoke('store_connection', {}),
          await rejected('nope', {}),
          await rejected('log_event', {level: 'info'}),
          await invoke('toggle_fullscreen'),
          await invoke('toggle_fullscreen'),
          await invoke('log_event', {level: 'info', event: 'gui.test'}),
        ];)JS");
    EXPECT_EQ(nlohmann::json::parse(got, nullptr, false),
              nlohmann::json::parse(R"([{"url":"http://10.0.0.5:8787","standalone":false,"error":null,"warning":null},
                ["string","command `nope` not found"],
                ["string","invalid arguments for command `log_event`, key `event`: the command misses the required key `event`"],
                true,false,null])"))
        << got;
    EXPECT_EQ(shell_->dispatched() - before, 6);
}

// A loopback server that notes the method and the Origin of every request it gets, and answers
// each as the store answers the till's page. One request per connection.
class OriginRecorder {
  public:
    OriginRecorder() : listener_("origin recorder", [this](int fd, std::size_t) { serve(fd); }) {}
    uint16_t port() const { return listener_.port(); }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void serve(int fd) {
        std::string got;
        char chunk[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        test::RequestHead head;
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos && test::parse_request_head(got.substr(0, end), head)) {
            // The body as well: a connection closed with bytes unread is reset, answer and all.
            const auto length = test::find_header(head.headers, "Content-Length");
            std::size_t want = end + 4 + (length ? std::stoul(*length) : 0);
            while (got.size() < want) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            const auto origin = test::find_header(head.headers, "Origin");
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(head.method + " " + origin.value_or("(none)"));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: " + origin.value_or("*") +
                                       "\r\nAccess-Control-Allow-Methods: *\r\nAccess-Control-Allow-Headers: *\r\n"
                                       "Content-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        listener_.finish(fd);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    test::LoopbackListener listener_;
};

// The store answers the till's own page alone, by the Origin its requests carry: the engine must
// name the page's origin, never "null" (which any sandboxed page can send), on a simple request,
// a preflight and the request after it.
TEST_F(WindowTest, NamesThePagesOriginOnEveryRequestToAStore) {
    OriginRecorder recorder;
    const std::string url = "http://127.0.0.1:" + std::to_string(recorder.port()) + "/probe";
    EXPECT_EQ(eval("const url = '" + url + R"JS(';
        const simple = await fetch(url).then((r) => r.text());
        const preflighted = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})
            .then((r) => r.text());
        return [simple, preflighted];)JS"),
              R"(["ok","ok"])");
    const std::string origin(ORIGIN);
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"GET " + origin, "OPTIONS " + origin, "POST " + origin}));
    EXPECT_EQ(ORIGIN, store::TILL_PAGE_ORIGIN);

    // The store echoes that origin, and only for it: what it answers the page can read.
    auto state = test::app_state(test::TestCluster::get().fresh_database());
    test::TestHttpServer server(state);
    auto body = "const url = 'http://127.0.0.1:" + std::to_string(server.port()) + "/v1/health';" + R"JS(
        const reply = await fetch(url, {headers: {'Authorization': 'Bearer 0123456789abcdef'}});
        return [reply.status, reply.headers.get('access-control-allow-origin'), await reply.text()];)JS";
    EXPECT_EQ(eval(body), R"([200,"tarvenel://app","{\"service\":\"tarvenel-store\",\"status\":\"ok\"}"])");
}

TEST_F(WindowTest, AnswersForAPageThatHasGoneAreDropped) {
    // Task replies come back through the main loop; the page reloads and then the view goes
    // before they are delivered.
    eval("for (let i = 0; i < 20; ++i) window.tarvenel.invoke('toggle_fullscreen'); location.reload(); return 1;");
    ASSERT_TRUE(spin_until([&] { return loads_ == 2; })) << "the page did not load again";
    EXPECT_EQ(eval("return await window.tarvenel.invoke('shell_info').then(info => info.platform);"), R"("linux")");
    eval("for (let i = 0; i < 20; ++i) window.tarvenel.invoke('toggle_fullscreen'); return 1;");
    shell_.reset();
    spin_for(300ms);
}

// A loopback listener that only counts the connections it is offered.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    uint16_t port() const { return port_; }
    bool offered() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(WindowTest, StaysOnItsOwnPages) {
    Listener listener;
    const std::string away = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.html";
    const int before = shell_->dispatched();
    eval("const frame = document.createElement('iframe'); frame.src = '" + away +
         "'; document.body.appendChild(frame);"
         "window.opened = window.open('" +
         away + "') === null; location.href = '" + away + "'; return 1;");
    spin_for(1500ms);
    EXPECT_FALSE(listener.offered()) << "the view reached out to " << away;
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "tarvenel://app/index.html");
    EXPECT_EQ(loads_, 1);
    EXPECT_EQ(eval("return window.opened;"), "true");
    EXPECT_EQ(shell_->dispatched(), before);
}

TEST_F(WindowTest, HandsHttpsAddressesToTheBrowserAndStays) {
    // A link opened in a new window, a window opened by the script and the page's own address,
    // each the way a sign-in page might leave for Google.
    const std::string link = "https://accounts.google.com/o/oauth2/v2/auth?client_id=c&state=s%20t";
    const std::string popup = "https://accounts.google.com/popup";
    const std::string away = "https://accounts.google.com/away";
    auto click = [](const std::string& href) {
        return "const a = document.createElement('a'); a.href = '" + href +
               "'; a.target = '_blank'; document.body.appendChild(a); a.click(); return 1;";
    };
    // A refused address first: had it reached the browser, it would be on record before the rest.
    eval(click("http://127.0.0.1:8787/x.html"));
    spin_for(300ms);
    eval(click(link));
    ASSERT_TRUE(spin_until([&] { return opened().find(link) != std::string::npos; })) << opened();
    eval("window.open('" + popup + "'); return 1;");
    ASSERT_TRUE(spin_until([&] { return opened().find(popup) != std::string::npos; })) << opened();
    eval("location.href = '" + away + "'; return 1;");
    ASSERT_TRUE(spin_until([&] { return opened().find(away) != std::string::npos; })) << opened();
    spin_for(500ms);
    EXPECT_EQ(opened(), "1\n" + link + "\n1\n" + popup + "\n1\n" + away + "\n");
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "tarvenel://app/index.html");
    EXPECT_EQ(loads_, 1);
}

// The page hands over a file it made, as the backups screen does with a backup it fetched: all
// 256 byte values, so nothing on the way may read it as text.
std::string hand_over(std::string_view how, std::string_view name) {
    return std::string(R"JS(
        const bytes = new Uint8Array(261); bytes.set([80, 71, 68, 77, 80]);
        for (let i = 0; i < 256; i++) bytes[5 + i] = i;
        const url = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
        if (')JS") +
           std::string(how) + R"JS(' === 'link') {
          const a = document.createElement('a'); a.href = url; a.download = ')JS" +
           std::string(name) +
           R"JS('; document.body.append(a); a.click(); a.remove();
        } else {
          location.href = url;
        }
        return url.startsWith('blob:tarvenel://app/');)JS";
}

std::string handed_bytes() {
    std::string want = "PGDMP";
    for (int i = 0; i < 256; ++i) want += static_cast<char>(i);
    return want;
}

TEST_F(WindowTest, SavesAFileThePageHandsOverThroughTheSaveDialog) {
    struct Case {
        const char* how;
        const char* name;
    } cases[] = {{"link", "tarvenel-S1-20250131-213005-manual.dump"}, {"address", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        test::TempDir target;
        const fs::path file = target.path() / "saved.dump";
        std::vector<std::string> offered;
        shell_->set_save_dialog([&](GtkWindow* parent, const std::string& suggested) {
            EXPECT_EQ(parent, shell_->window());
            offered.push_back(suggested);
            return std::optional<fs::path>(file);
        });
        ASSERT_EQ(eval(hand_over(c.how, c.name)), "true");
        ASSERT_TRUE(spin_until([&] { return fs::exists(file) && fs::file_size(file) == handed_bytes().size(); }, 10s));
        spin_for(200ms);
        std::ifstream in(file, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, handed_bytes());
        ASSERT_EQ(offered.size(), 1u);
        if (*c.name) {
            EXPECT_EQ(offered[0], c.name);
        }
        EXPECT_FALSE(offered[0].empty());
        // Saved, never shown: the till's page stays.
        EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "tarvenel://app/index.html");
        EXPECT_EQ(loads_, 1);
    }
    EXPECT_EQ(opened(), "");
}

TEST_F(WindowTest, ACancelledSaveWritesNothingAndTheNextOneSaves) {
    test::TempDir target;
    int asked = 0;
    shell_->set_save_dialog([&](GtkWindow*, const std::string&) {
        ++asked;
        return asked == 1 ? std::nullopt : std::optional<fs::path>(target.path() / "second.dump");
    });
    ASSERT_EQ(eval(hand_over("link", "first.dump")), "true");
    ASSERT_TRUE(spin_until([&] { return asked == 1; }, 10s));
    spin_for(500ms);
    EXPECT_TRUE(fs::is_empty(target.path()));
    ASSERT_EQ(eval(hand_over("link", "second.dump")), "true");
    EXPECT_TRUE(spin_until([&] { return fs::exists(target.path() / "second.dump"); }, 10s));
    EXPECT_EQ(asked, 2);
    EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "tarvenel://app/index.html");
}

// The toolkit's own dialog, answered the way a person would: the suggested name is offered, a
// folder is chosen, Save.
TEST_F(WindowTest, TheSaveDialogIsTheToolkitsOwn) {
    test::TempDir target;
    struct Seen {
        fs::path folder;
        std::string name;
        GtkWindow* parent = nullptr;
        bool modal = false;
        int ticks = 0;
    } seen;
    seen.folder = target.path();
    // First the folder is chosen; a few ticks later, once the dialog shows it, Save is pressed.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* dialog = nullptr;
            for (GList* w = windows; w; w = w->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    dialog = GTK_WIDGET(w->data);
            }
            g_list_free(windows);
            if (!dialog) return s->ticks == 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            if (s->ticks++ == 0) {
                gchar* name = gtk_file_chooser_get_current_name(chooser);
                s->name = name ? name : "";
                g_free(name);
                s->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
                s->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
                gtk_file_chooser_set_current_folder(chooser, s->folder.c_str());
            } else if (s->ticks == 4) {
                gtk_button_clicked(
                    GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
            } else if (s->ticks > 100) {
                // Still open after ten seconds: the test fails instead of waiting on the dialog.
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            }
            return G_SOURCE_CONTINUE;
        },
        &seen);
    const std::string name = "tarvenel-S1-20250131-213005-manual.dump";
    ASSERT_EQ(eval(hand_over("link", name)), "true");
    const fs::path file = target.path() / name;
    ASSERT_TRUE(spin_until([&] { return fs::exists(file) && fs::file_size(file) == handed_bytes().size(); }, 15s));
    EXPECT_EQ(seen.name, name);
    EXPECT_EQ(seen.parent, shell_->window());
    EXPECT_TRUE(seen.modal);
}

TEST_F(WindowTest, FunctionKeysReachThePageAndReloadNothing) {
    const std::string load = eval("return window.pageLoad;");
    gtk_widget_grab_focus(GTK_WIDGET(shell_->view()));
    spin_for(100ms);
    ASSERT_TRUE(press_key(shell_->window(), GDK_KEY_F5));
    ASSERT_TRUE(spin_until([&] { return eval("return window.keys.includes('F5');") == "true"; }, 5s));
    spin_for(500ms);
    EXPECT_EQ(eval("return window.pageLoad;"), load);
    EXPECT_EQ(loads_, 1);
}

// The window opens on its page once the page's scripts have run, so it is never shown on an empty
// frame while the web engine starts; a page that takes longer still gets its window at the latest
// time.
TEST(OpenedWindow, ShowsOnceItsPageHasRunOrAtTheLatest) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    struct Case {
        int busy_ms;  // how long the page's script holds its document back
        std::chrono::milliseconds at_latest;
        int calls_when_shown;  // the script's one call comes before its document is read
    };
    for (const Case c : {Case{300, 60s, 1}, Case{3000, 300ms, 0}}) {
        SCOPED_TRACE(c.busy_ms);
        test::TempDir folder;
        Shell shell(fixture_assets());
        shell.set_context({"http://10.0.0.5:8787", false, std::nullopt}, folder.path());
        struct Seen {
            Shell* shell;
            int calls_when_shown = -1;
        } seen{&shell};
        g_signal_connect(shell.window(), "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* s = static_cast<Seen*>(data);
                             s->calls_when_shown = s->shell->dispatched();
                         }),
                         &seen);
        shell.open("/late.html?busy=" + std::to_string(c.busy_ms), c.at_latest);
        EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(shell.window())));
        ASSERT_TRUE(spin_until([&] { return seen.calls_when_shown >= 0; })) << "the window was not shown";
        EXPECT_EQ(seen.calls_when_shown, c.calls_when_shown);
        // The page goes on in the shown window.
        EXPECT_TRUE(spin_until([&] { return shell.dispatched() == 1; }));
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(shell.window())));
    }
}

// Each till keeps the view's storage (the page's sign-in among it) in its own data folder, open to
// its owner alone: what one till's page keeps, another's with a folder of its own never sees.
TEST(OpenedWindow, KeepsItsPagesStorageInItsOwnFolder) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test::TempDir first_folder, second_folder;
    const fs::path first_web = first_folder.path() / WEB_DATA_FOLDER,
                   second_web = second_folder.path() / WEB_DATA_FOLDER;
    auto opened = [](const fs::path& web) {
        auto shell = std::make_unique<Shell>(fixture_assets(), "xdg-open", web);
        int loads = 0;
        g_signal_connect(shell->view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                         }),
                         &loads);
        shell->open();
        EXPECT_TRUE(spin_until([&] { return loads == 1; })) << "the fixture page did not load";
        g_signal_handlers_disconnect_matched(shell->view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loads);
        return shell;
    };
    auto first = opened(first_web);
    EXPECT_EQ(
        page_eval(first->view(), "localStorage.setItem('token', 'first till'); return localStorage.getItem('token');"),
        R"("first till")");
    auto second = opened(second_web);
    EXPECT_EQ(page_eval(second->view(), "return localStorage.getItem('token');"), "null");

    for (const fs::path& web : {first_web, second_web}) {
        struct stat st {};
        ASSERT_EQ(::stat(web.c_str(), &st), 0) << web;
        EXPECT_EQ(st.st_mode & 07777, 0700) << web;
    }
    // The first page's storage reaches its own folder.
    EXPECT_TRUE(spin_until(
        [&] {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(first_web / "data", ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file()) return true;
            }
            return false;
        },
        20s))
        << "nothing was kept under " << first_web;
    first.reset();
    second.reset();
    spin_for(50ms);
}

// ---- The real program ---------------------------------------------------------------------------

// The listening TCP sockets that the process holds.
int listening_sockets(pid_t pid) {
    std::set<std::string> listening;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
            fields >> sl >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
            if (state == "0A") listening.insert("socket:[" + inode + "]");
        }
    }
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        if (listening.count(fs::read_symlink(fd.path(), ec).string())) ++count;
    }
    return count;
}

std::optional<pid_t> database_pid(const fs::path& data_dir) {
    std::ifstream in(data_dir / "database" / "postmaster.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

// A stopped server may stay a zombie until whoever inherited it reaps it.
bool process_runs(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

enum class Stop { close_window, sigterm };

TEST(TillProgram, StandaloneStopsItsDatabaseWhenItEnds) {
    test::TempDir data;
    for (Stop stop : {Stop::close_window, Stop::sigterm}) {
        SCOPED_TRACE(stop == Stop::close_window ? "closing the window" : "SIGTERM");
        const fs::path log = data.path().parent_path() / (data.path().filename().string() + ".log");
        fs::remove(log);
        Program till = start_program(data.path(), log);
        const auto end = std::chrono::steady_clock::now() + 240s;
        // The shop start is over once it logs either way; the database runs in both cases.
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = read_text(log);
            if (text.find("shop running on port") != std::string::npos ||
                text.find("could not start the shop") != std::string::npos) {
                break;
            }
            ASSERT_FALSE(wait_exit(till.pid, 0ms)) << read_text(log);
            std::this_thread::sleep_for(100ms);
        }
        auto db = database_pid(data.path());
        ASSERT_TRUE(db) << read_text(log);
        ASSERT_TRUE(process_runs(*db));
        ASSERT_TRUE(tarvenel::test::eventually([&] { return has_window(till.pid); }, 10000ms, 50ms)) << "no window";

        if (stop == Stop::close_window) {
            ASSERT_TRUE(close_window_of(till.pid));
        } else {
            ::kill(till.pid, SIGTERM);
        }
        auto status = wait_exit(till.pid, 60s);
        if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
        ASSERT_EQ(status, 0) << read_text(log);
        EXPECT_NE(read_text(log).find("stopping the database"), std::string::npos);
        // The window goes after the loop has ended, which must not ask a loop that is gone to end.
        EXPECT_EQ(read_text(log).find("gtk_main_quit"), std::string::npos) << read_text(log);
        EXPECT_FALSE(process_runs(*db)) << "the database server still runs";
        EXPECT_FALSE(fs::exists(data.path() / "database" / "postmaster.pid"));
        fs::remove(log);
    }
}

// The shop starts beside the window: a till ended while the start still runs lets it finish, and
// stops the database it leaves running before the program ends.
TEST(TillProgram, EndedWhileItsShopStartsItStopsTheDatabase) {
    test::TempDir data;
    test::TempDir logs;
    const fs::path log = logs.path() / "till.log";
    Program till = start_program(data.path(), log);
    // The cluster is being made: the start has seconds to go.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 1200 && !fs::exists(data.path() / "database"); ++i) {
            if (wait_exit(till.pid, 0ms)) return false;
            std::this_thread::sleep_for(50ms);
        }
        return fs::exists(data.path() / "database");
    }()) << read_text(log);
    ::kill(till.pid, SIGTERM);
    auto status = wait_exit(till.pid, 240s);
    if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
    ASSERT_EQ(status, 0) << read_text(log);
    const std::string text = read_text(log);
    EXPECT_NE(text.find("shop running on port"), std::string::npos) << text;
    EXPECT_NE(text.find("stopping the database"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(data.path() / "database" / "postmaster.pid"));
}

// An X server of the test's own, so that it can be taken away from under a till: the display's
// name and the server's pid, or none when it did not come up.
struct OwnDisplay {
    std::string name;
    pid_t pid = -1;
};

std::optional<OwnDisplay> start_own_display() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::string server = "Xvfb", displayfd = std::to_string(fds[1]);
    std::string screen = "0", size = "1280x800x24";
    std::string a0 = "-displayfd", a1 = "-screen", a2 = "-nolisten", a3 = "tcp";
    char* argv[] = {server.data(), a0.data(), displayfd.data(), a1.data(), screen.data(),
                    size.data(),   a2.data(), a3.data(),        nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv, environ) == 0;
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (spawned && number.find('\n') == std::string::npos && ::poll(&p, 1, 20'000) == 1) {
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!spawned) return std::nullopt;
    if (number.find('\n') == std::string::npos) {
        ::kill(pid, SIGKILL), wait_exit(pid, 5s);
        return std::nullopt;
    }
    return OwnDisplay{":" + number.substr(0, number.find('\n')), pid};
}

// The display gone under a standalone till (its X server killed): the till ends, and stops its
// database first instead of leaving it running with nobody to stop it.
TEST(TillProgram, LosingItsDisplayStopsTheDatabase) {
    const auto display = start_own_display();
    ASSERT_TRUE(display) << "no X server of the test's own";
    test::TempDir data;
    test::TempDir logs;
    const fs::path log = logs.path() / "till.log";
    Program till = start_program(data.path(), log, {{"DISPLAY", display->name}});
    const bool running = wait_output(till, "shop running on port", 240s);
    const auto db = database_pid(data.path());
    ::kill(display->pid, SIGKILL);
    wait_exit(display->pid, 10s);
    auto status = wait_exit(till.pid, 60s);
    if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
    ASSERT_TRUE(running) << read_text(log);
    ASSERT_TRUE(db) << read_text(log);
    EXPECT_TRUE(status.has_value()) << "the till did not end when its display went";
    const std::string text = read_text(log);
    EXPECT_NE(text.find("the display is gone"), std::string::npos) << text;
    EXPECT_NE(text.find("stopping the database"), std::string::npos) << text;
    EXPECT_FALSE(process_runs(*db)) << "the database server still runs";
    EXPECT_FALSE(fs::exists(data.path() / "database" / "postmaster.pid"));
}

TEST(TillProgram, RemoteStartsNothing) {
    test::TempDir data;
    { std::ofstream(data.path() / "shop.json") << R"({"mode":"remote","url":"http://10.0.0.5:8787"})"; }
    const fs::path log = data.path() / "till.log";
    Program till = start_program(data.path(), log);
    ASSERT_TRUE(tarvenel::test::eventually([&] { return has_window(till.pid); }, 20000ms, 50ms)) << read_text(log);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(listening_sockets(till.pid), 0);
    EXPECT_FALSE(fs::exists(data.path() / "database"));
    ::kill(till.pid, SIGTERM);
    auto status = wait_exit(till.pid, 30s);
    if (!status) ::kill(till.pid, SIGKILL), wait_exit(till.pid, 5s);
    EXPECT_EQ(status, 0) << read_text(log);
}

}  // namespace
}  // namespace tarvenel::shell
