/* The back-end registry and the generic instance calls, with small types of the test's own. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "nv/nv_flowlog_backend.h"
#include "nv/nv_flowlog_record.h"

namespace {

struct FakeState {
    int writes = 0;
    int fail_every = 0; /* write fails on every n-th call; 0 never */
    bool destroyed = false;
};

int fake_init(const cJSON *config, void **state) {
    if (cJSON_GetObjectItemCaseSensitive(config, "refuse") != nullptr) return NV_BACKEND_ECONFIG;
    *state = new FakeState();
    const cJSON *every = cJSON_GetObjectItemCaseSensitive(config, "fail_every");
    if (cJSON_IsNumber(every)) static_cast<FakeState *>(*state)->fail_every = every->valueint;
    return 0;
}
int fake_write(const nv_flowlog_record *, const nv_flowlog_names *, void *state) {
    auto *s = static_cast<FakeState *>(state);
    s->writes++;
    return s->fail_every != 0 && s->writes % s->fail_every == 0 ? -2 : 0;
}
void fake_destroy(void *state) { delete static_cast<FakeState *>(state); }

/* Only the required operations, so every generic call takes its fallback. */
const nv_backend_type kBareType = {"test-bare", "bare test type", nullptr, fake_init, fake_write, fake_destroy,
                                   nullptr,     nullptr,          nullptr, nullptr,   nullptr};

cJSON *parse(const char *text) { return cJSON_Parse(text); }

std::vector<std::string> registered_names() {
    const nv_backend_type *types[NV_BACKEND_MAX_TYPES];
    size_t n = nv_backend_list(types, NV_BACKEND_MAX_TYPES);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++) names.emplace_back(types[i]->name);
    return names;
}

} /* namespace */

TEST(BackendRegistry, RegistersOnceByNameAndRefusesNamelessTypes) {
    static const nv_backend_type first = {"test-dup", "first", nullptr, fake_init, fake_write, nullptr,
                                          nullptr,    nullptr, nullptr, nullptr,   nullptr};
    static const nv_backend_type second = {"test-dup", "second", nullptr, fake_init, fake_write, nullptr,
                                           nullptr,    nullptr,  nullptr, nullptr,   nullptr};
    static const nv_backend_type nameless = {nullptr, "x",     nullptr, fake_init, fake_write, nullptr,
                                             nullptr, nullptr, nullptr, nullptr,   nullptr};
    EXPECT_EQ(nv_backend_register(&first), 0);
    EXPECT_EQ(nv_backend_register(&second), 0);
    EXPECT_EQ(nv_backend_find("test-dup"), &first);
    EXPECT_EQ(nv_backend_find("TEST-DUP"), nullptr);
    EXPECT_EQ(nv_backend_register(nullptr), -1);
    EXPECT_EQ(nv_backend_register(&nameless), -1);
    auto names = registered_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "test-dup"), 1);
}

TEST(BackendRegistry, BuiltinsRegisterInOrderAndOnlyOnce) {
    nv_backend_register_builtins();
    auto once = registered_names();
    nv_backend_register_builtins();
    EXPECT_EQ(registered_names(), once);
    auto json = std::find(once.begin(), once.end(), "json");
    auto stdout_type = std::find(once.begin(), once.end(), "stdout");
    ASSERT_NE(json, once.end());
    ASSERT_NE(stdout_type, once.end());
    EXPECT_LT(json, stdout_type);
    EXPECT_STREQ(nv_backend_find("json")->description, "JSON Lines file output");
    EXPECT_STREQ(nv_backend_find("stdout")->description, "Print to stdout (debugging)");
}

/* Fills the registry to 16 types; 0 when the 17th alone is refused. */
static int fill_registry() {
    nv_backend_register_builtins();
    static nv_backend_type types[NV_BACKEND_MAX_TYPES + 1];
    static char names[NV_BACKEND_MAX_TYPES + 1][16];
    const nv_backend_type *listed[NV_BACKEND_MAX_TYPES];
    size_t have = nv_backend_list(listed, NV_BACKEND_MAX_TYPES);
    int refused_at = -1;
    for (size_t i = 0; i + have <= NV_BACKEND_MAX_TYPES; i++) {
        std::snprintf(names[i], sizeof names[i], "fill-%zu", i);
        types[i] = kBareType;
        types[i].name = names[i];
        if (nv_backend_register(&types[i]) != 0) {
            refused_at = static_cast<int>(i + have);
            break;
        }
    }
    /* A known name is still "registered" when the table is full. */
    int dup = nv_backend_register(&types[0]);
    return refused_at == NV_BACKEND_MAX_TYPES && dup == 0 &&
                   nv_backend_list(listed, NV_BACKEND_MAX_TYPES) == NV_BACKEND_MAX_TYPES
               ? 0
               : 1;
}

