#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/config/config_store.h"
#include "support/oracle.h"
#include "support/temp_dir.h"

namespace {

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256sum(const std::string &path) {
    std::string command = "sha256sum '" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    char out[65] = {};
    if (p == nullptr || fread(out, 1, 64, p) != 64) out[0] = '\0';
    if (p != nullptr) pclose(p);
    return out;
}

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    FILE *p = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[512];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        s.pop_back();
        names.insert(s);
    }
    if (p != nullptr) pclose(p);
    return names;
}

std::string version_of(const std::string &text) {
    nvtest::temp_dir dir;
    write_file(dir / "v", text);
    return sha256sum(dir / "v");
}

TEST(ConfigFile, ReadsTextVersionModeAndTheSizeLimitExactly) {
    NV_NEED_ORACLE(nvtest::have_program("sha256sum"), "sha256sum");
    nvtest::temp_dir dir;
    const std::string path = dir / "config.jsonc";
    write_file(path, std::string(NV_CONFIG_STORE_MAX_BYTES, 'x'), 0640);
    nv_config_file file;
    ASSERT_EQ(nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), 0);
    EXPECT_EQ(file.length, NV_CONFIG_STORE_MAX_BYTES);
    EXPECT_EQ(file.text[file.length], '\0');
    EXPECT_EQ(std::string(file.version), sha256sum(path));
    EXPECT_EQ(file.mode, 0640u);
    EXPECT_EQ(file.gid, getegid());
    nv_config_file_free(&file);
    EXPECT_EQ(file.text, nullptr);

    write_file(path, std::string(NV_CONFIG_STORE_MAX_BYTES + 1, 'x'));
    EXPECT_EQ(nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), EFBIG);
    EXPECT_EQ(file.text, nullptr);
}

TEST(ConfigFile, RefusesLinksOtherFilesAndBadPaths) {
    nvtest::temp_dir dir;
    write_file(dir / "real.jsonc", "{}");
    ASSERT_EQ(symlink((dir / "real.jsonc").c_str(), (dir / "link.jsonc").c_str()), 0);
    mkdir((dir / "folder").c_str(), 0700);
    const std::string long_dir = "/" + std::string(1100, 'd') + "/config.jsonc";
    const struct {
        std::string path;
        int rc;
    } cases[] = {
        {dir / "link.jsonc", ELOOP}, {dir / "folder", EINVAL},  {"", EINVAL},
        {dir.path() + "/", EINVAL},  {long_dir, ENAMETOOLONG}, {dir / "missing.jsonc", ENOENT},
    };
    for (const auto &c : cases) {
        nv_config_file file;
        EXPECT_EQ(nv_config_file_read(c.path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), c.rc) << c.path;
    }
    EXPECT_EQ(nv_config_file_replace((dir / "link.jsonc").c_str(), "{}", 2, 0600, getegid()), ELOOP);
    EXPECT_EQ(nv_config_file_replace((dir / "missing.jsonc").c_str(), "{}", 2, 0600, getegid()), ENOENT);
    EXPECT_EQ(nv_config_file_replace((dir / "folder").c_str(), "{}", 2, 0600, getegid()), EINVAL);
    EXPECT_EQ(nv_config_file_replace((dir / "real.jsonc").c_str(), nullptr, 2, 0600, getegid()), EINVAL);
    EXPECT_EQ(read_file(dir / "real.jsonc"), "{}");
}

TEST(ConfigFile, ReplaceKeepsModeAndGroupAndLeavesNoTemporaryFile) {
    nvtest::temp_dir dir;
    const std::string path = dir / "config.jsonc";
    write_file(path, "{\"old\":1}", 0640);
    ASSERT_EQ(nv_config_file_replace(path.c_str(), "{\"new\":2}", 9, 0640, getegid()), 0);
    EXPECT_EQ(read_file(path), "{\"new\":2}");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.jsonc"});
    ASSERT_EQ(nv_config_file_replace(path.c_str(), "", 0, 0600, getegid()), 0);
    EXPECT_EQ(read_file(path), "");
}

