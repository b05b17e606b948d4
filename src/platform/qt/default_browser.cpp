// See default_browser.h. GIO is loaded the first time a page goes to the http handler, not
// linked: most launches never need it, and GIO with what it brings (GObject, libmount,
// libblkid, libselinux, libffi) is over a megabyte of resident memory that an idle launcher
// would otherwise carry all day. Only GIO's types and constants come from its headers; every
// function is looked up in the loaded library.
//
// GIO's headers come before anything of Qt's: a GIO structure has a member that Qt's `signals`
// keyword would rename.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <dlfcn.h>

#include "platform/qt/default_browser.h"

#include <memory>
#include <string>

#include "platform/posix/web_browser.h"

namespace lumivane::qt {

namespace {

// The GIO functions this file calls, once the library is loaded.
struct Gio {
  GAppInfo* (*defaultForUriScheme)(const char*);
  const char* (*id)(GAppInfo*);
  const char* (*commandLine)(GAppInfo*);
  gboolean (*launchUris)(GAppInfo*, GList*, GAppLaunchContext*, GError**);
  GType (*desktopAppInfoType)();
  const char* (*desktopFilename)(GDesktopAppInfo*);
  gboolean (*desktopHasKey)(GDesktopAppInfo*, const char*);
  char* (*desktopString)(GDesktopAppInfo*, const char*);
  void (*free)(gpointer);
  gboolean (*instanceIsA)(GTypeInstance*, GType);
  void (*unref)(gpointer);
  void (*freeError)(GError*);
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// GIO, loaded at the first call and kept; null when it cannot be loaded.
const Gio* gio() {
  static const std::unique_ptr<Gio> loaded = []() -> std::unique_ptr<Gio> {
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto functions = std::make_unique<Gio>();
    const bool complete =
        find(library, "g_app_info_get_default_for_uri_scheme", functions->defaultForUriScheme) &&
        find(library, "g_app_info_get_id", functions->id) &&
        find(library, "g_app_info_get_commandline", functions->commandLine) &&
        find(library, "g_app_info_launch_uris", functions->launchUris) &&
        find(library, "g_desktop_app_info_get_type", functions->desktopAppInfoType) &&
        find(library, "g_desktop_app_info_get_filename", functions->desktopFilename) &&
        find(library, "g_desktop_app_info_has_key", functions->desktopHasKey) &&
        find(library, "g_desktop_app_info_get_string", functions->desktopString) &&
        find(library, "g_free", functions->free) &&
        find(library, "g_type_check_instance_is_a", functions->instanceIsA) &&
        find(library, "g_object_unref", functions->unref) &&
        find(library, "g_error_free", functions->freeError);
    // Once loaded, the library stays: a launched browser's GIO state may outlive the call.
    return complete ? std::move(functions) : nullptr;
  }();
  return loaded.get();
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

HttpHandler defaultHttpHandler() {
  const Gio* g = gio();
  if (g == nullptr) return {{{}, "GIO, which finds the default web browser, could not be loaded"}, {}};
  std::shared_ptr<GAppInfo> info(g->defaultForUriScheme("http"), [g](GAppInfo* app) {
    if (app != nullptr) g->unref(app);
  });
  if (!info) return {{{}, "no default web browser was found"}, {}};

  posix::BrowserEntry entry;
  entry.id = text(g->id(info.get()));
  entry.commandLine = text(g->commandLine(info.get()));
  if (g->instanceIsA(reinterpret_cast<GTypeInstance*>(info.get()), g->desktopAppInfoType())) {
    auto* desktop = reinterpret_cast<GDesktopAppInfo*>(info.get());
    entry.filename = text(g->desktopFilename(desktop));
    entry.flatpakKey = g->desktopHasKey(desktop, "X-Flatpak");
    if (char* snap = g->desktopString(desktop, "X-SnapInstanceName")) {
      entry.snapInstanceName = snap;
      g->free(snap);
    }
  }
  return {{entry, {}},
          [g, info](const std::string& url) {
            GList uris{};
            uris.data = const_cast<char*>(url.c_str());
            GError* error = nullptr;
            const bool launched = g->launchUris(info.get(), &uris, nullptr, &error);
            if (error != nullptr) g->freeError(error);
            return launched;
          }};
}

}  // namespace lumivane::qt
