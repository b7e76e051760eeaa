#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "nv/nv_app_registry.h"
#include "nv/nv_plugin_loader.h"
#include "nv/nv_plugin_runtime.h"
#include "nv/nv_reclaim.h"
#include "plugin_runtime_support.h"

namespace {

/* Entries that were never loaded: no id, so violations name "<unknown>". */
nv_plugin_entry g_entry_a{}, g_entry_b{};
nv_plugin_entry *const kEntryA = &g_entry_a;
nv_plugin_entry *const kEntryB = &g_entry_b;

using RuntimeScopes = PluginRuntimeTest;

/* Whether another thread could take the configuration-update lock right now. */
bool config_lock_free() {
    return std::async(std::launch::async,
                      [] {
                          if (!g_runtime_config_update_lock.try_lock()) return false;
                          g_runtime_config_update_lock.unlock();
                          return true;
                      })
        .get();
}

TEST_F(RuntimeScopes, CurrentPluginBracketsNest) {
    EXPECT_EQ(nv_runtime_current_plugin(), nullptr);
    nv_plugin_entry *outer = nv_runtime_set_current_plugin_for_call(kEntryA);
    nv_plugin_entry *inner = nv_runtime_set_current_plugin_for_call(kEntryB);
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(inner, kEntryA);
    EXPECT_EQ(nv_runtime_current_plugin(), kEntryB);
    nv_runtime_restore_current_plugin(inner);
    EXPECT_EQ(nv_runtime_current_plugin(), kEntryA);
    nv_runtime_restore_current_plugin(outer);
    EXPECT_EQ(nv_runtime_current_plugin(), nullptr);
}

int g_frees;
void count_free(void *) { g_frees++; }

TEST_F(RuntimeScopes, TransactionsNestAndOnlyTheOutermostTouchesLockAndQueue) {
    ASSERT_EQ(nv_reclaim_queue_init(), 0);
    int objects[3];
    g_frees = 0;
    for (int &o : objects) ASSERT_EQ(nv_reclaim_enqueue(&o, count_free, nullptr), 1);

    nv_plugin_runtime_config_transaction_begin();
    EXPECT_EQ(g_frees, 3); /* drained on the way in */
    EXPECT_FALSE(config_lock_free());
    EXPECT_EQ(nv_reclaim_enqueue(&objects[0], count_free, nullptr), 0);

    nv_plugin_runtime_config_transaction_begin();
    nv_plugin_runtime_config_transaction_end();
    EXPECT_FALSE(config_lock_free());
    EXPECT_EQ(nv_reclaim_enqueue(&objects[0], count_free, nullptr), 0);
    EXPECT_EQ(nv_reclaim_dropped_total(), 0u);

    nv_plugin_runtime_config_transaction_end();
    EXPECT_TRUE(config_lock_free());
    EXPECT_EQ(nv_reclaim_enqueue(&objects[0], count_free, nullptr), 1);
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 1);
    nv_reclaim_queue_cleanup();
    EXPECT_EQ(g_frees, 4);
}

TEST_F(RuntimeScopes, ConfigReaderSectionIsRecursive) {
    nv_plugin_runtime_config_reader_lock();
    nv_plugin_runtime_config_reader_lock();
    nv_plugin_runtime_config_reader_unlock();
    EXPECT_FALSE(config_lock_free());
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 0);
    nv_plugin_runtime_config_reader_unlock();
    EXPECT_TRUE(config_lock_free());
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 1);
}

TEST_F(RuntimeScopes, GlobalInitScopeFollowsTheCurrentPlugin) {
    nv_runtime_set_current_plugin_for_call(kEntryA);
    nv_plugin_runtime_global_init_scope_begin(kEntryA);
    EXPECT_EQ(g_tls_global_init_plugin, kEntryA);
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 0);
    nv_plugin_runtime_global_init_scope_end(kEntryA);
    EXPECT_EQ(g_tls_global_init_plugin, nullptr);
    nv_runtime_restore_current_plugin(nullptr);
}

TEST_F(RuntimeScopes, AppRegistryControlReaderOnlyOnItsBoundThread) {
    EXPECT_EQ(nv_plugin_runtime_app_registry_control_begin(), -1); /* no control slot */
    nv_app_registry_init(64);
    const int32_t slot = nv_app_registry_thread_alloc_slot();
    ASSERT_GE(slot, 0);
    g_runtime_app_registry_control_slot.store(slot);
    std::thread([] {
        g_runtime_app_registry_control_thread.store(pthread_self());
        g_runtime_app_registry_control_thread_bound.store(true);
    }).join();
    EXPECT_EQ(nv_plugin_runtime_app_registry_control_begin(), -1); /* bound to another thread */

    g_runtime_app_registry_control_thread.store(pthread_self());
    ASSERT_EQ(nv_plugin_runtime_app_registry_control_begin(), 0);
    EXPECT_EQ(nv_plugin_runtime_app_registry_control_begin(), -1); /* already online */
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 0);
    nv_plugin_runtime_app_registry_control_end();
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 1);
    EXPECT_EQ(nv_plugin_runtime_app_registry_control_begin(), 0);
    EXPECT_EQ(nv_app_registry_current_thread_has_reader_internal(), 1);
    nv_plugin_runtime_app_registry_control_end();
    nv_app_registry_thread_free_slot(slot);
}

