/* The registry on its own: tables, scopes, rollback and the calls before any image exists. */
#include <pthread.h>

#include <string>

#include "nv/nv_telemetry.h"
#include "plugin_runtime_support.h"
#include "telemetry_test_support.h"

namespace {

using telemetry_test::answer;
using telemetry_test::dispatch;

int reply_ok(nv_telemetry *, const char *, char *reply, size_t capacity) {
    return std::snprintf(reply, capacity, "{\"status\":\"ok\"}") < 0 ? -1 : 0;
}

int service_ok(const void *, size_t, void *, size_t, size_t *length) {
    *length = 0;
    return 0;
}

const nv_plugin kDescriptor = {};

class TelemetryRegistry : public PluginRuntimeTest {
protected:
    void SetUp() override {
        PluginRuntimeTest::SetUp();
        registry = nv_telemetry_init_headless();
        ASSERT_NE(registry, nullptr);
        std::snprintf(entry.id, sizeof entry.id, "fake");
        entry.descriptor = &kDescriptor;
        std::snprintf(other.id, sizeof other.id, "other");
        other.descriptor = &kDescriptor;
    }
    void TearDown() override {
        nv_telemetry_cleanup(registry);
        PluginRuntimeTest::TearDown();
    }

    /* Opens entry's builder scope as the runtime does: entry is the current plug-in. */
    void begin(nv_plugin_entry &e) {
        previous_ = nv_runtime_set_current_plugin_for_call(&e);
        ASSERT_EQ(nv_telemetry_command_builder_begin(registry, &e), 0);
    }
    int end(nv_plugin_entry &e) {
        const int result = nv_telemetry_command_builder_end(registry, &e);
        nv_runtime_restore_current_plugin(previous_);
        return result;
    }

    size_t operation_count() {
        size_t count = 0;
        nv_telemetry_operations_copy(registry, nullptr, 0, &count);
        return count;
    }

    nv_telemetry *registry = nullptr;
    nv_plugin_entry entry{};
    nv_plugin_entry other{};

private:
    nv_plugin_entry *previous_ = nullptr;
};

TEST_F(TelemetryRegistry, HoldsTheBuiltInCommandsInTableOrder) {
    size_t count = 99;
    EXPECT_EQ(nv_telemetry_operations_copy(registry, nullptr, 0, &count), -NV_ENOSPC);
    EXPECT_EQ(count, 28u);
    std::vector<nv_telemetry_operation> ops(28);
    ASSERT_EQ(nv_telemetry_operations_copy(registry, ops.data(), ops.size(), &count), 0);
    EXPECT_STREQ(ops[0].name, "show version");
    EXPECT_STREQ(ops[0].description, "Display engine version information");
    EXPECT_STREQ(ops[8].name, "plugin reload-config");
    EXPECT_STREQ(ops[27].name, "clear subscriber-name");
    for (const auto &op : ops) {
        EXPECT_STREQ(op.owner, "engine");
        EXPECT_EQ(op.available, 0) << op.name; /* no image offers anything yet */
    }
    EXPECT_EQ(nv_telemetry_operations_copy(registry, nullptr, 1, &count), -NV_EINVAL);
    EXPECT_EQ(nv_telemetry_operations_copy(nullptr, ops.data(), 28, &count), -NV_EINVAL);
}

TEST_F(TelemetryRegistry, WithoutAnImageEveryCommandIsUnknown) {
    const answer registered = dispatch(registry, "show version");
    EXPECT_EQ(registered.status, NV_TELEMETRY_DISPATCH_NOT_OFFERED);
    EXPECT_EQ(registered.text, "{\"status\":\"error\",\"error\":{\"code\":\"UNKNOWN_COMMAND\",\"message\":\"Command not "
                               "found. Use 'show commands' for list.\"}}");
    EXPECT_EQ(registered.length, static_cast<int>(registered.text.size()));
    EXPECT_EQ(dispatch(registry, "show nothing").status, NV_TELEMETRY_DISPATCH_UNKNOWN);

    char reply[8] = "keep";
    int status = -1;
    EXPECT_EQ(nv_telemetry_dispatch(registry, "show version", nullptr, reply, 0, &status), -1);
    EXPECT_EQ(status, NV_TELEMETRY_DISPATCH_INVALID);
    EXPECT_EQ(nv_telemetry_dispatch(nullptr, "show version", nullptr, reply, sizeof reply, &status), -1);
    EXPECT_EQ(nv_telemetry_dispatch(registry, nullptr, nullptr, reply, sizeof reply, nullptr), -1);
    EXPECT_STREQ(reply, "keep");
    /* Even the error reply does not fit eight bytes. */
    EXPECT_EQ(nv_telemetry_dispatch(registry, "show version", nullptr, reply, sizeof reply, &status), -1);
    EXPECT_EQ(status, NV_TELEMETRY_DISPATCH_NOT_OFFERED);
}

TEST_F(TelemetryRegistry, ErrorRepliesAreCopiedOnlyWhole) {
    const std::string expected = "{\"status\":\"error\",\"error\":{\"code\":\"X_Y\",\"message\":\"m \\\"q\\\"\"}}";
    std::string buffer(expected.size() + 1, '#');
    EXPECT_EQ(nv_tel_build_error(buffer.data(), buffer.size(), "X_Y", "m \"q\""), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer.c_str()), expected);
    std::string small(expected.size(), '#');
    EXPECT_EQ(nv_tel_build_error(small.data(), small.size(), "X_Y", "m \"q\""), -1);
    EXPECT_EQ(small, std::string(expected.size(), '#'));
}

