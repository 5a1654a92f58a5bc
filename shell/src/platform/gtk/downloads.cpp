/*
 * Gives each download of a web context a destination and tidies up when it fails. The start of a
 * download connects three handlers to it. The first picks the folder, claims an unused name by
 * creating an empty file, and attaches that path to the download object, where the failure and
 * finish handlers find it again.
 */
#include "platform/gtk/downloads.hpp"

#include "platform/downloads.hpp"
#include "support/log.hpp"

#include <glib/gstdio.h>

#include <cstdlib>
#include <string>

namespace whiskly::platform::gtk {

namespace {

// The view borrows memory owned by the environment or GLib, so use it at once and don't store it.
// An empty value counts as unset.
std::optional<std::string_view> configured_downloads_folder() {
    // The environment first, as xdg-user-dirs lets a session override its
    // file; then the desktop's own setting.
    if (const char* variable = std::getenv("XDG_DOWNLOAD_DIR"); variable && *variable)
        return std::string_view(variable);
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder)
        return std::string_view(folder);
    return std::nullopt;
}

// The claimed file, kept with the download until it ends, so that a failed
// or cancelled one leaves no empty file behind.
struct Claim {
    std::string path;
};

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    auto folder = downloads_directory(configured_downloads_folder(), g_get_home_dir());
    auto path = claim_download_path(folder, safe_download_name(suggested ? suggested : ""));
    if (!path) {
        log::warning("[downloads] " + path.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
        log::warning("[downloads] cannot name " + path->string() + " as a file address");
        // The claim isn't attached to the download yet, so `failed` could not find this file to
        // delete it.
        g_remove(path->c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    // The empty file just claimed is ours to replace; nothing else is.
    webkit_download_set_allow_overwrite(download, TRUE);
    // The claimed file already exists, so without the overwrite permission WebKit would fail the
    // download here.
    webkit_download_set_destination(download, uri);
    g_free(uri);
    g_object_set_data_full(G_OBJECT(download), "whiskly-claim", new Claim{path->string()},
                           +[](gpointer data) { delete static_cast<Claim*>(data); });
    return TRUE;
}

void failed(WebKitDownload* download, GError* error, gpointer) {
    auto* claim = static_cast<Claim*>(g_object_get_data(G_OBJECT(download), "whiskly-claim"));
    // No claim means the download ended before a destination was set, so there is no file to
    // remove.
    if (!claim)
        return;
    log::warning("[downloads] " + claim->path + " failed: " + (error ? error->message : "unknown error"));
    g_remove(claim->path.c_str());
    // Clearing the data deletes `claim`, so its path must be used before this. WebKit emits
    // "finished" after "failed" too, and the missing claim keeps `finished` from logging a failed
    // download as saved.
    g_object_set_data(G_OBJECT(download), "whiskly-claim", nullptr);
}

void finished(WebKitDownload* download, gpointer) {
    auto* claim = static_cast<Claim*>(g_object_get_data(G_OBJECT(download), "whiskly-claim"));
    if (claim)
        log::info("[downloads] saved " + claim->path);
}

} // namespace

void save_downloads_to_the_downloads_folder(WebKitWebContext* context) {
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         g_signal_connect(download, "decide-destination",
                                          G_CALLBACK(decide_destination), nullptr);
                         g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
                         g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
                     }),
                     nullptr);
}

} // namespace whiskly::platform::gtk
