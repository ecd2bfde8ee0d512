#include "shell.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvenel/base/log.hpp"
#include "tarvenel/till/browser.hpp"

namespace tarvenel::shell {

std::shared_ptr<spdlog::logger> logger() { return log::logger("tarvenel_till::shell"); }

namespace {

constexpr const char* CHANNEL = "tarvenel";
constexpr const char* READY_CHANNEL = "tarvenel_ready";

// Defines window.tarvenel.invoke(cmd, args) -> Promise before any script of the page runs. The
// channel is taken at that moment, so a page script cannot swap it; a failed call rejects with
// the plain error text.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const channel = window.webkit.messageHandlers.tarvenel;
  const invoke = (cmd, args) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then(
      (text) => JSON.parse(text),
      (error) => Promise.reject(error instanceof Error ? error.message : String(error)));
  };
  Object.defineProperty(window, "tarvenel", { value: Object.freeze({ invoke }), writable: false, configurable: false });
})();)JS";

// Tells the shell when the document has been read and its scripts have run: a page built by its
// script has its first screen in the document by then.
constexpr const char* READY_SCRIPT = R"JS((() => {
  const channel = window.webkit.messageHandlers.tarvenel_ready;
  document.addEventListener('DOMContentLoaded', () => channel.postMessage(''), { once: true });
})();)JS";

// The page's language list from the process locale. A machine left on the "C" or "POSIX" locale
// (a kiosk, a service) would hand the page "C", which the page's number formatting refuses as a
// language tag and so never starts: such entries are left out, and English is the last resort.
std::vector<std::string> page_languages() {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        const std::string_view text(*name);
        if (text == "C" || text == "POSIX" || text.find_first_of(".@") != std::string_view::npos) continue;
        languages.emplace_back(text);
    }
    if (languages.empty()) languages.emplace_back("en_US");
    return languages;
}

// The view's storage, made or narrowed to its owner alone: the page keeps its bearer token there.
WebKitWebsiteDataManager* website_data_manager(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return webkit_website_data_manager_new_ephemeral();
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec || ::chmod(folder->c_str(), 0700) != 0) {
        logger()->error("the web view's folder {} could not be made private; it keeps nothing on disk",
                        folder->string());
        return webkit_website_data_manager_new_ephemeral();
    }
    const std::string data = (*folder / "data").string(), cache = (*folder / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Only GET of an exact path of the table; the file system is never looked at.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* shell = static_cast<const Shell*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = nullptr;
    if (method && std::string_view(method) == "GET" && path) asset = find_asset(shell->assets(), path);
    const auto type = asset ? content_type_for(asset->path) : std::nullopt;
    if (!asset || !type) return finish_not_found(request);
    std::string body;
    try {
        body = brotli_decode(asset->brotli);
    } catch (const std::exception& e) {
        logger()->error("the page file {} could not be unpacked: {}", asset->path, e.what());
        return finish_not_found(request);
    }
    const auto size = static_cast<gssize>(body.size());
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    const std::string content_type(*type);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The headers given here replace the content type set above, so it goes in them too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (is_html(asset->path)) {
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(asset->hashes).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The browser can take its time to answer (xdg-open waits on some), so it is asked from a thread
// of its own: the window's loop goes on meanwhile. The query stays out of the log: it carries the
// sign-in's state value.
void hand_to_browser(const std::filesystem::path& opener, std::string uri) {
    logger()->info("opening {} in the system browser", std::string_view(uri).substr(0, uri.find('?')));
    std::thread([opener, uri = std::move(uri)] {
        if (const auto error = till::open_in_browser(uri, opener)) {
            logger()->warn("the system browser was not opened: {}", *error);
        }
    }).detach();
}

// The view follows the till's own pages only; an https address goes to the browser instead.
gboolean guard_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const Destination destination = destination_of(uri ? uri : "");
    if (destination == Destination::window) return FALSE;
    if (destination == Destination::save) {
        // However the page hands over a file it made (a link to download, its address), it is
        // saved, never shown in place of the till's page.
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (destination == Destination::browser) {
        hand_to_browser(static_cast<const Shell*>(data)->browser(), uri);
    } else {
        logger()->warn("refused to leave the till's pages for {}", uri ? uri : "(no address)");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// No second window, not even on the till's own pages.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (destination_of(uri ? uri : "") == Destination::browser) {
        hand_to_browser(static_cast<const Shell*>(data)->browser(), uri);
    } else {
        logger()->warn("refused to open a window for {}", uri ? uri : "(no address)");
    }
    return nullptr;
}

bool is_navigation_item(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return true;
        default:
            return false;
    }
}

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (is_navigation_item(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return FALSE;
}

gboolean message_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<Shell*>(data)->on_message(value, reply);
    return TRUE;
}

void page_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    static_cast<Shell*>(data)->show();
}

