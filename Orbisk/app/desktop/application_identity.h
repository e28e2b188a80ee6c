#pragma once

// How the desktop knows Orbisk: the reverse-DNS id names the desktop entry, the icon, the
// AppStream component, the D-Bus name of the running instance and the Wayland app id.
namespace orbisk::app {

inline constexpr const char* kApplicationId = "org.orbisk.Orbisk";
// Also the X11 WM_CLASS class (the desktop entry's StartupWMClass).
inline constexpr const char* kApplicationName = "Orbisk";
// Where the running instance exports org.freedesktop.Application.
inline constexpr const char* kApplicationObjectPath = "/org/orbisk/Orbisk";

}  // namespace orbisk::app