TEST_F(TelemetryRegistry, NamesAndDescriptionsKeepTheirBounds) {
    const std::string name63(63, 'n'), name64(64, 'n');
    struct row {
        std::string name;
        nv_telemetry_command_fn handler;
        std::string description;
        bool null_description;
        int result;
    } rows[] = {
        {name63, reply_ok, std::string(127, 'd'), false, 0},
        {name64, reply_ok, "", true, -NV_EINVAL},
        {"long description", reply_ok, std::string(128, 'd'), false, -NV_EINVAL},
        {"", reply_ok, "", true, -NV_EINVAL},
        {"no handler", nullptr, "", true, -NV_EINVAL},
        {"show version", reply_ok, "", true, -NV_EEXIST},
        {name63, reply_ok, "", true, -NV_EEXIST},
    };
    begin(entry);
    for (const row &r : rows)
        EXPECT_EQ(nv_telemetry_register_command(registry, r.name.c_str(), r.handler,
                                                r.null_description ? nullptr : r.description.c_str()),
                  r.result)
            << r.name.size() << " bytes";
    EXPECT_EQ(nv_telemetry_register_service(registry, name63.c_str(), service_ok), 0);
    EXPECT_EQ(nv_telemetry_register_service(registry, name64.c_str(), service_ok), -NV_EINVAL);
    EXPECT_EQ(nv_telemetry_register_service(registry, "svc", nullptr), -NV_EINVAL);
    EXPECT_EQ(end(entry), -NV_EINVAL); /* the first error of the scope */
    EXPECT_EQ(operation_count(), 29u);
}

TEST_F(TelemetryRegistry, ThirtySixPluginCommandsAndSixteenServicesFit) {
    begin(entry);
    for (int i = 0; i < 36; i++)
        ASSERT_EQ(nv_telemetry_register_command(registry, ("c" + std::to_string(i)).c_str(), reply_ok, nullptr), 0);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(nv_telemetry_register_service(registry, ("s" + std::to_string(i)).c_str(), service_ok), 0);
    EXPECT_EQ(nv_telemetry_register_command(registry, "c36", reply_ok, nullptr), -NV_ENOSPC);
    EXPECT_EQ(nv_telemetry_register_service(registry, "s16", service_ok), -NV_ENOSPC);
    EXPECT_EQ(end(entry), -NV_ENOSPC);
    EXPECT_EQ(operation_count(), 64u);
    EXPECT_EQ(nv_telemetry_unregister_commands(registry, "fake"), 36);
    EXPECT_EQ(operation_count(), 28u);
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "s0", nullptr, 0), -NV_ENOENT);
}

void *register_elsewhere(void *argument) {
    auto *registry = static_cast<nv_telemetry *>(argument);
    return reinterpret_cast<void *>(static_cast<intptr_t>(nv_telemetry_register_command(registry, "t", reply_ok, nullptr)));
}