TEST(BackendRegistryDeathTest, SeventeenthTypeIsRefused) {
    /* The registry is process-wide and append-only: fill it in a child process. */
    EXPECT_EXIT(std::_Exit(fill_registry()), ::testing::ExitedWithCode(0),
                "nv_backend_register: too many backend types");
}

TEST(BackendInstance, CreateNamesTheInstanceAfterItsTypeAndReportsFailures) {
    nv_backend_register_builtins();
    cJSON *good = parse(R"({"enabled": true, "type": "stdout", "format": "summary"})");
    nv_flowlog_backend *backend = nv_backend_create(good);
    ASSERT_NE(backend, nullptr);
    EXPECT_STREQ(backend->name, "stdout");
    EXPECT_EQ(backend->active, 1);
    nv_backend_destroy(backend);
    cJSON_Delete(good);

    struct Case {
        const char *config;
        const char *message;
    } cases[] = {
        {R"({"enabled": true})", "nv_backend_create: 'type' is required"},
        {R"({"type": 7})", "nv_backend_create: 'type' is required"},
        {R"({"type": "carrier-pigeon"})", "nv_backend_create: unknown type 'carrier-pigeon'"},
        {R"({"type": "json"})", "nv_backend_create: init failed for 'json'"},
    };
    for (const Case &c : cases) {
        cJSON *config = parse(c.config);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nv_backend_create(config), nullptr) << c.config;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.config << " printed: " << err;
        cJSON_Delete(config);
    }
}

TEST(BackendInstance, GenericCallsCountAndFallBackWithoutOptionalOperations) {
    ASSERT_EQ(nv_backend_register(&kBareType), 0);
    cJSON *config = parse(R"({"fail_every": 3})");
    nv_flowlog_backend *backend = nv_backend_create_type("test-bare", config);
    cJSON_Delete(config);
    ASSERT_NE(backend, nullptr);

    nv_flowlog_record record{};
    nv_flowlog_names names{};
    std::vector<int> results;
    for (int i = 0; i < 6; i++) results.push_back(nv_backend_write(backend, &record, &names));
    EXPECT_EQ(results, (std::vector<int>{0, 0, -2, 0, 0, -2}));
    EXPECT_EQ(nv_backend_write(backend, nullptr, &names), -2);
    EXPECT_EQ(nv_backend_write(backend, &record, nullptr), -2);
    EXPECT_EQ(nv_backend_flush(backend), 0); /* no flush operation */
    EXPECT_EQ(nv_backend_reopen(backend), 0); /* no reopen operation */
    int32_t code = 99;
    bool advised = false;
    EXPECT_EQ(nv_backend_last_error(backend, &code, nullptr, 0, &advised), -2);

    nv_backend_stats stats{};
    ASSERT_EQ(nv_backend_get_stats(backend, &stats), 0);
    EXPECT_EQ(stats.records_written, 4u);
    EXPECT_EQ(stats.write_failures, 2u);

    backend->active = 0;
    EXPECT_EQ(nv_backend_write(backend, &record, &names), -2);
    EXPECT_EQ(nv_backend_flush(backend), -3);
    EXPECT_EQ(nv_backend_flush(nullptr), -3);
    nv_backend_destroy(backend);

    cJSON *refuse = parse(R"({"refuse": true})");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(nv_backend_create_type("test-bare", refuse), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("init failed for 'test-bare'"), std::string::npos);
    cJSON_Delete(refuse);
}

/* Threads register the same types in different orders while others look them up. */
static int register_and_look_up_concurrently() {
    nv_backend_register_builtins();
    constexpr int kTypes = 6;
    static nv_backend_type types[kTypes];
    static const char *const kNames[kTypes] = {"race-0", "race-1", "race-2", "race-3", "race-4", "race-5"};
    for (int i = 0; i < kTypes; i++) {
        types[i] = kBareType;
        types[i].name = kNames[i];
    }
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kTypes; k++) {
                int i = (k * (t + 1) + t) % kTypes;
                if (nv_backend_register(&types[i]) != 0) wrong = true;
            }
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; round++) {
                for (int i = 0; i < kTypes; i++) {
                    const nv_backend_type *found = nv_backend_find(kNames[i]);
                    if (found != nullptr && found != &types[i]) wrong = true;
                }
                const nv_backend_type *listed[NV_BACKEND_MAX_TYPES];
                size_t n = nv_backend_list(listed, NV_BACKEND_MAX_TYPES);
                for (size_t i = 0; i < n; i++)
                    if (listed[i] == nullptr || listed[i]->name == nullptr) wrong = true;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    auto names = registered_names();
    for (const char *name : kNames)
        if (std::count(names.begin(), names.end(), name) != 1) wrong = true;
    return wrong ? 1 : 0;
}

TEST(BackendRegistryDeathTest, ConcurrentRegistrationAndLookupAgree) {
    /* The registry is process-wide and append-only: race in a child process. */
    EXPECT_EXIT(std::_Exit(register_and_look_up_concurrently()), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
}
