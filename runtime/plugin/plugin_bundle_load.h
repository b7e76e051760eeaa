#pragma once

#include "nv/nv_plugin_loader.h"

/* The files of one bundle as a running-configuration entry names them; override_path is
 * empty when the plug-in has no operator override. */
struct plugin_bundle_paths {
    const char *bundle_dir;
    const char *config_path;
    const char *so_path;
    const char *schema_path;
    const char *override_path;
};

/* Checks the bundle's files and manifest and loads its plugin.so into entry; 0 or -1. */
int plugin_load_bundle_paths(nv_plugin_entry *entry, const plugin_bundle_paths &paths);
