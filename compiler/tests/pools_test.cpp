#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "signatures/le_bytes.h"
#include "signatures/pools.h"

namespace {

struct Diag {
    nrc_diag d{};
    ~Diag() { nrc_diag_clear(&d); }
    std::string message() const { return d.message ? d.message : ""; }
};

struct Payload {
    nrc_abi9_payload p{};
    ~Payload() { free(p.bytes); }
};

bool add(nrc_abi9_pool &pool, const std::string &s, nrc_diag *diag, bool operational = false) {
    return nrc_abi9_pool_add(&pool, s.data(), s.size(), operational, diag);
}

uint32_t id_of(nrc_abi9_pool &pool, const std::string &s) {
    uint32_t id = 0;
    Diag diag;
    EXPECT_TRUE(nrc_abi9_pool_id(&pool, s.data(), s.size(), &id, &diag.d)) << diag.message();
    return id;
}

TEST(Pools, IdentifiersAreSortedPositionsAndFreezingRefusesNewValues) {
    nrc_abi9_pool pool{};
    pool.strings = true;
    Diag diag;
    for (const char *s : {"b", "a", "ab", "a"}) ASSERT_TRUE(add(pool, s, &diag.d));
    EXPECT_EQ(pool.count, 3u);
    EXPECT_EQ(id_of(pool, "a"), 1u);
    EXPECT_EQ(id_of(pool, "ab"), 2u);
    EXPECT_EQ(id_of(pool, "b"), 3u);
    EXPECT_TRUE(add(pool, "ab", &diag.d));  // present: fine even when frozen
    EXPECT_FALSE(add(pool, "c", &diag.d));
    EXPECT_EQ(diag.message(), "abi9: STRING_POOL is frozen; cannot add \"c\"");
    EXPECT_STREQ(diag.d.code, "E_ABI9");
    nrc_diag_clear(&diag.d);
    uint32_t id = 0;
    EXPECT_FALSE(nrc_abi9_pool_id(&pool, "zz", 2, &id, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: STRING_POOL has no entry for \"zz\"");
    nrc_abi9_pool_clear(&pool);
    EXPECT_EQ(pool.count, 0u);
    EXPECT_FALSE(pool.frozen);

    nrc_abi9_pool blobs{};
    Diag blob_diag;
    nrc_abi9_pool_freeze(&blobs);
    EXPECT_FALSE(nrc_abi9_pool_add(&blobs, "\x01\x02", 2, false, &blob_diag.d));
    EXPECT_EQ(blob_diag.message(), "abi9: BLOB_POOL is frozen; cannot add 2 bytes");
    nrc_diag_clear(&blob_diag.d);
    EXPECT_FALSE(nrc_abi9_pool_id(&blobs, "\x01", 1, &id, &blob_diag.d));
    EXPECT_EQ(blob_diag.message(), "abi9: BLOB_POOL has no entry for 1 bytes");
    nrc_abi9_pool_clear(&blobs);
}

TEST(Pools, StringValuesMustBeUtf8AndOperationalOnesFreeOfNul) {
    nrc_abi9_pool pool{};
    pool.strings = true;
    struct Case {
        std::string value;
        bool operational;
        const char *message;
    };
    const Case cases[] = {
        {std::string("a\0b", 3), true, "abi9: operational STRING_POOL value contains U+0000 at byte 1: \"a\\x00b\""},
        {"\xc0\x80", false, "abi9: STRING_POOL value is not valid UTF-8: \"\\xc0\\x80\""},
    };
    for (const Case &c : cases) {
        Diag diag;
        EXPECT_FALSE(add(pool, c.value, &diag.d, c.operational));
        EXPECT_EQ(diag.message(), c.message);
    }
    Diag diag;
    EXPECT_TRUE(add(pool, std::string("a\0b", 3), &diag.d, false));  // kept when not operational
    EXPECT_EQ(pool.count, 1u);
    EXPECT_FALSE(nrc_abi9_pool_add(&pool, nullptr, 2, false, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: missing pool value bytes");
    nrc_abi9_pool_clear(&pool);
}

TEST(Pools, PayloadIsTheCanonicalNvp9Form) {
    nrc_abi9_pool pool{};
    pool.strings = true;
    Diag diag;
    ASSERT_TRUE(add(pool, "x", &diag.d));
    ASSERT_TRUE(add(pool, "", &diag.d));
    Payload out;
    ASSERT_TRUE(nrc_abi9_pool_payload(&pool, &out.p, &diag.d));
    const uint8_t want[] = {'N', 'V', 'P', '9', 1, 0, 32, 0, 8, 0, 0, 0, 2, 0, 0, 0,  //
                            32, 0, 0, 0, 48, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0,        //
                            0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,          //
                            0, 'x', 0};
    ASSERT_EQ(out.p.size, sizeof want);
    EXPECT_EQ(std::vector<uint8_t>(out.p.bytes, out.p.bytes + out.p.size), std::vector<uint8_t>(want, want + sizeof want));
    EXPECT_TRUE(pool.frozen);
    nrc_abi9_pool_clear(&pool);

    nrc_abi9_pool blobs{};
    ASSERT_TRUE(nrc_abi9_pool_add(&blobs, "", 0, false, &diag.d));
    ASSERT_TRUE(nrc_abi9_pool_add(&blobs, "\xff", 1, false, &diag.d));
    Payload blob_out;
    ASSERT_TRUE(nrc_abi9_pool_payload(&blobs, &blob_out.p, &diag.d));
    EXPECT_EQ(nrc_le_get_u32(blob_out.p.bytes + A9_P_DATA_BYTES), 1u);  // the empty blob takes no byte
    EXPECT_EQ(blob_out.p.size, 32u + 16u + 1u);
    nrc_abi9_pool_clear(&blobs);

    nrc_abi9_pool empty{};
    Payload empty_out;
    ASSERT_TRUE(nrc_abi9_pool_payload(&empty, &empty_out.p, &diag.d));
    EXPECT_EQ(empty_out.p.size, 32u);
}

// Many values added in random order come out sorted, unique and dense, with identifiers
// matching their sorted positions.
TEST(Pools, LargePoolIsSortedDenseAndUnique) {
    std::mt19937 rng(3);
    std::set<std::string> expected;
    nrc_abi9_pool pool{};
    pool.strings = true;
    Diag diag;
    for (int i = 0; i < 20000; ++i) {
        std::string s = std::to_string(rng() % 15000);
        s.resize(s.size() + rng() % 3, 'z');
        expected.insert(s);
        ASSERT_TRUE(add(pool, s, &diag.d));
    }
    Payload out;
    ASSERT_TRUE(nrc_abi9_pool_payload(&pool, &out.p, &diag.d));
    ASSERT_EQ(nrc_le_get_u32(out.p.bytes + A9_P_REF_COUNT), expected.size());
    uint32_t data_offset = nrc_le_get_u32(out.p.bytes + A9_P_DATA_OFFSET), next = 0, k = 0;
    for (const std::string &s : expected) {
        const uint8_t *ref = out.p.bytes + 32 + 8 * k;
        ASSERT_EQ(nrc_le_get_u32(ref), next);
        ASSERT_EQ(nrc_le_get_u32(ref + 4), s.size());
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out.p.bytes) + data_offset + next, s.size()), s);
        next += static_cast<uint32_t>(s.size()) + 1;
        ++k;
        ASSERT_EQ(id_of(pool, s), k);
    }
    EXPECT_EQ(nrc_le_get_u32(out.p.bytes + A9_P_DATA_BYTES), next);
    nrc_abi9_pool_clear(&pool);
}

TEST(Pools, U32RunsFollowCanonicalOwnerOrder) {
    nrc_abi9_u32_array array{};
    const uint32_t vals[] = {7, 8, 9};
    nrc_abi9_range r{};
    auto owner = [](uint32_t section, uint32_t record) { return uint64_t{record} << 32 | section; };
    Diag diag;
    ASSERT_TRUE(nrc_abi9_u32_append(&array, owner(A9_PROGRAMS, 2), 40, vals, 2, &r, &diag.d));
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.count, 2u);
    EXPECT_FALSE(nrc_abi9_u32_append(&array, owner(A9_APP_TABLE, 5), 16, vals, 1, &r, &diag.d));
    EXPECT_EQ(diag.message(),
              "abi9: U32_POOL range APP_TABLE[5]+16 is not after PROGRAMS[2]+40 in canonical owner order");
    nrc_diag_clear(&diag.d);
    ASSERT_TRUE(nrc_abi9_u32_append(&array, owner(A9_APP_TABLE, 5), 16, vals, 0, &r, &diag.d));  // empty: not recorded
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(nrc_abi9_u32_append(&array, owner(A9_PROGRAMS, 2), 40, vals, 1, &r, &diag.d));
    nrc_diag_clear(&diag.d);
    ASSERT_TRUE(nrc_abi9_u32_append(&array, owner(A9_PROGRAMS, 2), 48, vals, 3, &r, &diag.d));
    EXPECT_EQ(r.first, 2u);
    EXPECT_EQ(r.count, 3u);
    EXPECT_FALSE(nrc_abi9_u32_append(&array, owner(0x0d, 0), 0, vals, 1, &r, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: U32_POOL range 0x000d[0]+0 is not after PROGRAMS[2]+48 in canonical owner order");
    nrc_diag_clear(&diag.d);
    EXPECT_FALSE(nrc_abi9_u32_append(&array, owner(A9_PROGRAMS, 3), 0, nullptr, 1, &r, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: missing U32_POOL values");
    nrc_diag_clear(&diag.d);

    Payload out;
    ASSERT_TRUE(nrc_abi9_u32_payload(&array, &out.p, &diag.d));
    ASSERT_EQ(out.p.size, 32u + 5 * 4);
    EXPECT_EQ(nrc_le_get_u32(out.p.bytes + A9_T_RECORD_COUNT), 5u);
    EXPECT_EQ(nrc_le_get_u16(out.p.bytes + A9_T_RECORD_BYTES), 4u);
    EXPECT_EQ(nrc_le_get_u32(out.p.bytes + 32 + 4 * 4), 9u);
    nrc_abi9_u32_clear(&array);
}

TEST(Pools, U64WordsComeInKvTableOrderWithEqualWriterAndReaderCounts) {
    nrc_abi9_u64_array array{};
    const uint64_t w[] = {1, 2}, rd[] = {3, 4};
    uint32_t out[4];
    Diag diag;
    EXPECT_FALSE(nrc_abi9_u64_append(&array, 1, w, 1, rd, 1, out, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: U64_POOL expects KV table index 0, got 1");
    nrc_diag_clear(&diag.d);
    EXPECT_FALSE(nrc_abi9_u64_append(&array, 0, w, 2, rd, 1, out, &diag.d));
    EXPECT_EQ(diag.message(),
              "abi9: KV table 0 has 2 writer and 1 reader auth words; both are ceil(auth_signature_count/64)");
    nrc_diag_clear(&diag.d);
    ASSERT_TRUE(nrc_abi9_u64_append(&array, 0, nullptr, 0, nullptr, 0, out, &diag.d));
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0u);
    ASSERT_TRUE(nrc_abi9_u64_append(&array, 1, w, 2, rd, 2, out, &diag.d));
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{0, 2, 2, 2}));
    EXPECT_EQ(array.next_kv_table, 2u);
    Payload p;
    ASSERT_TRUE(nrc_abi9_u64_payload(&array, &p.p, &diag.d));
    ASSERT_EQ(p.p.size, 32u + 4 * 8);
    EXPECT_EQ(nrc_le_get_u64(p.p.bytes + 32 + 8 * 2), 3u);
    nrc_abi9_u64_clear(&array);
}

TEST(Pools, TypedTablesCheckTheCatalogue) {
    struct Case {
        uint32_t section;
        size_t count, length;
        const char *message;
    };
    std::vector<uint8_t> records(96 * 2);
    const Case cases[] = {
        {A9_APP_TABLE, 2, 95, "abi9: section APP_TABLE has 95 record bytes, want 2 records * 48 bytes"},
        {0x000d, 1, 48, "abi9: unknown section type 0x000d"},
        {A9_STRING_POOL, 1, 48, "abi9: section STRING_POOL is not a typed table"},
        {A9_PROGRAMS, 190651, 190651 * 88, "abi9: section PROGRAMS payload 16777320 exceeds the 16777216 byte file limit"},
    };
    std::vector<uint8_t> big(190651 * 88);
    for (const Case &c : cases) {
        Diag diag;
        Payload out;
        EXPECT_FALSE(nrc_abi9_typed_table(c.section, c.count, big.data(), c.length, &out.p, &diag.d));
        EXPECT_EQ(diag.message(), c.message);
        EXPECT_EQ(out.p.bytes, nullptr);
    }
    Diag diag;
    Payload out;
    EXPECT_FALSE(nrc_abi9_table_alloc(A9_MANIFEST, size_t{1} << 26, &out.p, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: section MANIFEST records_bytes 8589934592 exceeds u32");
    nrc_diag_clear(&diag.d);
    EXPECT_FALSE(nrc_abi9_typed_table(A9_APP_TABLE, 1, nullptr, 48, &out.p, &diag.d));
    EXPECT_EQ(diag.message(), "abi9: missing typed-table record bytes");
    nrc_diag_clear(&diag.d);

    records[48] = 0xab;
    ASSERT_TRUE(nrc_abi9_typed_table(A9_APP_TABLE, 2, records.data(), 96, &out.p, &diag.d));
    const uint8_t header[] = {'N', 'V', 'T', '9', 1, 0, 32, 0, 48, 0, 0, 0, 2, 0, 0, 0, 32, 0, 0, 0, 96, 0, 0, 0};
    ASSERT_EQ(out.p.size, 32u + 96u);
    EXPECT_EQ(std::vector<uint8_t>(out.p.bytes, out.p.bytes + sizeof header), std::vector<uint8_t>(header, header + sizeof header));
    EXPECT_EQ(out.p.bytes[32 + 48], 0xab);
}

TEST(Pools, Utf8CheckIsStrict) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true}, {"plain", true}, {"\xc2\x80", true}, {"\xf4\x8f\xbf\xbf", true}, {"\xef\xbf\xbd", true},
        {"\xc0\x80", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false},
        {"\x80", false}, {"\xf5\x80\x80\x80", false}, {"\xe0\x9f\xbf", false},
    };
    for (const Case &c : cases) EXPECT_EQ(nrc_abi9_utf8(c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

// python3's strict bytes.decode('utf-8') decides a generated corpus of near-UTF-8 texts.
TEST(Pools, Utf8CheckAgreesWithPython) {
    std::mt19937 rng(11);
    const uint8_t interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                   0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::string input;
    std::vector<int> ours;
    for (int n = 0; n < 20000; ++n) {
        std::string s;
        for (size_t len = 1 + rng() % 6; len-- > 0;) s.push_back(static_cast<char>(interesting[rng() % sizeof interesting]));
        for (unsigned char c : s) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", c);
            input += h;
        }
        input += "\n";
        ours.push_back(nrc_abi9_utf8(s.data(), s.size()) ? 1 : 0);
    }
    char path[] = "/tmp/nrc-utf8-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string cmd = std::string("python3 -c \"import sys\n"
                                  "def ok(b):\n"
                                  "    try:\n"
                                  "        b.decode('utf-8')\n"
                                  "        return 1\n"
                                  "    except UnicodeDecodeError:\n"
                                  "        return 0\n"
                                  "[print(ok(bytes.fromhex(l.strip()))) for l in open(sys.argv[1])]\" ") + path;
    FILE *py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    std::vector<int> theirs;
    int v;
    while (std::fscanf(py, "%d", &v) == 1) theirs.push_back(v);
    int status = pclose(py);
    unlink(path);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "line " << i + 1;
}

}  // namespace