void add_user_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// One reply on its way to the main thread, where WebKit must be spoken to.
struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    till::CommandReply answer;
};

gboolean deliver(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    if (d->answer.ok) {
        JSCValue* text = jsc_value_new_string(d->context, d->answer.text.c_str());
        webkit_script_message_reply_return_value(d->reply, text);
        g_object_unref(text);
    } else {
        webkit_script_message_reply_return_error_message(d->reply, d->answer.text.c_str());
    }
    return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    webkit_script_message_reply_unref(d->reply);
    g_object_unref(d->context);
    delete d;
}

// The reply function of one call: it holds the call's reply object (and the value context) until
// it is answered, and answers on the main context whichever thread calls it. A page that has
// gone meanwhile makes WebKit drop the answer.
till::ReplyFn reply_function(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    return [reply, context](till::CommandReply answer) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver,
                                   new Delivery{reply, context, std::move(answer)}, free_delivery);
    };
}

}  // namespace

// Full screen as last asked for or as the window manager last reported: GTK applies a request
// later, so the window's own state right after a request is still the old one.
class GtkWindowOps : public till::WindowOps, public std::enable_shared_from_this<GtkWindowOps> {
  public:
    explicit GtkWindowOps(GtkWindow* window) : window_(window) {}

    bool is_fullscreen() override { return requested_; }

    void set_fullscreen(bool fullscreen) override {
        requested_ = fullscreen;
        auto* request = new Request{weak_from_this(), fullscreen};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* r = static_cast<Request*>(data);
                if (auto self = r->ops.lock(); self && self->window_) {
                    if (r->fullscreen) {
                        gtk_window_fullscreen(self->window_);
                    } else {
                        gtk_window_unfullscreen(self->window_);
                    }
                }
                return G_SOURCE_REMOVE;
            },
            request, [](gpointer data) { delete static_cast<Request*>(data); });
    }

    void reported(bool fullscreen) { requested_ = fullscreen; }
    void detach() { window_ = nullptr; }

  private:
    struct Request {
        std::weak_ptr<GtkWindowOps> ops;
        bool fullscreen;
    };
    GtkWindow* window_;  // main thread only
    std::atomic<bool> requested_{false};
};

struct Shell::Pending {
    std::string name;
    std::string args;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

Shell::Shell(AssetTable assets, std::filesystem::path browser, std::optional<std::filesystem::path> web_data)
    : assets_(assets), browser_(std::move(browser)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Tarvenel");
    gtk_window_set_default_size(window_, DEFAULT_WIDTH, DEFAULT_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = MIN_WIDTH;
    hints.min_height = MIN_HEIGHT;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #EEF2F1; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    WebKitWebsiteDataManager* data_manager = website_data_manager(web_data);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    {
        const std::vector<std::string> languages = page_languages();
        std::vector<const gchar*> list;
        for (const auto& language : languages) list.push_back(language.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_, list.data());
    }
    webkit_web_context_register_uri_scheme(context_, std::string(SCHEME).c_str(), serve_asset, this, nullptr);
    save_downloads_of(context_, this);
    // Cross-origin enabled so that the page may call a store server; not marked secure. Its
    // requests then name the page's own origin, tarvenel://app, by which the store tells the
    // till's page from any other web page.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context_),
                                                                std::string(SCHEME).c_str());

