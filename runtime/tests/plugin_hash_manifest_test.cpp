#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "plugin_test_support.h"

using namespace plugin_test;

namespace {

const std::string k_digest(64, 'a');

struct manifest_result {
    int state;
    nv_plugin_hash_manifest record;
    std::string log;
};

manifest_result load(const std::string &folder) {
    manifest_result r{};
    log_capture log;
    r.state = nv_plugin_hash_load_manifest(folder.c_str(), &r.record);
    r.log = log.text();
    return r;
}

TEST(PluginHashManifest, ReadsCommentsBlankLinesAndEitherCaseDigests) {
    nvtest::temp_dir dir;
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    write_file(dir / ".manifest.sha256", "# comment\n\n   \t\nsha256:" + upper + "  plugin.so\n  sha256:" + k_digest +
                                             "\tname with spaces.txt  \n");
    manifest_result r = load(dir.path());
    ASSERT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_LOADED) << r.log;
    ASSERT_EQ(r.record.count, 2u);
    EXPECT_STREQ(r.record.entries[0].name, "plugin.so");
    EXPECT_STREQ(r.record.entries[0].digest, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_STREQ(r.record.entries[1].name, "name with spaces.txt");
}

TEST(PluginHashManifest, MissingManifestIsNone) {
    nvtest::temp_dir dir;
    manifest_result r = load(dir.path());
    EXPECT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_NONE);
    EXPECT_EQ(r.log, "");
}

TEST(PluginHashManifest, BoundariesMakeTheManifestCorrupt) {
    std::string entries64;
    for (int i = 0; i < 64; i++) entries64 += "sha256:" + k_digest + " f" + std::to_string(i) + "\n";
    struct boundary {
        const char *what;
        std::string text;
        const char *message; /* null: loads */
    };
    const boundary cases[] = {
        {"63 digits", "sha256:" + k_digest.substr(1) + " plugin.so\n", "Malformed hash manifest entry in "},
        {"65 digits", "sha256:" + k_digest + "a plugin.so\n", "Malformed hash manifest entry in "},
        {"no space before the name", "sha256:" + k_digest + "plugin.so\n", "Malformed hash manifest entry in "},
        {"no name", "sha256:" + k_digest + "   \n", "Malformed hash manifest entry in "},
        {"other prefix", "sha512:" + k_digest + " plugin.so\n", "Malformed hash manifest line in "},
        {"sha256sum's own form", k_digest + "  plugin.so\n", "Malformed hash manifest line in "},
        {"40-byte name", "sha256:" + k_digest + " " + std::string(40, 'n') + "\n", nullptr},
        {"41-byte name", "sha256:" + k_digest + " " + std::string(41, 'n') + "\n",
         "Hash manifest filename too long in "},
        {"64 entries", entries64, nullptr},
        {"65th entry", entries64 + "sha256:" + k_digest + " f64\n", "Hash manifest exceeds 64 entries: "},
        {"duplicate", "sha256:" + k_digest + " a\nsha256:" + k_digest + " a\n", "Duplicate hash manifest entry in "},
        /* A line is read in pieces of 511 bytes: the rest of a long comment is a line of its own. */
        {"600-byte comment", "#" + std::string(599, 'c') + "\n", "Malformed hash manifest line in "},
    };
    for (const boundary &c : cases) {
        nvtest::temp_dir dir;
        write_file(dir / ".manifest.sha256", c.text);
        manifest_result r = load(dir.path());
        if (c.message == nullptr) {
            EXPECT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_LOADED) << c.what << ": " << r.log;
            continue;
        }
        EXPECT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_CORRUPT) << c.what;
        EXPECT_EQ(r.record.state, NV_PLUGIN_HASH_MANIFEST_CORRUPT) << c.what;
        EXPECT_EQ(r.record.count, 0u) << c.what << ": a corrupt manifest keeps no entries";
        EXPECT_NE(r.log.find(std::string("ERR engine: ") + c.message), std::string::npos) << c.what << ": " << r.log;
    }
}

