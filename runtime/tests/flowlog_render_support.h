#pragma once

/* Records with published fields, and a field catalogue that names them, for the rendering
 * tests. */

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "flowlog/field_json_key.h"
#include "nv/nv_field_catalog.h"
#include "nv/nv_flowlog_record.h"

namespace nv_test {

inline uint32_t field_id(const std::string &canonical) { return fnv1a32(canonical.data(), canonical.size()); }

struct RecordBuilder {
    nv_flowlog_record r{};

    nv_flowlog_field &add(const std::string &canonical, uint8_t type) {
        nv_flowlog_field &f = r.fields[r.field_count++];
        f.field_id = field_id(canonical);
        f.type = type;
        return f;
    }
    /* Appends the bytes, or points at `at` when given (entries may share bytes). */
    RecordBuilder &text(const std::string &canonical, const std::string &value, int at = -1,
                        uint8_t type = NV_FLOWLOG_FIELD_STRING) {
        nv_flowlog_field &f = add(canonical, type);
        uint16_t offset = static_cast<uint16_t>(at >= 0 ? at : r.field_bytes);
        if (at < 0) {
            std::memcpy(r.field_values + r.field_bytes, value.data(), value.size());
            r.field_bytes = static_cast<uint16_t>(r.field_bytes + value.size());
        }
        std::memcpy(f.value, &offset, sizeof offset);
        f.length = static_cast<uint16_t>(value.size());
        return *this;
    }
    template <class T>
    RecordBuilder &value(const std::string &canonical, uint8_t type, T v) {
        nv_flowlog_field &f = add(canonical, type);
        std::memcpy(f.value, &v, sizeof v);
        return *this;
    }
    RecordBuilder &u8(const std::string &c, uint8_t v) { return value(c, NV_FLOWLOG_FIELD_U8, v); }
    RecordBuilder &u16(const std::string &c, uint16_t v) { return value(c, NV_FLOWLOG_FIELD_U16, v); }
    RecordBuilder &u32(const std::string &c, uint32_t v) { return value(c, NV_FLOWLOG_FIELD_U32, v); }
    RecordBuilder &flag(const std::string &c, bool v) { return value<uint8_t>(c, NV_FLOWLOG_FIELD_BOOL, v ? 1 : 0); }
    RecordBuilder &real(const std::string &c, float v) { return value(c, NV_FLOWLOG_FIELD_FLOAT, v); }
    RecordBuilder &ipv4(const std::string &c, const char *text) {
        nv_flowlog_field &f = add(c, NV_FLOWLOG_FIELD_ADDRESS);
        f.aux = 4;
        inet_pton(AF_INET, text, f.value);
        return *this;
    }
};

/* Registers a catalogue of (canonical name, type, json key) for the life of the object. */
class TestCatalogue {
public:
    struct Field {
        std::string name;
        uint32_t type;
        std::string key;
    };
    explicit TestCatalogue(std::vector<Field> fields, const char *producer = "test.renderings")
        : fields_(std::move(fields)), producer_(producer) {
        for (const Field &f : fields_) defs_.push_back(nv_field_def{0, f.name.c_str(), f.type, 3, 0, f.key.c_str(), 7});
        nv_field_catalog catalog{producer_.c_str(), 1, 1, defs_.data(), static_cast<uint32_t>(defs_.size())};
        EXPECT_EQ(nv_runtime_register_field_catalog(&catalog), 0);
    }
    ~TestCatalogue() { nv_runtime_unregister_field_catalog(producer_.c_str()); }
    TestCatalogue(const TestCatalogue &) = delete;
    TestCatalogue &operator=(const TestCatalogue &) = delete;

private:
    std::vector<Field> fields_;
    std::string producer_;
    std::vector<nv_field_def> defs_;
};

} /* namespace nv_test */
