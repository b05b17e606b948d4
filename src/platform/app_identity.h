// Who the application is to the desktop, spelt once: its reverse-DNS id (its bus name, the
// name of its desktop entry and of its icon), its name as windows and panels show it, and the
// name of the symbolic icon drawn in a panel's own colour.
#pragma once

namespace lumivane {

inline constexpr char kApplicationId[] = "io.lumivane.Launcher";
inline constexpr char kApplicationName[] = "Lumivane";
inline constexpr char kSymbolicIconName[] = "io.lumivane.Launcher-symbolic";

}  // namespace lumivane