TEST(PluginHashManifest, UnreadableOrOverlongPathIsCorrupt) {
    nvtest::temp_dir dir;
    fs::create_directory(dir / ".manifest.sha256");
    manifest_result r = load(dir.path());
    EXPECT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_CORRUPT);
    EXPECT_NE(r.log.find("ERR engine: Failed to read hash manifest " + dir.path() + "/.manifest.sha256: "),
              std::string::npos)
        << r.log;

    const std::string deep = "/" + std::string(1010, 'd');
    r = load(deep);
    EXPECT_EQ(r.state, NV_PLUGIN_HASH_MANIFEST_CORRUPT);
    EXPECT_TRUE(has_line(r.log, "ERR", "Hash manifest path too long: " + deep)) << r.log;
    EXPECT_EQ(nv_plugin_hash_load_manifest(nullptr, &r.record), NV_PLUGIN_HASH_MANIFEST_CORRUPT);
}

/* Manifests written by sha256sum decide the verification by path and by descriptor. */
TEST(PluginHashManifest, VerifiesByPathAndPinnedDescriptorAgainstSha256sum) {
    NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
    nvtest::temp_dir dir;
    const std::string so = dir / "plugin.so";
    write_file(so, std::string(10000, 'x'));
    write_manifest(dir.path());
    nv_plugin_hash_manifest manifest;
    ASSERT_EQ(nv_plugin_hash_load_manifest(dir.path().c_str(), &manifest), NV_PLUGIN_HASH_MANIFEST_LOADED);
    EXPECT_EQ(nv_plugin_hash_verify(so.c_str(), &manifest, 1), 0);
    const int fd = open(so.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char skip[100];
    ASSERT_EQ(read(fd, skip, sizeof skip), 100); /* the pinned check reads from offset 0 regardless */
    EXPECT_EQ(nv_plugin_hash_verify_fd(fd, so.c_str(), &manifest, 1), 0);

    write_file(so, std::string(10000, 'y'));
    log_capture log;
    EXPECT_EQ(nv_plugin_hash_verify(so.c_str(), &manifest, 0), -1);
    EXPECT_EQ(nv_plugin_hash_verify_fd(fd, so.c_str(), &manifest, 0), -1);
    const std::string text = log.text();
    EXPECT_TRUE(has_line(text, "ERR", "Plugin hash mismatch: " + so)) << text;
    EXPECT_TRUE(has_line(text, "ERR", "Pinned plugin hash mismatch: " + so)) << text;
    close(fd);
}

TEST(PluginHashManifest, UnlistedPluginIsRefusedOnlyInStrictMode) {
    nvtest::temp_dir dir;
    write_file(dir / ".manifest.sha256", "sha256:" + k_digest + " other.so\n");
    write_file(dir / "plugin.so", "x");
    nv_plugin_hash_manifest manifest;
    ASSERT_EQ(nv_plugin_hash_load_manifest(dir.path().c_str(), &manifest), NV_PLUGIN_HASH_MANIFEST_LOADED);
    const std::string so = dir / "plugin.so";
    const int fd = open(so.c_str(), O_RDONLY);
    log_capture log;
    EXPECT_EQ(nv_plugin_hash_verify(so.c_str(), &manifest, 1), -1);
    EXPECT_EQ(nv_plugin_hash_verify(so.c_str(), &manifest, 0), 0);
    EXPECT_EQ(nv_plugin_hash_verify_fd(fd, so.c_str(), &manifest, 1), -1);
    EXPECT_EQ(nv_plugin_hash_verify_fd(fd, so.c_str(), &manifest, 0), 0);
    manifest.state = NV_PLUGIN_HASH_MANIFEST_CORRUPT;
    EXPECT_EQ(nv_plugin_hash_verify(so.c_str(), &manifest, 0), -1);
    const std::string text = log.text();
    close(fd);
    EXPECT_TRUE(has_line(text, "ERR", "Plugin missing from hash manifest: " + so)) << text;
    EXPECT_TRUE(has_line(text, "WARNING", "Plugin missing from hash manifest (permissive mode, allowing): " + so));
    EXPECT_TRUE(has_line(text, "ERR", "Pinned plugin missing from hash manifest: " + so));
    EXPECT_TRUE(
        has_line(text, "WARNING", "Pinned plugin missing from hash manifest (permissive mode, allowing): " + so));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << "a manifest that is not loaded refuses silently";
}

} /* namespace */