    content_ = webkit_user_content_manager_new();
    add_user_script(content_, BRIDGE_SCRIPT);
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + CHANNEL).c_str(),
                     G_CALLBACK(message_received), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, CHANNEL, nullptr);
    add_user_script(content_, READY_SCRIPT);
    g_signal_connect(content_, (std::string("script-message-received::") + READY_CHANNEL).c_str(),
                     G_CALLBACK(page_ready), this);
    webkit_user_content_manager_register_script_message_handler(content_, READY_CHANNEL);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The till's screens are flat pages, painted faster on the CPU than through a GL compositor:
    // on a till without a GPU that is Mesa's software GL, whose first frame reached the window a
    // second or more after the page had rendered it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background{0xEE / 255.0, 0xF2 / 255.0, 0xF1 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(guard_navigation), this);
    g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    ops_ = std::make_shared<GtkWindowOps>(window_);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                         if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                             static_cast<GtkWindowOps*>(data)->reported(
                                 (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                         }
                         return FALSE;
                     }),
                     ops_.get());
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Shell*>(data);
                         self->ops_->detach();
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                     }),
                     this);
}

Shell::~Shell() {
    if (show_timer_) g_source_remove(show_timer_);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    ops_->detach();
    for (auto& p : pending_) {
        webkit_script_message_reply_return_error_message(p.reply, "the till is closing");
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.context);
    }
    g_object_unref(content_);
    g_object_unref(context_);
}

void Shell::open(std::string_view path, std::chrono::milliseconds at_latest) {
    // Realized, the window has its size: the page lays out its first screen at the size it is
    // shown at, not again once shown.
    gtk_widget_realize(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, (std::string(ORIGIN) + std::string(path)).c_str());
    show_timer_ = g_timeout_add(
        static_cast<guint>(at_latest.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            self->show_timer_ = 0;
            self->show();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Shell::show() {
    if (show_timer_) {
        g_source_remove(show_timer_);
        show_timer_ = 0;
    }
    if (window_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_widget_show_all(GTK_WIDGET(window_));
}

void Shell::set_context(till::StoreConnection connection, std::filesystem::path data_folder) {
    auto context = std::make_shared<till::CommandContext>();
    context->connection = std::move(connection);
    context->data_folder = std::move(data_folder);
    context->window = ops_;
    commands_ = std::move(context);
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& p : waiting) {
        dispatch(p.name, p.args, p.reply, p.context);
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.context);
    }
}

void Shell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri || !is_own_uri(uri)) {
        logger()->warn("refused a command call from {}", uri ? uri : "(no address)");
        webkit_script_message_reply_return_error_message(reply, "commands are taken only from the till's own pages");
        return;
    }
    std::string name;
    std::string args = "{}";
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
            name = message["cmd"].get<std::string>();
            if (message.contains("args")) args = message["args"].dump();
        }
    }
    if (name.empty()) {
        webkit_script_message_reply_return_error_message(reply, "a command call needs a command name");
        return;
    }
    JSCContext* context = jsc_value_get_context(value);
    if (!commands_) {
        webkit_script_message_reply_ref(reply);
        pending_.push_back({std::move(name), std::move(args), reply, JSC_CONTEXT(g_object_ref(context))});
        return;
    }
    dispatch(name, args, reply, context);
}

void Shell::dispatch(const std::string& name, const std::string& args, WebKitScriptMessageReply* reply,
                     JSCContext* context) {
    ++dispatched_;
    auto answer = reply_function(reply, context);
    if (!till::invoke_handler(commands_, name, args, answer))
        answer(till::CommandReply::error(till::command_not_found(name)));
}

}  // namespace tarvenel::shell
