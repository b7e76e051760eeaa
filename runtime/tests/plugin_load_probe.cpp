/* Loads and activates the plugin.so named by its argument in the trust mode of the built-in
 * configuration (strict) and prints "loaded <id>" or "refused"; the log goes to standard error. */
#include <cstdio>

#include "nv/nv_plugin_loader.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    nv_plugin_entry entry;
    if (nv_plugin_load(&entry, argv[1]) != 0 || nv_plugin_activate(&entry, "{}") != 0) {
        std::puts("refused");
        return 1;
    }
    std::printf("loaded %s\n", entry.id);
    nv_plugin_unload_all();
    return 0;
}
