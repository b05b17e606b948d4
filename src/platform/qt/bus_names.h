// The desktop's D-Bus names, object paths and interfaces that the platform calls or serves,
// each spelt once. (An object's own served interface is also named in its Q_CLASSINFO, which
// moc reads as a literal.)
#pragma once

namespace lumivane::qt::bus {

// The bus itself.
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
inline constexpr char kPeerInterface[] = "org.freedesktop.DBus.Peer";
inline constexpr char kLocalPath[] = "/org/freedesktop/DBus/Local";
inline constexpr char kLocalInterface[] = "org.freedesktop.DBus.Local";
inline constexpr char kNameHasNoOwnerError[] = "org.freedesktop.DBus.Error.NameHasNoOwner";

// The tray: the watcher that hosts and items register with, an item, and the item's menu.
inline constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
inline constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
// An item's own bus name: this prefix, the process id and a serial, "…-1234-0".
inline constexpr char kItemServicePrefix[] = "org.kde.StatusNotifierItem";
inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kMenuPath[] = "/MenuBar";

// The file manager that shows files selected.
inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
inline constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";

}  // namespace lumivane::qt::bus
