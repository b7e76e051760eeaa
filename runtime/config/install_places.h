#pragma once

/*
 * Every place on disk the runtime core knows by name. Other files take these
 * from here so that the install layout is decided in one spot.
 *
 * Installed layout: an install prefix holding bin/nv-dpi next to plugins/ and
 * plugin-overrides/. The user's private data lives under
 * ${XDG_DATA_HOME:-$HOME/.local/share}/norvane/.
 */

#include <cstddef>

namespace nv_places {

/* The configuration file read when a loader is given no path. */
inline constexpr const char *k_default_config_path = "/etc/norvane/config.jsonc";

/* Plug-in folders used when the configuration names none. */
inline constexpr const char *k_default_plugin_root = "/usr/lib/norvane/plugins";
inline constexpr const char *k_default_plugin_override_root = "/etc/norvane/plugins";

/* The running engine's own executable, and where it sits inside an install prefix. */
inline constexpr const char *k_self_executable = "/proc/self/exe";
inline constexpr const char *k_prefix_executable_suffix = "/bin/nv-dpi";
inline constexpr const char *k_prefix_plugins = "plugins";
inline constexpr const char *k_prefix_plugin_overrides = "plugin-overrides";

/* Folders a strict trust mode accepts by prefix. */
inline constexpr const char *const k_plugin_root_prefixes[] = {
    "/usr/lib/norvane/",
    "/usr/local/lib/norvane/",
    "/opt/norvane/",
};
inline constexpr const char *const k_plugin_override_root_prefixes[] = {
    "/usr/lib/norvane/",
    "/usr/local/lib/norvane/",
    "/opt/norvane/",
    "/etc/norvane/",
};

/* The user's data root: $XDG_DATA_HOME when it is absolute, else the home folder's
 * .local/share; then our folder and the private override folder inside it. */
inline constexpr const char *k_data_home_variable = "XDG_DATA_HOME";
inline constexpr const char *const k_data_home_under_home[] = {".local", "share"};
inline constexpr const char *k_data_root_folder = "norvane";
/* Levels below the data root that must be private to the user (mode 0700). */
inline constexpr const char *const k_private_override_levels[] = {"app-live", "overrides"};

} /* namespace nv_places */
