#pragma once

/* Called, when set, between the checks of a pinned plugin.so and its mapping: tests swap the
 * file on disk there to show that the checked inode is what gets mapped. Null in the engine. */
extern void (*g_plugin_load_pause_for_test)(const char *so_path);
