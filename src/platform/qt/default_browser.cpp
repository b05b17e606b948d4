// See default_browser.h. GIO's headers come before anything of Qt's: a GIO structure has a
// member that Qt's `signals` keyword would rename.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/qt/default_browser.h"

#include <memory>
#include <string>

#include "platform/posix/web_browser.h"

namespace lumivane::qt {

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

WebBrowser defaultWebBrowser() {
  std::shared_ptr<GAppInfo> info(g_app_info_get_default_for_uri_scheme("http"), [](GAppInfo* app) {
    if (app != nullptr) g_object_unref(app);
  });
  if (!info) return {{}, "no default web browser was found"};

  posix::BrowserEntry entry;
  entry.id = text(g_app_info_get_id(info.get()));
  entry.commandLine = text(g_app_info_get_commandline(info.get()));
  if (G_IS_DESKTOP_APP_INFO(info.get())) {
    auto* desktop = G_DESKTOP_APP_INFO(info.get());
    entry.filename = text(g_desktop_app_info_get_filename(desktop));
    entry.flatpakKey = g_desktop_app_info_has_key(desktop, "X-Flatpak");
    entry.snapKey = g_desktop_app_info_has_key(desktop, "X-SnapInstanceName");
  }
  if (const auto kind = posix::confinement(entry)) {
    return {{}, "the default web browser (" + entry.id + ") is a " + *kind +
                    ", which cannot read the runtime directory"};
  }
  return {[info](const std::string& url) {
            GList uris{};
            uris.data = const_cast<char*>(url.c_str());
            GError* error = nullptr;
            const bool launched = g_app_info_launch_uris(info.get(), &uris, nullptr, &error);
            if (error != nullptr) g_error_free(error);
            return launched;
          },
          {}};
}

}  // namespace lumivane::qt
