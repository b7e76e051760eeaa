/* The three field groups plug-ins publish whole: where an address is (GeoIP), the process
 * behind a flow, and the policy decision behind it. Each validates its values and then
 * commits all members in one write. */
#include <atomic>
#include <cstring>

#include "nv/nv_errno.h"
#include "plugin/field_publish_group.h"
#include "plugin/field_store_write.h"

namespace {

bool distinct_non_zero(const uint32_t *ids, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        if (ids[i] == 0) return false;
        for (uint32_t j = 0; j < i; j++)
            if (ids[i] == ids[j]) return false;
    }
    return true;
}

/* Two capital letters, or both bytes 0; null counts as empty. Its length goes to length. */
bool region_code(const char *code, uint32_t *length) {
    *length = 0;
    if (code == nullptr || (code[0] == '\0' && code[1] == '\0')) return true;
    if (code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') return false;
    *length = 2;
    return true;
}

/* Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF. */
bool valid_utf8(const char *text, size_t length) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = p[i];
        if (lead < 0x80) {
            i++;
            continue;
        }
        size_t extra;
        uint8_t low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + extra >= length) return false;
        for (size_t k = 1; k <= extra; k++) {
            const uint8_t c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

/* 0 and the text's length, -7 when longer than limit, -22 when not UTF-8. */
int process_text(const char *text, size_t limit, uint32_t *length) {
    const size_t n = strnlen(text, limit + 1);
    if (n > limit) return -NV_E2BIG;
    if (!valid_utf8(text, n)) return -NV_EINVAL;
    *length = static_cast<uint32_t>(n);
    return 0;
}

field_group_member text_member(uint32_t id, const char *text, uint32_t length) {
    return {id, NV_FIELD_STRING, text, length};
}

bool sequence_odd(const field_store *store) {
    return (std::atomic_ref<const uint32_t>(store->header.write_seq).load(std::memory_order_relaxed) & 1u) != 0;
}

} /* namespace */

int nv_flow_publish_geoip(nv_flow **ref, uint32_t endpoint_id, uint32_t country_id, uint32_t continent_id,
                          uint32_t asn_id, uint32_t build_id, uint8_t side, const char *country,
                          const char *continent, uint32_t asn, uint32_t build) {
    const uint32_t ids[] = {endpoint_id, country_id, continent_id, asn_id, build_id};
    uint32_t country_length = 0, continent_length = 0;
    if (!distinct_non_zero(ids, 5) || !region_code(country, &country_length) ||
        !region_code(continent, &continent_length) || (country_length == 0 && continent_length == 0 && asn == 0))
        return -NV_EINVAL;
    field_store *store = field_store_of(ref);
    if (store == nullptr) return -NV_EINVAL;
    if (store->header.direction_slot != 0) return -NV_EALREADY;
    const bool client_is_dst = ((*ref)->direction_flags & NV_FLOW_DIR_CLIENT_IS_DST) != 0;
    const char *endpoint = (side != 0) != client_is_dst ? "client" : "server";
    const field_group_member members[] = {
        text_member(endpoint_id, endpoint, 6),
        text_member(country_id, country, country_length),
        text_member(continent_id, continent, continent_length),
        {asn_id, NV_FIELD_U32, &asn, sizeof asn},
        {build_id, NV_FIELD_U32, &build, sizeof build},
    };
    if (field_group_present(store, members, 5) != 0) return -NV_EEXIST;
    uint32_t slots[5];
    const int result = field_group_commit(store, members, 5, slots);
    if (result != 0) return result;
    field_put(&store->header.direction_slot, static_cast<uint8_t>(slots[0] + 1));
    field_put(&store->header.endpoint_side, side);
    return 0;
}

int nv_flow_publish_process(nv_flow **ref, uint32_t value_id, uint32_t text1_id, uint32_t value_a_id,
                            uint32_t text2_id, uint32_t text3_id, uint32_t text4_id, uint32_t value_b_id,
                            uint32_t value, const char *text1, uint64_t value_a, const char *text2, const char *text3,
                            const char *text4, uint64_t value_b) {
    const uint32_t ids[] = {value_id, text1_id, value_a_id, text2_id, text3_id, text4_id, value_b_id};
    if (!distinct_non_zero(ids, 7) || value == 0 || value_a == 0 || value_a > value_b || text1 == nullptr ||
        text2 == nullptr || text3 == nullptr || text4 == nullptr)
        return -NV_EINVAL;
    const char *texts[] = {text1, text2, text3, text4};
    const size_t limits[] = {63, 23, 127, 31};
    uint32_t lengths[4];
    for (int t = 0; t < 4; t++) {
        const int checked = process_text(texts[t], limits[t], &lengths[t]);
        if (checked != 0) return checked;
    }
    if (lengths[0] == 0 || lengths[1] == 0 || (lengths[2] == 0) != (lengths[3] == 0)) return -NV_EINVAL;
    field_store *store = field_store_of(ref);
    if (store == nullptr) return -NV_EINVAL;
    const field_group_member members[] = {
        {value_id, NV_FIELD_U32, &value, sizeof value},
        text_member(text1_id, text1, lengths[0]),
        {value_a_id, NV_FIELD_U64, &value_a, sizeof value_a},
        text_member(text2_id, text2, lengths[1]),
        text_member(text3_id, text3, lengths[2]),
        text_member(text4_id, text4, lengths[3]),
        {value_b_id, NV_FIELD_U64, &value_b, sizeof value_b},
    };
    const uint32_t present = field_group_present(store, members, 7);
    if (present == 7) return -NV_EALREADY;
    if (present != 0) return -NV_EEXIST;
    return field_group_commit(store, members, 7, nullptr);
}

int nv_flow_publish_nvpolicy_provenance(nv_flow **ref, uint32_t id1, const char *text1, uint32_t length1,
                                        uint32_t id2, const char *text2, uint32_t length2, uint32_t id3,
                                        const char *value3, uint32_t length3, uint32_t id4, const char *text4,
                                        uint32_t length4) {
    if (text1 == nullptr || length1 == 0 || text2 == nullptr || length2 == 0 || value3 == nullptr) return -NV_EINVAL;
    if (length1 > 31 || length2 > 31 || length3 > 16 || (text4 != nullptr && length4 > 31)) return -NV_E2BIG;
    if (length3 < 16) return -NV_EINVAL;
    field_store *store = field_store_of(ref);
    if (store == nullptr) return -NV_EINVAL;
    const bool fourth = text4 != nullptr || (id4 != 0 && field_store_find(store, id4) >= 0);
    const uint32_t ids[] = {id1, id2, id3, id4};
    if (!distinct_non_zero(ids, fourth ? 4 : 3) || sequence_odd(store)) return -NV_EINVAL;
    const field_group_member members[] = {
        text_member(id1, text1, length1),
        text_member(id2, text2, length2),
        text_member(id3, value3, length3),
        text_member(id4, text4, text4 != nullptr ? length4 : 0),
    };
    return field_group_commit(store, members, fourth ? 4 : 3, nullptr);
}