TEST(ConfigFile, LockIsExclusiveAcrossProcessesAndReusedAfterTheHolderEnds) {
    NV_NEED_ORACLE(nvtest::have_program("flock"), "flock (util-linux)");
    nvtest::temp_dir dir;
    const std::string path = dir / "config.jsonc";
    write_file(path, "{}");
    int fd = -1;
    ASSERT_EQ(nv_config_file_lock(path.c_str(), &fd), 0);
    struct stat st;
    ASSERT_EQ(lstat((path + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int second = -1;
    EXPECT_EQ(nv_config_file_lock(path.c_str(), &second), EAGAIN);
    EXPECT_EQ(second, -1);
    /* Another program sees the lock the engine holds. */
    const std::string probe = "flock -n '" + path + ".lock' true";
    EXPECT_NE(WEXITSTATUS(system(probe.c_str())), 0);
    nv_config_file_unlock(fd);
    nv_config_file_unlock(-1);

    /* A holder in another process: refused at once; free again once it has ended. */
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        setpgid(0, 0);
        const std::string lock = path + ".lock";
        dup2(ready[1], 3);
        execlp("flock", "flock", "-o", lock.c_str(), "sh", "-c", "echo >&3; exec sleep 30", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(nv_config_file_lock(path.c_str(), &fd), EAGAIN);
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(nv_config_file_lock(path.c_str(), &fd), 0);
    nv_config_file_unlock(fd);
}

TEST(ConfigFile, LockRefusesALinkAndTooLongAPath) {
    nvtest::temp_dir dir;
    const std::string path = dir / "config.jsonc";
    write_file(path, "{}");
    write_file(dir / "elsewhere", "");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (path + ".lock").c_str()), 0);
    int fd = -1;
    EXPECT_EQ(nv_config_file_lock(path.c_str(), &fd), EINVAL);
    const std::string long_path = dir.path() + "/" + std::string(1020 - dir.path().size(), 'c');
    EXPECT_EQ(nv_config_file_lock(long_path.c_str(), &fd), ENAMETOOLONG);
}

TEST(ConfigHistory, KeepsTwentyNewestWithStrictlyGrowingStampsAndPrivateFiles) {
    nvtest::temp_dir dir;
    const std::string history = dir / "config-history";
    std::string first_name;
    for (int i = 0; i < 21; ++i) {
        const std::string text = "{\"n\":" + std::to_string(i) + "}";
        ASSERT_EQ(nv_config_history_record(history.c_str(), text.data(), text.size(), version_of(text).c_str(),
                                           i % 2 ? NV_CONFIG_SOURCE_API : NV_CONFIG_SOURCE_EXTERNAL),
                  0);
        if (i == 0) first_name = *names_in(history).begin();
    }
    struct stat st;
    ASSERT_EQ(stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::set<std::string> names = names_in(history);
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(names.count(first_name), 0u);
    for (const std::string &name : names) {
        ASSERT_EQ(stat((history + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }

    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    ASSERT_EQ(list.count, 20u);
    EXPECT_EQ(std::string(list.entries[0].version), version_of("{\"n\":20}"));
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_EXTERNAL);
    EXPECT_EQ(list.entries[1].source, NV_CONFIG_SOURCE_API);
    EXPECT_EQ(list.entries[0].bytes, 8u);
    for (size_t i = 1; i < list.count; ++i) EXPECT_GT(list.entries[i - 1].saved_at_ms, list.entries[i].saved_at_ms);

    /* An entry stamped in the future pushes the next stamp past it; one beyond 64 bits is no
     * entry at all. */
    write_file(history + "/09999999999999999990-api-" + version_of("{}") + ".jsonc", "{}", 0600);
    write_file(history + "/99999999999999999999-api-" + version_of("{}") + ".jsonc", "{}", 0600);
    ASSERT_EQ(nv_config_history_record(history.c_str(), "[]", 2, version_of("[]").c_str(), NV_CONFIG_SOURCE_API), 0);
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    EXPECT_EQ(list.entries[0].saved_at_ms, 9999999999999999991ull);
    EXPECT_EQ(list.entries[1].saved_at_ms, 9999999999999999990ull);
}

TEST(ConfigHistory, IgnoresForeignNamesAndLinksAndRefusesLinkedFolders) {
    nvtest::temp_dir dir;
    const std::string history = dir / "h";
    const std::string v = version_of("{}");
    ASSERT_EQ(nv_config_history_record(history.c_str(), "{}", 2, v.c_str(), NV_CONFIG_SOURCE_STARTUP), 0);
    write_file(history + "/0000000000000000001-api-" + v + ".jsonc", "{}");
    write_file(history + "/00000000000000000001-other-" + v + ".jsonc", "{}");
    write_file(history + "/00000000000000000001-api-" + v + ".jsonc~", "{}");
    write_file(history + "/00000000000000000001-api-" + std::string(64, 'A') + ".jsonc", "{}");
    ASSERT_EQ(symlink((history + "/x").c_str(), (history + "/00000000000000000002-api-" + v + ".jsonc").c_str()), 0);
    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_STARTUP);

    const std::string linked = dir / "linked";
    ASSERT_EQ(symlink(history.c_str(), linked.c_str()), 0);
    char *text = nullptr;
    size_t length = 0;
    EXPECT_EQ(nv_config_history_list(linked.c_str(), &list), ELOOP);
    EXPECT_EQ(nv_config_history_read(linked.c_str(), v.c_str(), &text, &length), ELOOP);
    EXPECT_EQ(nv_config_history_record(linked.c_str(), "{}", 2, v.c_str(), NV_CONFIG_SOURCE_API), ELOOP);
    EXPECT_EQ(nv_config_history_list((dir / "absent").c_str(), &list), 0);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(nv_config_history_record(history.c_str(), "{}", 2, "ABC", NV_CONFIG_SOURCE_API), EINVAL);
    EXPECT_EQ(nv_config_history_record("", "{}", 2, v.c_str(), NV_CONFIG_SOURCE_API), EINVAL);
    EXPECT_EQ(nv_config_history_record(history.c_str(), nullptr, 2, v.c_str(), NV_CONFIG_SOURCE_API), EINVAL);
}

TEST(ConfigHistory, ReadReturnsOnlyEntriesWhoseContentStillHasTheirVersion) {
    nvtest::temp_dir dir;
    const std::string history = dir / "h";
    const std::string text = "{\"a\":1}";
    const std::string v = version_of(text);
    ASSERT_EQ(nv_config_history_record(history.c_str(), text.data(), text.size(), v.c_str(), NV_CONFIG_SOURCE_API), 0);
    char *out = nullptr;
    size_t length = 0;
    ASSERT_EQ(nv_config_history_read(history.c_str(), v.c_str(), &out, &length), 0);
    EXPECT_EQ(std::string(out, length), text);
    free(out);
    EXPECT_EQ(nv_config_history_read(history.c_str(), version_of("{}").c_str(), &out, &length), ENOENT);
    EXPECT_EQ(nv_config_history_read(history.c_str(), "not-a-version", &out, &length), ENOENT);
    EXPECT_EQ(nv_config_history_read("", v.c_str(), &out, &length), EINVAL);

    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    write_file(history + "/" + list.entries[0].name, "{\"a\":2}", 0600);
    EXPECT_EQ(nv_config_history_read(history.c_str(), v.c_str(), &out, &length), ENOENT);
    EXPECT_EQ(out, nullptr);
}

TEST(ConfigHistory, NoteRecordsStartupOnceThenExternalChanges) {
    nvtest::temp_dir dir;
    const std::string path = dir / "config.jsonc";
    const std::string history = dir / "h";
    write_file(path, "{\"x\":1}");
    nv_config_file file;
    ASSERT_EQ(nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), 0);
    ASSERT_EQ(nv_config_history_note(history.c_str(), &file, file.version), 0);
    ASSERT_EQ(nv_config_history_note(history.c_str(), &file, file.version), 0);
    nv_config_history_entries list;
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_STARTUP);
    nv_config_file_free(&file);

    write_file(path, "{\"x\":2}");
    ASSERT_EQ(nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), 0);
    ASSERT_EQ(nv_config_history_note(history.c_str(), &file, list.entries[0].version), 0);
    ASSERT_EQ(nv_config_history_list(history.c_str(), &list), 0);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_EXTERNAL);
    EXPECT_EQ(std::string(list.entries[0].version), std::string(file.version));
    nv_config_file_free(&file);

    /* A file that is not the running one never counts as the start-up file. */
    const std::string fresh = dir / "fresh";
    write_file(path, "{\"x\":3}");
    ASSERT_EQ(nv_config_file_read(path.c_str(), NV_CONFIG_STORE_MAX_BYTES, &file), 0);
    ASSERT_EQ(nv_config_history_note(fresh.c_str(), &file, std::string(64, '0').c_str()), 0);
    ASSERT_EQ(nv_config_history_list(fresh.c_str(), &list), 0);
    EXPECT_EQ(list.entries[0].source, NV_CONFIG_SOURCE_EXTERNAL);
    nv_config_file_free(&file);
}

