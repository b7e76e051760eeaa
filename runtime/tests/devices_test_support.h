#pragma once

/* A directory built from a configuration text, torn down after each test. */

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>

#include "devices/subscriber_state.h"
#include "nv/nv_oui.h"
#include "nv/nv_subscriber.h"

namespace devices_test {

inline uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

class Directory : public testing::Test {
protected:
    void TearDown() override { nv_subscriber_cleanup(); }

    /* nv_subscriber_init over the JSON text (null: no document). */
    int init(const char *json) {
        cJSON *root = json != nullptr ? cJSON_Parse(json) : nullptr;
        if (json != nullptr && root == nullptr) return -99;
        const int result = nv_subscriber_init(root);
        cJSON_Delete(root);
        return result;
    }
    static nv_subscriber_record lookup(uint32_t address) {
        nv_subscriber_record record{};
        EXPECT_TRUE(nv_subscriber_lookup(address, &record, nullptr));
        return record;
    }
};

} /* namespace devices_test */