TEST_F(RuntimeScopes, EngineControlQueriesSeeEveryKindOfContext) {
    static int image;
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 1);
    EXPECT_EQ(nv_plugin_runtime_engine_control_acquire_allowed(), 1);

    const std::function<void()> contexts[] = {
        [] { g_tls_current_plugin = kEntryA; },
        [] { g_tls_config_callback = 2; },
        [] { g_tls_config_update_entry = kEntryA; },
        [] { g_tls_config_transaction_depth = 1; },
        [] { g_tls_runtime_reader_slot = 4; },
        [] {
            start_worker(0);
            publish_image(&image);
            nv_plugin_runtime_worker_burst_begin(0);
        },
    };
    for (const auto &enter_context : contexts) {
        reset_plugin_runtime();
        enter_context();
        EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 0);
        EXPECT_EQ(nv_plugin_runtime_engine_control_acquire_allowed(), 0);
    }

    /* A registered position anywhere in the process forbids acquiring, not calling. */
    reset_plugin_runtime();
    std::thread([] { ASSERT_EQ(runtime_worker_reader_claim(9), 0); }).join();
    EXPECT_EQ(nv_plugin_runtime_engine_control_call_allowed(), 1);
    EXPECT_EQ(nv_plugin_runtime_engine_control_acquire_allowed(), 0);
}

TEST_F(RuntimeScopes, ScopeViolationsAbortWithTheirReason) {
    static int image;
    struct Case {
        std::function<void()> run;
        const char *reason;
    };
    auto in_burst = [] {
        start_worker(0);
        publish_image(&image);
        nv_plugin_runtime_worker_burst_begin(0);
    };
    const Case cases[] = {
        {[&] {
             in_burst();
             nv_plugin_runtime_config_reader_lock();
         },
         "invalid config-reader callback context"},
        {[] {
             g_tls_config_callback = 1;
             nv_plugin_runtime_config_reader_lock();
         },
         "invalid config-reader callback context"},
        {[] {
             nv_plugin_runtime_config_transaction_begin();
             nv_plugin_runtime_config_reader_lock();
         },
         "invalid config-reader callback context"},
        {[] { nv_plugin_runtime_config_reader_unlock(); }, "config-reader unlock without matching lock"},
        {[&] {
             in_burst();
             nv_plugin_runtime_config_transaction_begin();
         },
         "config transaction entered from a plugin callback"},
        {[] {
             g_tls_config_callback = 2;
             nv_plugin_runtime_config_transaction_begin();
         },
         "config transaction entered from a plugin callback"},
        {[] {
             nv_plugin_runtime_config_reader_lock();
             nv_plugin_runtime_config_transaction_begin();
         },
         "config transaction entered from a plugin callback"},
        {[] { nv_plugin_runtime_config_transaction_end(); }, "invalid config transaction end context"},
        {[] {
             nv_plugin_runtime_config_transaction_begin();
             g_tls_config_callback = 1;
             nv_plugin_runtime_config_transaction_end();
         },
         "invalid config transaction end context"},
        {[] { nv_plugin_runtime_global_init_scope_begin(kEntryA); }, "invalid global-init callback scope begin"},
        {[] {
             nv_runtime_set_current_plugin_for_call(kEntryA);
             nv_plugin_runtime_global_init_scope_begin(kEntryA);
             nv_plugin_runtime_global_init_scope_begin(kEntryA);
         },
         "invalid global-init callback scope begin"},
        {[] {
             nv_runtime_set_current_plugin_for_call(kEntryA);
             nv_plugin_runtime_global_init_scope_begin(kEntryA);
             nv_runtime_set_current_plugin_for_call(kEntryB);
             nv_plugin_runtime_global_init_scope_end(kEntryA);
         },
         "invalid global-init callback scope end"},
        {[] { nv_plugin_runtime_app_registry_control_end(); }, "invalid app-registry control reader end"},
    };
    for (const Case &c : cases) EXPECT_DEATH(c.run(), violation_line(c.reason)) << c.reason;
}

} /* namespace */