TEST(ConfigStore, VersionTextsAndSourceNames) {
    EXPECT_TRUE(nv_config_version_valid(std::string(64, 'a').c_str()));
    EXPECT_TRUE(nv_config_version_valid("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(nv_config_version_valid(std::string(63, 'a').c_str()));
    EXPECT_FALSE(nv_config_version_valid(std::string(65, 'a').c_str()));
    EXPECT_FALSE(nv_config_version_valid(std::string(64, 'A').c_str()));
    EXPECT_FALSE(nv_config_version_valid(std::string(64, 'g').c_str()));
    EXPECT_FALSE(nv_config_version_valid(nullptr));
    EXPECT_STREQ(nv_config_history_source_name(0), "api");
    EXPECT_STREQ(nv_config_history_source_name(1), "external");
    EXPECT_STREQ(nv_config_history_source_name(2), "startup");
    EXPECT_STREQ(nv_config_history_source_name(7), "external");
}

std::string changes(const char *old_text, const char *new_text) {
    cJSON *a = cJSON_Parse(old_text), *b = cJSON_Parse(new_text), *out = cJSON_CreateArray();
    EXPECT_EQ(nv_config_locked_changes(a, b, out), 0);
    char *printed = cJSON_PrintUnformatted(out);
    std::string s = printed;
    free(printed);
    cJSON_Delete(a);
    cJSON_Delete(b);
    cJSON_Delete(out);
    return s;
}

TEST(ConfigStore, LockedKeysCompareDeeplyInTheirOrderIncludingTheCrashHandler) {
    ASSERT_EQ(nv_config_locked_key_count, 7u);
    EXPECT_STREQ(nv_config_locked_keys[6], "crash_reporting.handler_path");
    EXPECT_EQ(changes("{}", "{\"api\":{}}"), "[\"api\"]");
    EXPECT_EQ(changes("{\"api\":{\"a\":1,\"b\":[1,2]}}", "{\"api\":{\"b\":[1,2],\"a\":1}}"), "[]");
    EXPECT_EQ(changes("{\"api\":{\"local\":{\"socket_path\":\"/a\"}}}", "{\"api\":{\"local\":{\"socket_path\":\"/b\"}}}"),
              "[\"api\"]");
    EXPECT_EQ(changes("{\"crash_reporting\":{\"handler_path\":\"/opt/h\"}}",
                      "{\"crash_reporting\":{\"handler_path\":\"/tmp/x\"}}"),
              "[\"crash_reporting.handler_path\"]");
    EXPECT_EQ(changes("{\"crash_reporting\":{\"enabled\":false}}",
                      "{\"crash_reporting\":{\"enabled\":true,\"handler_path\":\"/tmp/x\"}}"),
              "[\"crash_reporting.handler_path\"]");
    EXPECT_EQ(changes("{\"engine\":{\"plugin_trust\":{\"mode\":\"strict\"},\"backend_id\":\"a\",\"workers\":1}}",
                      "{\"engine\":{\"plugin_trust\":{\"mode\":\"Strict\"},\"backend_id\":\"b\",\"workers\":2},"
                      "\"api\":1}"),
              "[\"api\",\"engine.backend_id\",\"engine.plugin_trust\"]");
    /* A parent that is not an object holds no locked key. */
    EXPECT_EQ(changes("{\"engine\":5}", "{\"engine\":\"x\"}"), "[]");
    EXPECT_EQ(changes("{\"engine\":{\"config_history_dir\":\"h\"}}", "{\"engine\":[]}"),
              "[\"engine.config_history_dir\"]");
}

} /* namespace */
