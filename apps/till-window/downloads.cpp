// Files the page hands to the window: a backup it fetched with its session's token becomes a
// download of its own making (a blob of the till's origin), and the window asks where to save
// it. Nothing else is downloaded: the view follows no other address (shell.cpp).

#include <string_view>

#include "shell.hpp"
#include "tarvenel/base/log.hpp"

namespace tarvenel::shell {

namespace {

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const std::string name = offered_file_name(suggested ? suggested : "");
    const auto chosen = shell->window() ? shell->save_dialog()(shell->window(), name) : std::nullopt;
    if (!chosen) {
        logger()->info("{} was not saved: no place was chosen", name);
        webkit_download_cancel(download);
        return TRUE;
    }
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(chosen->c_str(), nullptr, nullptr);
    if (!uri) {
        logger()->warn("{} was not saved: {} is no place a file can be written", name, chosen->string());
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

// A cancelled download ends too, with no place to have been saved to.
void finished(WebKitDownload* download, gpointer) {
    const gchar* destination = webkit_download_get_destination(download);
    if (!destination) return;
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    logger()->info("saved {}", path ? path : destination);
    g_free(path);
}

void failed(WebKitDownload*, GError* error, gpointer) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    logger()->warn("a file could not be saved: {}", error ? error->message : "no reason given");
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), data);
    g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent, const std::string& suggested) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save a copy", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested.c_str());
    std::optional<std::filesystem::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void save_downloads_of(WebKitWebContext* context, Shell* shell) {
    g_signal_connect(context, "download-started", G_CALLBACK(download_started), shell);
}

}  // namespace tarvenel::shell
