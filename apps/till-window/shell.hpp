#pragma once
// The till's window on WebKitGTK: the view on the embedded pages, the asset scheme, the command
// bridge and the guard that keeps the view on the till's own pages (https addresses go to the
// system browser). Only the shell's sources and its window tests include this: the toolkit's
// headers are heavy.

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvenel/shell/assets.hpp"
#include "tarvenel/shell/navigation.hpp"
#include "tarvenel/till/commands.hpp"

namespace spdlog {
class logger;
}

namespace tarvenel::shell {

// The window's log, which its files share.
std::shared_ptr<spdlog::logger> logger();

// The web view's folder inside the till's data folder.
inline constexpr std::string_view WEB_DATA_FOLDER = "webview";

inline constexpr int DEFAULT_WIDTH = 1440;
inline constexpr int DEFAULT_HEIGHT = 900;
inline constexpr int MIN_WIDTH = 1180;
inline constexpr int MIN_HEIGHT = 720;
// How long an opened window waits for its page before it is shown all the same.
inline constexpr std::chrono::milliseconds SHOW_AT_LATEST{1500};

class GtkWindowOps;

// Asks where a file the page hands over is to be saved, given the name it suggests: the path
// chosen, or none when the person cancels.
using SaveDialog = std::function<std::optional<std::filesystem::path>(GtkWindow* parent, const std::string& suggested)>;

// The toolkit's own save dialog, modal over the window, asking before it replaces a file.
std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent, const std::string& suggested);

class Shell {
  public:
    // Builds the window "till" and its view (not shown yet). Needs GTK initialised. `browser` is
    // the program that https addresses the page asks for are handed to. The view keeps its
    // storage (the page's own, with its sign-in) and its cache in `web_data` (WEB_DATA_FOLDER of
    // the till's data folder), a folder of mode 0700, so that two tills on one machine with data
    // folders of their own share nothing; without it, it keeps nothing on disk.
    explicit Shell(AssetTable assets, std::filesystem::path browser = "xdg-open",
                   std::optional<std::filesystem::path> web_data = std::nullopt);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Starts loading the start page with the window hidden, and shows the window once the page's
    // document has been read and its scripts have run (the first screen is built, so the window
    // opens on it instead of on an empty frame), or `at_latest` after this call if the page is not
    // that far by then. The web engine starts at once, so it starts while the rest of the
    // program's start runs.
    void open(std::string_view path = "/index.html", std::chrono::milliseconds at_latest = SHOW_AT_LATEST);
    // Shows the window now, if it is not shown yet.
    void show();
    // Places what the commands need; calls the page made before are dispatched now.
    void set_context(till::StoreConnection connection, std::filesystem::path data_folder);

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // Calls handed to the dispatcher so far.
    int dispatched() const { return dispatched_; }

    // The bridge's entry, public for the signal trampolines.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    AssetTable assets() const { return assets_; }
    const std::filesystem::path& browser() const { return browser_; }
    const SaveDialog& save_dialog() const { return save_dialog_; }
    void set_save_dialog(SaveDialog dialog) { save_dialog_ = std::move(dialog); }

  private:
    struct Pending;
    void dispatch(const std::string& name, const std::string& args, WebKitScriptMessageReply* reply,
                  JSCContext* context);

    AssetTable assets_;
    std::filesystem::path browser_;
    SaveDialog save_dialog_ = run_save_dialog;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::shared_ptr<GtkWindowOps> ops_;
    std::shared_ptr<const till::CommandContext> commands_;
    std::vector<Pending> pending_;
    std::atomic<int> dispatched_{0};
    guint show_timer_ = 0;
};

// Puts every download of the view's context through the shell's save dialog.
void save_downloads_of(WebKitWebContext* context, Shell* shell);

// The till application: logging, GTK, the window opened on its page, the set-up step, the loop
// and the exit handler. Returns the process's exit status.
int run();

}  // namespace tarvenel::shell