TEST_F(TelemetryRegistry, RegistrationOnlyInsideTheScopeOnItsThread) {
    EXPECT_EQ(nv_telemetry_register_command(registry, "early", reply_ok, nullptr), -1);
    EXPECT_EQ(nv_telemetry_register_service(registry, "early", service_ok), -1);
    /* Not the plug-in being called. */
    EXPECT_EQ(nv_telemetry_command_builder_begin(registry, &entry), -1);
    nv_plugin_entry no_descriptor{};
    std::snprintf(no_descriptor.id, sizeof no_descriptor.id, "bare");
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&no_descriptor);
    EXPECT_EQ(nv_telemetry_command_builder_begin(registry, &no_descriptor), -1);
    nv_runtime_restore_current_plugin(previous);

    begin(entry);
    EXPECT_EQ(nv_telemetry_command_builder_begin(registry, &entry), -1); /* already open */
    pthread_t thread;
    void *result = nullptr;
    ASSERT_EQ(pthread_create(&thread, nullptr, register_elsewhere, registry), 0);
    pthread_join(thread, &result);
    EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(result)), -1);
    EXPECT_EQ(end(entry), 0); /* refusals outside the scope's rules are not its errors */
    EXPECT_EQ(nv_telemetry_register_command(registry, "late", reply_ok, nullptr), -1);
    EXPECT_EQ(operation_count(), 28u);
}

TEST_F(TelemetryRegistry, RollbackRemovesTheNewestOwnerOnly) {
    begin(entry);
    ASSERT_EQ(nv_telemetry_register_command(registry, "fake one", reply_ok, nullptr), 0);
    ASSERT_EQ(nv_telemetry_register_service(registry, "fake.svc", service_ok), 0);
    ASSERT_EQ(end(entry), 0);
    begin(other);
    ASSERT_EQ(nv_telemetry_register_command(registry, "other one", reply_ok, nullptr), 0);
    ASSERT_EQ(nv_telemetry_register_command(registry, "other two", reply_ok, nullptr), 0);
    ASSERT_EQ(nv_telemetry_register_service(registry, "other.svc", service_ok), 0);
    ASSERT_EQ(end(other), 0);

    char owner[64];
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "other.svc", owner, sizeof owner), 0); /* no image */
    EXPECT_STREQ(owner, "other");
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "other.svc", owner, 63), -NV_EINVAL);
    size_t length = 1;
    int status = 1;
    EXPECT_EQ(nv_telemetry_call_service(registry, "other.svc", nullptr, 0, nullptr, 0, &length, &status), -NV_EAGAIN);
    EXPECT_EQ(nv_telemetry_call_service(registry, "none", nullptr, 0, nullptr, 0, &length, &status), -NV_ENOENT);
    EXPECT_EQ(nv_telemetry_call_service(registry, "none", nullptr, 3, nullptr, 0, &length, &status), -NV_EINVAL);

    EXPECT_EQ(nv_telemetry_unregister_commands(registry, "nobody"), 0);
    EXPECT_EQ(nv_telemetry_unregister_commands(registry, "other"), 2);
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "other.svc", nullptr, 0), -NV_ENOENT);
    EXPECT_EQ(nv_telemetry_service_lookup(registry, "fake.svc", nullptr, 0), 0);
    EXPECT_EQ(nv_telemetry_unregister_commands(registry, "fake"), 1);
    EXPECT_EQ(operation_count(), 28u);
}

using TelemetryRegistryDeathTest = TelemetryRegistry;

TEST_F(TelemetryRegistryDeathTest, RollbackOutOfOrderAborts) {
    begin(entry);
    ASSERT_EQ(nv_telemetry_register_command(registry, "fake one", reply_ok, nullptr), 0);
    ASSERT_EQ(end(entry), 0);
    begin(other);
    ASSERT_EQ(nv_telemetry_register_command(registry, "other one", reply_ok, nullptr), 0);
    ASSERT_EQ(end(other), 0);
    EXPECT_DEATH(nv_telemetry_unregister_commands(registry, "fake"),
                 "ERR engine: Telemetry command rollback violated reverse builder order\n");
}

TEST_F(TelemetryRegistryDeathTest, ABuilderEndedOutsideItsScopeAborts) {
    const char *line = "ERR engine: Telemetry command builder ended outside its exact callback scope\n";
    EXPECT_DEATH(nv_telemetry_command_builder_end(registry, &entry), line); /* never opened */
    begin(entry);
    EXPECT_DEATH(nv_telemetry_command_builder_end(registry, &other), line); /* another entry */
    nv_plugin_entry *previous = nv_runtime_set_current_plugin_for_call(&other);
    EXPECT_DEATH(nv_telemetry_command_builder_end(registry, &entry), line); /* not the current plug-in */
    nv_runtime_restore_current_plugin(previous);
    EXPECT_DEATH(nv_telemetry_cleanup(registry), "ERR engine: Telemetry cleanup reached an active command transaction\n");
    EXPECT_EQ(end(entry), 0);
}

} /* namespace */
