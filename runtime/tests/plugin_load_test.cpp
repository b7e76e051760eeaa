#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "nv/nv_plugin_runtime.h"
#include "nv/nv_running_config.h"
#include "plugin/plugin_load_pause.h"
#include "plugin/plugin_registry.h"
#include "plugin_test_support.h"

using namespace plugin_test;

namespace {

class PluginLoad : public testing::Test {
protected:
    void SetUp() override {
        if (!nvtest::have_program("sha256sum")) NV_NEED_ORACLE(false, "sha256sum");
    }
    void TearDown() override {
        nv_plugin_unload_all();
        nv_plugin_reset_flow_state_slots();
        g_plugin_load_pause_for_test = nullptr;
    }

    nvtest::temp_dir dir;
    trust_mode strict{true};
};

struct load_result {
    int result;
    std::string log;
};

load_result load(nv_plugin_entry *entry, const std::string &path) {
    log_capture log;
    const int result = nv_plugin_load(entry, path.c_str());
    return {result, log.text()};
}

load_result load_bundle(nv_plugin_entry *entry, const bundle &b, const std::string &override_path = "") {
    nv_running_config_entry config{};
    std::snprintf(config.bundle_dir, sizeof config.bundle_dir, "%s", b.dir.c_str());
    std::snprintf(config.bundle_config_path, sizeof config.bundle_config_path, "%s", b.config.c_str());
    std::snprintf(config.plugin_path, sizeof config.plugin_path, "%s", b.so.c_str());
    std::snprintf(config.schema_path, sizeof config.schema_path, "%s", b.schema.c_str());
    std::snprintf(config.override_path, sizeof config.override_path, "%s", override_path.c_str());
    log_capture log;
    const int result = nv_plugin_load_bundle(entry, &config);
    return {result, log.text()};
}

bool entry_is_clear(const nv_plugin_entry &entry) {
    static const nv_plugin_entry zero{};
    return std::memcmp(&entry, &zero, sizeof entry) == 0;
}

TEST_F(PluginLoad, BundleLoadsThroughItsPinnedFileAndActivates) {
    const bundle b = make_bundle(dir.path(), "flow-sharing", NV_FIXTURE_PLUGIN);
    nv_plugin_entry entry;
    const load_result loaded = load_bundle(&entry, b);
    ASSERT_EQ(loaded.result, 0) << loaded.log;
    EXPECT_STREQ(entry.id, "flow-sharing");
    EXPECT_STREQ(entry.so_path, b.so.c_str());
    ASSERT_NE(entry.descriptor, nullptr);
    EXPECT_STREQ(entry.descriptor->version, "1.0.0");
    struct stat status;
    ASSERT_EQ(stat(b.so.c_str(), &status), 0);
    EXPECT_EQ(entry.file.device, status.st_dev);
    EXPECT_EQ(entry.file.inode, status.st_ino);
    EXPECT_EQ(entry.file.size, static_cast<uint64_t>(status.st_size));
    EXPECT_EQ(entry.file.mtime_ns, static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000ull +
                                       static_cast<uint64_t>(status.st_mtim.tv_nsec));
    EXPECT_FALSE(entry.enabled || entry.initialized) << "loading switches nothing on";

    log_capture log;
    ASSERT_EQ(nv_plugin_activate(&entry, "{\"upload\":false}"), 0);
    const std::string text = log.text();
    EXPECT_TRUE(entry.enabled && entry.initialized);
    EXPECT_FALSE(entry.has_flow_state_slot);
    EXPECT_NE(text.find("] INFO flow_sharing: Loaded telemetry v1.0.0 from " + b.so + "\n"), std::string::npos) << text;
    /* The fixture asked the host for its current plug-in from global_init. */
    EXPECT_EQ(*static_cast<void **>(dlsym(entry.handle, "fixture_seen_entry")), &entry);
    EXPECT_STREQ(static_cast<const char *>(dlsym(entry.handle, "fixture_seen_config")), "{\"upload\":false}");
    EXPECT_EQ(*static_cast<int *>(dlsym(entry.handle, "fixture_seen_signatures_scope")), 0);
    EXPECT_EQ(nv_runtime_current_plugin(), nullptr) << "the previous current plug-in is restored";
}

/* Only the plug-in whose entry and descriptor are both "signatures" is inside its global-init
 * scope as that plug-in. */
TEST_F(PluginLoad, SignaturesGlobalInitScopeFollowsTheEntryIds) {
    const bundle b = make_bundle(dir.path(), "signatures", NV_FIXTURE_SIGNATURES);
    nv_plugin_entry entry;
    ASSERT_EQ(load(&entry, b.so).result, 0);
    log_capture log;
    ASSERT_EQ(nv_plugin_activate(&entry, "{}"), 0);
    EXPECT_EQ(*static_cast<int *>(dlsym(entry.handle, "fixture_seen_signatures_scope")), 1);
    EXPECT_EQ(nv_runtime_in_signatures_global_init_internal(), 0) << "the scope ends with global_init";
}

TEST_F(PluginLoad, BundleRefusals) {
    const bundle b = make_bundle(dir.path(), "p", NV_FIXTURE_PLUGIN);
    fs::create_symlink(b.config, dir / "linked.jsonc");
    fs::create_symlink(b.dir, dir / "linked-bundle");
    nv_plugin_entry entry;
    struct refusal {
        const char *what;
        bundle files;
        std::string override_path;
        std::string message;
    };
    bundle no_dir = b, linked_dir = b, bad_config = b, bad_schema = b, missing_so = b;
    no_dir.dir = "";
    linked_dir.dir = dir / "linked-bundle";
    bad_config.config = dir / "linked.jsonc";
    bad_schema.schema = "";
    missing_so.so = b.dir + "/absent.so";
    const refusal cases[] = {
        {"no folder", no_dir, "", "Plugin bundle directory is missing"},
        {"linked folder", linked_dir, "", "Plugin bundle directory is not readable: " + linked_dir.dir},
        {"linked plugin.jsonc", bad_config, "",
         "Plugin bundle plugin.jsonc is not a regular file: " + bad_config.config},
        {"no schema", bad_schema, "", "Plugin bundle config.schema.json is not a regular file: "},
        {"linked override", b, dir / "linked.jsonc",
         "Plugin bundle operator override is not a regular file: " + dir / "linked.jsonc"},
        {"missing plugin.so", missing_so, "", "Cannot stat plugin: " + missing_so.so},
    };
    for (const refusal &c : cases) {
        const load_result r = load_bundle(&entry, c.files, c.override_path);
        EXPECT_EQ(r.result, -1) << c.what;
        EXPECT_TRUE(has_line(r.log, "ERR", c.message)) << c.what << ": " << r.log;
        EXPECT_TRUE(entry_is_clear(entry)) << c.what;
    }
}

TEST_F(PluginLoad, ManifestPerTrustMode) {
    const bundle b = make_bundle(dir.path(), "p", NV_FIXTURE_PLUGIN, false);
    nv_plugin_entry entry;
    load_result r = load_bundle(&entry, b);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(has_line(r.log, "ERR", "No hash manifest in plugin directory (strict mode): " + b.dir)) << r.log;
    {
        trust_mode permissive(false);
        r = load_bundle(&entry, b);
        ASSERT_EQ(r.result, 0) << r.log;
        EXPECT_TRUE(has_line(r.log, "WARNING",
                             "No hash manifest in plugin directory (permissive mode, skipping hash checks): " + b.dir));
        EXPECT_TRUE(
            has_line(r.log, "WARNING", "No hash manifest for pinned plugin (permissive mode, allowing): " + b.so));
        nv_plugin_unload_all();

        write_file(b.dir + "/.manifest.sha256", "sha256:zz plugin.so\n");
        r = load_bundle(&entry, b);
        EXPECT_EQ(r.result, -1) << "a corrupt manifest is refused in permissive mode too";
        EXPECT_TRUE(has_line(r.log, "ERR", "Corrupt/unreadable hash manifest in " + b.dir)) << r.log;
    }
    write_manifest(b.dir);
    install(NV_FIXTURE_OTHER, b.so); /* a different file under the listed name */
    r = load_bundle(&entry, b);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(has_line(r.log, "ERR", "Plugin hash mismatch: " + b.so)) << r.log;
}

/* The file renamed over plugin.so after the checks is not what gets mapped. */
TEST_F(PluginLoad, RenameAfterChecksStillMapsTheCheckedFile) {
    const bundle b = make_bundle(dir.path(), "flow-sharing", NV_FIXTURE_PLUGIN);
    static std::string replacement;
    replacement = dir / "replacement.so";
    install(NV_FIXTURE_OTHER, replacement);
    g_plugin_load_pause_for_test = [](const char *so_path) { ASSERT_EQ(std::rename(replacement.c_str(), so_path), 0); };
    nv_plugin_entry entry;
    const load_result r = load(&entry, b.so);
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_STREQ(entry.id, "flow-sharing");
    EXPECT_STREQ(entry.descriptor->id, "flow-sharing");
    EXPECT_EQ(dlopen(b.so.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the swapped-in library was never mapped";
    struct stat now;
    ASSERT_EQ(stat(b.so.c_str(), &now), 0);
    EXPECT_NE(entry.file.inode, static_cast<uint64_t>(now.st_ino)) << "the identity is the pinned file's";
}

TEST_F(PluginLoad, ImageRefusalsAfterPinning) {
    struct refusal {
        const char *fixture;
        std::string message;
    };
    const refusal cases[] = {
        {NV_FIXTURE_OLD_SDK, "Plugin %s SDK version mismatch: got 8 expected 9"},
        {NV_FIXTURE_DECLARED_SMALL, "Plugin %s nv_plugin descriptor is smaller than 280 bytes"},
        {NV_FIXTURE_DECLARED_LARGE, "Plugin %s nv_plugin descriptor is larger than 280 bytes"},
        {NV_FIXTURE_HIDDEN, "Plugin %s has no unique defined exported nv_plugin object"},
        {NV_FIXTURE_SYMVER, "Plugin %s has no unique defined exported nv_plugin object"},
        {NV_FIXTURE_NO_BUILD_ID, "Plugin %s lacks a dynamic symbol table or build id (stripped?)"},
        {NV_FIXTURE_SHORT_SECTION, "Plugin %s nv_plugin descriptor does not fit in its section"},
    };
    int n = 0;
    for (const refusal &c : cases) {
        const bundle b = make_bundle(dir.path(), "p" + std::to_string(n++), c.fixture);
        nv_plugin_entry entry;
        const load_result r = load(&entry, b.so);
        EXPECT_EQ(r.result, -1) << c.fixture;
        std::string message = c.message;
        message.replace(message.find("%s"), 2, b.so);
        EXPECT_TRUE(has_line(r.log, "ERR", message)) << c.fixture << ": " << r.log;
        EXPECT_TRUE(entry_is_clear(entry));
    }
}

TEST_F(PluginLoad, StrippedPluginLoads) {
    NV_NEED_ORACLE(nvtest::have_program("strip"), "strip");
    const bundle b = make_bundle(dir.path(), "p", NV_FIXTURE_PLUGIN, false);
    ASSERT_EQ(std::system(("strip " + quoted(b.so)).c_str()), 0);
    write_manifest(b.dir);
    nv_plugin_entry entry;
    const load_result r = load(&entry, b.so);
    EXPECT_EQ(r.result, 0) << r.log;
}

TEST_F(PluginLoad, OneLibraryUnderTwoPathsIsRefusedTheSecondTime) {
    const bundle first = make_bundle(dir.path(), "a", NV_FIXTURE_PLUGIN);
    fs::create_directories(dir / "b");
    fs::create_hard_link(first.so, dir / "b/plugin.so");
    write_manifest(dir / "b");
    nv_plugin_entry one, two;
    ASSERT_EQ(load(&one, first.so).result, 0);
    const load_result r = load(&two, dir / "b/plugin.so");
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(
        has_line(r.log, "ERR", "Plugin " + dir / "b/plugin.so" + " resolved to the already-loaded object " + first.so))
        << r.log;
    EXPECT_TRUE(entry_is_clear(two));
    nv_plugin_unload_handle(one.handle);
    EXPECT_EQ(load(&two, dir / "b/plugin.so").result, 0) << "unloading frees the slot and the mapping";
}

TEST_F(PluginLoad, HandleTableHolds127Libraries) {
    std::vector<nv_plugin_entry> entries(128);
    for (int i = 0; i < 128; i++) {
        const bundle b = make_bundle(dir.path(), "p" + std::to_string(i), NV_FIXTURE_PLUGIN);
        const load_result r = load(&entries[i], b.so);
        if (i < 127) {
            ASSERT_EQ(r.result, 0) << i << r.log;
            continue;
        }
        EXPECT_EQ(r.result, -1);
        EXPECT_TRUE(has_line(r.log, "ERR", "Too many loaded plugins (max 127); cannot track " + b.so)) << r.log;
    }
    nv_plugin_unload_handle(entries[3].handle); /* the last slot moves into the hole */
    nv_plugin_unload_handle(entries[3].handle); /* unknown now: nothing happens */
    EXPECT_EQ(load(&entries[127], dir / "p127/plugin.so").result, 0);
}

TEST_F(PluginLoad, FlowStateSlotsAndFailingGlobalInit) {
    const bundle stateful = make_bundle(dir.path(), "stateful", NV_FIXTURE_FLOW_STATE);
    const bundle failing = make_bundle(dir.path(), "failing", NV_FIXTURE_INIT_FAILS);
    nv_plugin_entry good, bad;
    ASSERT_EQ(load(&good, stateful.so).result, 0);
    ASSERT_EQ(load(&bad, failing.so).result, 0);

    uint32_t slot = 99;
    ASSERT_EQ(nv_plugin_reserve_flow_state_slot(&slot), 0);
    EXPECT_EQ(slot, 0u);
    {
        log_capture log;
        EXPECT_EQ(nv_plugin_activate(&bad, "{}"), -1);
        EXPECT_TRUE(has_line(log.text(), "ERR", "Plugin failing global_init failed"));
    }
    EXPECT_FALSE(bad.enabled || bad.initialized || bad.has_flow_state_slot);
    ASSERT_EQ(nv_plugin_activate(&good, "{}"), 0);
    EXPECT_TRUE(good.has_flow_state_slot);
    EXPECT_EQ(good.flow_state_slot, 1u) << "the failed activation gave its slot back";

    for (int i = 2; i < 16; i++) ASSERT_EQ(nv_plugin_reserve_flow_state_slot(&slot), 0);
    EXPECT_EQ(slot, 15u);
    nv_plugin_entry late;
    ASSERT_EQ(load(&late, stateful.so).result, -1) << "already loaded";
    good.initialized = 0;
    good.has_flow_state_slot = 0;
    log_capture log;
    EXPECT_EQ(nv_plugin_activate(&good, "{}"), -1);
    nv_plugin_release_flow_state_slot(3);
    const std::string text = log.text();
    EXPECT_TRUE(has_line(text, "ERR",
                         "classify plugin stateful requires per-flow state but exceeds unified slot "
                         "capacity=16") ||
                has_line(text, "ERR",
                         "telemetry plugin stateful requires per-flow state but exceeds unified slot "
                         "capacity=16"))
        << text;
    EXPECT_TRUE(
        has_line(text, "WARNING",
                 "nv_plugin_release_flow_state_slot: slot 3 released out-of-order (next=16); slot not reclaimed"))
        << text;
}

TEST_F(PluginLoad, RootScan) {
    const std::string root = dir / "root";
    make_bundle(root, "a", NV_FIXTURE_PLUGIN);
    make_bundle(root, "b", NV_FIXTURE_OTHER);
    fs::create_directories(root + "/x.so.p");
    fs::create_directories(root + "/.hidden");
    write_file(root + "/README", "not a folder");
    /* The root's manifest is looked up by the base name: this one lists a's digest as plugin.so. */
    write_file(root + "/.manifest.sha256",
               "sha256:" + run("sha256sum " + quoted(root + "/a/plugin.so")).substr(0, 64) + " plugin.so\n");
    std::vector<nv_plugin_entry> entries(4);
    {
        log_capture log;
        EXPECT_EQ(nv_plugin_discover(root.c_str(), entries.data(), 4), -1) << "b's digest differs from a's";
        EXPECT_TRUE(has_line(log.text(), "ERR", "Plugin hash mismatch: " + root + "/b/plugin.so"));
    }
    nv_plugin_unload_all();
    trust_mode permissive(false);
    fs::remove(root + "/.manifest.sha256");
    log_capture log;
    EXPECT_EQ(nv_plugin_discover(root.c_str(), entries.data(), 4), 2) << log.text();
    EXPECT_STREQ(entries[0].id, "flow-sharing");
    EXPECT_STREQ(entries[1].id, "other");
    nv_plugin_unload_all();
    EXPECT_EQ(nv_plugin_discover(root.c_str(), entries.data(), 1), -1);
    nv_plugin_unload_all();
    fs::create_directories(root + "/empty");
    EXPECT_EQ(nv_plugin_discover(root.c_str(), entries.data(), 4), -1);
    nv_plugin_unload_all();
    fs::remove(root + "/empty");
    fs::create_directories(root + "/c");
    write_file(root + "/c/plugin.jsonc", "");
    EXPECT_EQ(nv_plugin_discover(root.c_str(), entries.data(), 4), -1);
    const std::string text = log.text();
    EXPECT_TRUE(has_line(text, "ERR", "Too many plugins discovered under " + root)) << text;
    EXPECT_TRUE(has_line(text, "ERR", "Plugin root " + root + " contains non-bundle directory " + root + "/empty"));
    EXPECT_TRUE(has_line(text, "ERR", "Malformed plugin bundle " + root + "/c (requires plugin.jsonc and plugin.so)"));
}

TEST_F(PluginLoad, RegistryLookupsAndBundleFolderCopy) {
    const bundle b = make_bundle(dir.path(), "flow-sharing", NV_FIXTURE_PLUGIN);
    nv_plugin_entry &entry = g_runtime_registry[0];
    ASSERT_EQ(load(&entry, b.so).result, 0);
    std::snprintf(entry.bundle_dir, sizeof entry.bundle_dir, "%s", b.dir.c_str());
    g_runtime_registry_count = 1;
    EXPECT_EQ(nv_plugin_find("flow-sharing"), &entry);
    EXPECT_EQ(nv_plugin_find("other"), nullptr);
    EXPECT_EQ(nv_plugin_find(""), nullptr);
    EXPECT_TRUE(nv_plugin_is_user_visible(&entry));
    EXPECT_EQ(nv_plugin_foreach(
                  nullptr, nullptr, [](nv_plugin_entry *, void *) { return 7; }, nullptr),
              7);
    EXPECT_EQ(nv_plugin_foreach([](const nv_plugin_entry *, void *) { return false; }, nullptr,
                                [](nv_plugin_entry *, void *) { return 7; }, nullptr),
              0);
    EXPECT_EQ(nv_plugin_set_config_enabled("flow-sharing", 5), 0);
    EXPECT_EQ(entry.config_enabled, 1);
    EXPECT_EQ(nv_plugin_set_config_enabled("other", 1), -1);

    std::vector<char> buffer(b.dir.size() + 1);
    EXPECT_EQ(nv_rt_plugin_bundle_dir_copy("flow-sharing", buffer.data(), buffer.size()), 0);
    EXPECT_EQ(std::string(buffer.data()), b.dir);
    EXPECT_EQ(nv_rt_plugin_bundle_dir_copy("flow-sharing", buffer.data(), b.dir.size()), -28);
    EXPECT_EQ(buffer[0], '\0') << "the buffer is cleared";
    EXPECT_EQ(nv_rt_plugin_bundle_dir_copy("other", buffer.data(), buffer.size()), -2);
    EXPECT_EQ(nv_rt_plugin_bundle_dir_copy("", buffer.data(), buffer.size()), -22);
    EXPECT_EQ(nv_rt_plugin_bundle_dir_copy("flow-sharing", nullptr, 4), -22);
    std::memset(&entry, 0, sizeof entry);
    g_runtime_registry_count = 0;
}

} /* namespace */
