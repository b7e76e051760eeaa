/* The service page codecs: requests byte for byte, and answers that must pass whole or not at
 * all. Each answer case starts from a valid page and breaks one rule. */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/pages/service_call.h"
#include "api/pages/service_pages.h"
#include "nv/nv_errno.h"

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes &b, size_t at, uint64_t v, int width)
{
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put_text(bytes &b, size_t at, const std::string &s)
{
    if (b.size() < at + s.size()) b.resize(at + s.size());
    memcpy(b.data() + at, s.data(), s.size());
}
void append_u32(bytes &b, uint32_t v) { put(b, b.size(), v, 4); }
void append_text(bytes &b, const std::string &s)
{
    append_u32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

/* ---- catalogue ---- */

bytes item(uint32_t id, uint8_t origin, uint16_t mask, const std::function<void(bytes &)> &metadata, uint32_t estimate = 64)
{
    bytes r(16, 0);
    put(r, 4, id, 4);
    r[8] = origin;
    put(r, 10, mask, 2);
    put(r, 12, estimate, 4);
    append_text(r, "Mail");
    append_text(r, "mail");
    append_u32(r, 1);
    append_text(r, "work");
    append_text(r, "Work");
    append_text(r, "");
    if (metadata) metadata(r);
    put(r, 0, r.size(), 4);
    return r;
}

bytes catalogue_page(const std::vector<bytes> &items, bool more = false)
{
    bytes p(104, 0);
    put_text(p, 0, "NVCP");
    put(p, 4, 4, 2);
    put(p, 6, more ? 1 : 0, 2);
    for (int i = 8; i < 40; ++i) p[i] = uint8_t(i);
    put(p, 40, items.size(), 4);
    put(p, 44, 0xFF, 4);
    uint32_t total = 0, last_id = 0;
    uint8_t last_origin = 0;
    for (const bytes &it : items) {
        total += it[12] | (it[13] << 8) | (it[14] << 16) | (uint32_t(it[15]) << 24);
        last_id = it[4] | (it[5] << 8) | (it[6] << 16) | (uint32_t(it[7]) << 24);
        last_origin = it[8];
        p.insert(p.end(), it.begin(), it.end());
    }
    if (more) {
        put(p, 48, last_id, 4);
        p[52] = last_origin;
    }
    put(p, 56, total, 4);
    put(p, 60, p.size() - 104, 4);
    put(p, 64, 4096, 8);
    put(p, 72, 8192, 8);
    put(p, 80, 2026, 2);
    p[82] = 12;
    p[83] = 17;
    put_text(p, 84, "builder-1.0_x");
    return p;
}

nv_api_catalogue_request first_request(uint32_t limit = 100)
{
    nv_api_catalogue_request r{};
    r.limit = limit;
    r.deadline_ns = 123456789;
    return r;
}

int check(const bytes &page, const nv_api_catalogue_request &req)
{
    nv_api_catalogue_page out;
    return nv_api_catalogue_page_check(page.data(), page.size(), &req, &out);
}

TEST(CataloguePages, RequestLayout)
{
    nv_api_catalogue_request r = first_request(500);
    r.continuation = true;
    r.after_id = 0x01020304;
    r.after_origin = 1;
    for (int i = 0; i < 32; ++i) r.identity[i] = uint8_t(0xA0 + i);
    uint8_t out[64];
    ASSERT_EQ(nv_api_catalogue_request_encode(&r, out), 0);
    bytes want(64, 0);
    put_text(want, 0, "NVCQ");
    put(want, 4, 1, 2);
    want[6] = 3;
    put(want, 8, 123456789, 8);
    put(want, 16, 0x01020304, 4);
    want[20] = 1;
    put(want, 24, 500, 4);
    put(want, 28, 0xFF000, 4);
    for (int i = 0; i < 32; ++i) want[32 + i] = uint8_t(0xA0 + i);
    EXPECT_EQ(bytes(out, out + 64), want);

    r.continuation = false;
    ASSERT_EQ(nv_api_catalogue_request_encode(&r, out), 0);
    EXPECT_EQ(out[6], 0);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(out[i], 0) << i;
    for (int i = 32; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
    r.limit = 501;
    EXPECT_EQ(nv_api_catalogue_request_encode(&r, out), -EINVAL);
    r.limit = 0;
    EXPECT_EQ(nv_api_catalogue_request_encode(&r, out), -EINVAL);
}

TEST(CataloguePages, EmptyPageAndLengthBounds)
{
    bytes empty = catalogue_page({});
    ASSERT_EQ(empty.size(), 104u);
    nv_api_catalogue_page out;
    nv_api_catalogue_request req = first_request();
    ASSERT_EQ(nv_api_catalogue_page_check(empty.data(), empty.size(), &req, &out), 0);
    EXPECT_EQ(out.count, 0u);
    EXPECT_STREQ(out.builder, "builder-1.0_x");
    EXPECT_EQ(nv_api_catalogue_page_check(empty.data(), 103, &req, &out), -EBADMSG);
    bytes huge(1048577, 0);
    memcpy(huge.data(), empty.data(), 104);
    put(huge, 60, huge.size() - 104, 4);
    EXPECT_EQ(check(huge, req), -EBADMSG);
}

TEST(CataloguePages, ItemsAndMetadataWalk)
{
    auto meta = [](bytes &r) {
        append_text(r, "Acme"); /* bit 0 vendor */
        append_u32(r, 2); /* bit 1 country: two strings */
        append_text(r, "DE");
        append_text(r, "FR");
        append_u32(r, 1); /* bit 5 tags */
        append_text(r, "mail");
    };
    bytes page = catalogue_page({item(7, 0, 0x23, meta), item(7, 1, 0, nullptr), item(9, 0, 0, nullptr)}, true);
    nv_api_catalogue_request req = first_request(3);
    nv_api_catalogue_page out;
    ASSERT_EQ(nv_api_catalogue_page_check(page.data(), page.size(), &req, &out), 0);
    EXPECT_TRUE(out.more);
    EXPECT_EQ(out.last_id, 9u);
    size_t at = 0;
    nv_api_catalogue_item it;
    std::vector<uint32_t> ids;
    while (nv_api_catalogue_item_next(&out, &at, &it)) {
        ids.push_back(it.id);
        EXPECT_EQ(std::string(it.name.bytes, it.name.length), "Mail");
        EXPECT_EQ(it.category_count, 1u);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 7, 9}));
    req.limit = 2;
    EXPECT_EQ(check(page, req), -EBADMSG) << "more items than asked for";
}

TEST(CataloguePages, EveryBrokenRuleIsMalformed)
{
    const nv_api_catalogue_request req = first_request();
    nv_api_catalogue_request cont = req;
    cont.continuation = true;
    cont.after_id = 7;
    cont.after_origin = 0;
    const std::vector<bytes> two = {item(7, 0, 0, nullptr), item(8, 0, 0, nullptr)};
    struct mutation {
        const char *what;
        std::function<bytes()> make;
        const nv_api_catalogue_request *request;
    };
    const mutation cases[] = {
        {"magic", [&] { bytes p = catalogue_page(two); p[3] = 'Q'; return p; }, &req},
        {"version", [&] { bytes p = catalogue_page(two); p[4] = 3; return p; }, &req},
        {"flag bit 1", [&] { bytes p = catalogue_page(two); p[6] |= 2; return p; }, &req},
        {"mask bit 8", [&] { bytes p = catalogue_page(two); put(p, 44, 0x1FF, 4); return p; }, &req},
        {"reserved 53", [&] { bytes p = catalogue_page(two); p[53] = 1; return p; }, &req},
        {"reserved 100", [&] { bytes p = catalogue_page(two); p[103] = 1; return p; }, &req},
        {"estimate sum", [&] { bytes p = catalogue_page(two); put(p, 56, 129, 4); return p; }, &req},
        {"items length", [&] { bytes p = catalogue_page(two); put(p, 60, 1, 4); return p; }, &req},
        {"mapped zero", [&] { bytes p = catalogue_page(two); put(p, 64, 0, 8); return p; }, &req},
        {"month 13", [&] { bytes p = catalogue_page(two); p[82] = 13; return p; }, &req},
        {"builder empty", [&] { bytes p = catalogue_page(two); memset(p.data() + 84, 0, 16); return p; }, &req},
        {"builder gap", [&] { bytes p = catalogue_page(two); p[84 + 3] = 0; return p; }, &req},
        {"builder char", [&] { bytes p = catalogue_page(two); p[84] = '/'; return p; }, &req},
        {"last id without more", [&] { bytes p = catalogue_page(two); put(p, 48, 8, 4); return p; }, &req},
        {"more without items", [&] { return catalogue_page({}, true); }, &req},
        {"more with wrong last", [&] { bytes p = catalogue_page(two, true); put(p, 48, 7, 4); return p; }, &req},
        {"order", [&] { return catalogue_page({item(8, 0, 0, nullptr), item(7, 0, 0, nullptr)}); }, &req},
        {"repeated item", [&] { return catalogue_page({item(8, 0, 0, nullptr), item(8, 0, 0, nullptr)}); }, &req},
        {"not after position", [&] { return catalogue_page(two); }, &cont},
        {"origin 2", [&] { return catalogue_page({item(7, 2, 0, nullptr)}); }, &req},
        {"estimate zero", [&] { return catalogue_page({item(7, 0, 0, nullptr, 0)}); }, &req},
        {"item mask outside page", [&] { bytes p = catalogue_page({item(7, 0, 1, [](bytes &r) { append_text(r, "v"); })}); put(p, 44, 0x02, 4); return p; }, &req},
        {"missing metadata", [&] { return catalogue_page({item(7, 0, 1, nullptr)}); }, &req},
        {"trailing bytes", [&] { return catalogue_page({item(7, 0, 0, [](bytes &r) { r.push_back(0); })}); }, &req},
        {"NUL in text", [&] { return catalogue_page({item(7, 0, 1, [](bytes &r) { append_text(r, std::string("a\0b", 3)); })}); }, &req},
        {"overlong UTF-8", [&] { return catalogue_page({item(7, 0, 1, [](bytes &r) { append_text(r, "\xC0\xAF"); })}); }, &req},
        {"surrogate", [&] { return catalogue_page({item(7, 0, 1, [](bytes &r) { append_text(r, "\xED\xA0\x80"); })}); }, &req},
        {"tag count too large", [&] { return catalogue_page({item(7, 0, 0x20, [](bytes &r) { append_u32(r, 1000); })}); }, &req},
    };
    ASSERT_EQ(check(catalogue_page(two), req), 0);
    for (const mutation &m : cases) EXPECT_EQ(check(m.make(), *m.request), -EBADMSG) << m.what;
    cont.after_id = 6;
    EXPECT_EQ(check(catalogue_page(two), cont), 0);
}

/* ---- situations ---- */

bytes batch(const std::vector<std::pair<uint64_t, std::string>> &entries, uint8_t kind = 0)
{
    bytes p(48, 0);
    put_text(p, 0, "NVSR");
    p[4] = 1;
    p[5] = kind;
    put(p, 8, kind == 0 ? 5 : 0, 8);
    put(p, 16, 2, 8);
    put(p, 24, 3, 4);
    put(p, 28, entries.size(), 4);
    if (!entries.empty()) put(p, 32, entries.back().first, 8);
    for (const auto &e : entries) {
        put(p, p.size(), e.first, 8);
        append_text(p, e.second);
    }
    return p;
}

TEST(SituationsPages, RequestsAndABatch)
{
    uint8_t pull[24];
    ASSERT_EQ(nv_api_situations_pull_encode(0x1122, pull), 0);
    bytes want(24, 0);
    put_text(want, 0, "NVSQ");
    want[4] = 1;
    want[5] = 1;
    put(want, 8, 0x1122, 8);
    put(want, 16, 256, 4);
    EXPECT_EQ(bytes(pull, pull + 24), want);

    uint64_t seqs[] = {9, 3};
    uint8_t ack[40];
    ASSERT_EQ(nv_api_situations_ack_encode(77, seqs, 2, ack, sizeof ack), 40);
    EXPECT_EQ(ack[5], 2);
    EXPECT_EQ(ack[16], 2);
    EXPECT_EQ(ack[24], 9);
    EXPECT_EQ(ack[32], 3);
    EXPECT_EQ(nv_api_situations_ack_encode(77, seqs, 0, ack, sizeof ack), -EINVAL);
    EXPECT_EQ(nv_api_situations_ack_encode(77, seqs, 2, ack, 39), -EINVAL);

    bytes b = batch({{4, "{\"a\":1}"}, {9, "{}"}});
    nv_api_situations_batch out;
    ASSERT_EQ(nv_api_situations_batch_check(0, b.data(), b.size(), &out), 0);
    size_t at = 0;
    nv_api_situation s;
    std::vector<std::string> texts;
    while (nv_api_situations_entry_next(&out, &at, &s)) texts.emplace_back(s.json.bytes, s.json.length);
    EXPECT_EQ(texts, (std::vector<std::string>{"{\"a\":1}", "{}"}));
    bytes missing = batch({}, 2);
    ASSERT_EQ(nv_api_situations_batch_check(0, missing.data(), missing.size(), &out), 0);
    EXPECT_TRUE(out.missing);
}

TEST(SituationsPages, BrokenBatchesAndAcks)
{
    struct mutation {
        const char *what;
        bytes page;
        int32_t status = 0;
    };
    bytes kind2 = batch({{4, "{}"}}, 2);
    put(kind2, 8, 0, 8);
    std::vector<mutation> cases = {
        {"status word", batch({{4, "{}"}}), 1},
        {"kind 2 with entries", kind2},
        {"kind 1", [] { bytes p = batch({}); p[5] = 1; return p; }()},
        {"epoch zero", [] { bytes p = batch({{4, "{}"}}); put(p, 8, 0, 8); return p; }()},
        {"sequence zero", batch({{0, "{}"}})},
        {"not ascending", [] { bytes p = batch({{4, "{}"}, {4, "{}"}}); return p; }()},
        {"last sequence", [] { bytes p = batch({{4, "{}"}}); put(p, 32, 5, 8); return p; }()},
        {"more is 2", [] { bytes p = batch({}); put(p, 40, 2, 4); return p; }()},
        {"reserved 44", [] { bytes p = batch({}); p[44] = 1; return p; }()},
        {"not an object", batch({{4, "[1]"}})},
        {"bad json", batch({{4, "{\"a\":}"}})},
        {"trailing byte", [] { bytes p = batch({{4, "{}"}}); p.push_back(0); return p; }()},
        {"count above entries", [] { bytes p = batch({{4, "{}"}}); put(p, 28, 2, 4); return p; }()},
        {"empty entry", batch({{4, ""}})},
    };
    for (const mutation &m : cases) {
        nv_api_situations_batch out;
        EXPECT_EQ(nv_api_situations_batch_check(m.status, m.page.data(), m.page.size(), &out), -EBADMSG) << m.what;
    }
    bytes ack(24, 0);
    put_text(ack, 0, "NVSR");
    ack[4] = 1;
    put(ack, 8, 2, 4);
    put(ack, 12, 1, 4);
    nv_api_situations_ack a;
    ASSERT_EQ(nv_api_situations_ack_check(0, ack.data(), ack.size(), &a), 0);
    EXPECT_EQ(a.acked, 2u);
    EXPECT_EQ(a.unknown, 1u);
    EXPECT_EQ(nv_api_situations_ack_check(0, ack.data(), 23, &a), -EBADMSG);
    ack[21] = 1;
    EXPECT_EQ(nv_api_situations_ack_check(0, ack.data(), 24, &a), -EBADMSG);
}

/* ---- map upload ---- */

TEST(MapPages, RequestAndAnswers)
{
    uint8_t expected[32];
    for (int i = 0; i < 32; ++i) expected[i] = uint8_t(i);
    uint8_t out[80 + 5];
    ASSERT_EQ(nv_api_map_request_encode("blocklist", false, expected, "hello", 5, out, sizeof out), 85);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "NVMQ");
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[7], 9);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 8), 9), "blocklist");
    EXPECT_EQ(out[8 + 9], 0);
    EXPECT_EQ(out[40 + 31], 31);
    EXPECT_EQ(out[72], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 80), 5), "hello");
    EXPECT_EQ(nv_api_map_request_encode("blocklist", true, expected, "x", 1, out, sizeof out), -EINVAL);
    EXPECT_EQ(nv_api_map_request_encode(std::string(32, 'm').c_str(), false, nullptr, "x", 1, out, sizeof out), -EINVAL);

    const std::string v(64, 'a');
    const std::string ok = "{\"status\":\"ok\",\"data\":{\"name\":\"blocklist\",\"outcome\":\"activated\",\"version\":\"" + v +
                           "\",\"previous_version\":null,\"status\":{\"entries\":3}}}";
    const std::string err = "{\"status\":\"error\",\"error\":{\"code\":\"MAP_INVALID\",\"message\":\"bad\",\"version\":null}}";
    cJSON *answer = nullptr;
    EXPECT_EQ(nv_api_map_answer_check(0, ok.data(), ok.size(), "blocklist", &answer), 0);
    cJSON_Delete(answer);
    EXPECT_EQ(nv_api_map_answer_check(0, err.data(), err.size(), "blocklist", &answer), 0);
    cJSON_Delete(answer);
    const std::string broken[] = {
        "",
        "{\"status\":\"ok\",\"data\":{\"name\":\"other\",\"outcome\":\"activated\",\"version\":\"" + v + "\",\"previous_version\":null,\"status\":{}}}",
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocklist\",\"outcome\":\"activated\",\"version\":\"" + v + "\",\"status\":{}}}",
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocklist\",\"outcome\":\"new\",\"version\":\"" + v + "\",\"previous_version\":null,\"status\":{}}}",
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocklist\",\"outcome\":\"activated\",\"version\":\"" + std::string(64, 'A') + "\",\"previous_version\":null,\"status\":{}}}",
        "{\"status\":\"ok\",\"data\":{\"name\":\"blocklist\",\"outcome\":\"activated\",\"version\":\"" + v + "\",\"previous_version\":null,\"status\":{},\"x\":1}}",
        "{\"status\":\"error\",\"error\":{\"code\":\"\",\"message\":\"bad\"}}",
        "{\"status\":\"error\",\"error\":{\"code\":\"X\"}}",
        "{\"status\":\"error\",\"error\":{\"code\":\"X\",\"message\":\"m\"},\"data\":{}}",
        "{\"status\":\"ok\",\"status\":\"ok\"}",
        std::string(4097, ' '),
    };
    for (const std::string &b : broken) {
        EXPECT_EQ(nv_api_map_answer_check(0, b.data(), b.size(), "blocklist", &answer), -EBADMSG) << b.substr(0, 120);
        EXPECT_EQ(answer, nullptr);
    }
    EXPECT_EQ(nv_api_map_answer_check(3, ok.data(), ok.size(), "blocklist", &answer), -EBADMSG);
}

/* ---- policy ---- */

const char kTx[] = "0123abcd-0000-4000-8000-00000000beef";

bytes status_body()
{
    bytes b(236, 0);
    b[0] = 1; /* ready */
    b[1] = 0x01; /* etag present */
    put_text(b, 8, std::string(32, 'e'));
    put_text(b, 40, std::string(16, '1'));
    b[3] = 5;
    put_text(b, 172, "ready");
    return b;
}

bytes transaction_body(uint8_t op = 1, uint8_t state = 2, uint8_t flags = 0, uint8_t error = 0)
{
    bytes b(340, 0);
    b[0] = op;
    b[1] = state;
    b[2] = flags;
    b[3] = error;
    put(b, 4, 250, 4);
    put_text(b, 32, kTx);
    put_text(b, 68, std::string(64, 'f'));
    return b;
}

bytes policy_answer(uint8_t kind, const bytes &body, const std::string &message = "done")
{
    bytes p(16, 0);
    put_text(p, 0, "NVPR");
    put(p, 4, 1, 2);
    p[6] = kind;
    put(p, 8, message.size(), 2);
    put(p, 10, body.size(), 2);
    p.insert(p.end(), message.begin(), message.end());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

int policy_check(int32_t status, const bytes &p, int asked, int op = NV_API_POLICY_PUBLISH, const char *tx = kTx)
{
    nv_api_policy_answer a;
    return nv_api_policy_answer_check(status, p.data(), p.size(), asked, op, tx, &a);
}

TEST(PolicyPages, RequestLayouts)
{
    const std::string etag(32, 'c');
    nv_api_policy_request publish{NV_API_POLICY_COMMAND, false, kTx, etag.c_str(), "ART", 3};
    uint8_t out[96];
    ASSERT_EQ(nv_api_policy_request_encode(&publish, out, sizeof out), 83);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "NVPQ");
    EXPECT_EQ(out[4], 1);
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 8), 36), kTx);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 44), 32), etag);
    EXPECT_EQ(out[76], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 80), 3), "ART");

    nv_api_policy_request status_read{NV_API_POLICY_READ, false, nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(nv_api_policy_request_encode(&status_read, out, sizeof out), 80);
    for (int i = 5; i < 80; ++i) EXPECT_EQ(out[i], 0) << i;

    nv_api_policy_request poll{NV_API_POLICY_POLL, true, kTx, nullptr, nullptr, 0};
    ASSERT_EQ(nv_api_policy_request_encode(&poll, out, sizeof out), 80);
    EXPECT_EQ(out[7], 1);

    const nv_api_policy_request refused[] = {
        {NV_API_POLICY_COMMAND, false, "0123ABCD-0000-4000-8000-00000000BEEF", nullptr, nullptr, 0},
        {NV_API_POLICY_POLL, false, nullptr, nullptr, nullptr, 0},
        {NV_API_POLICY_READ, false, kTx, etag.c_str(), nullptr, 0},
        {NV_API_POLICY_POLL, false, kTx, nullptr, "A", 1},
        {NV_API_POLICY_READ, true, nullptr, nullptr, nullptr, 0},
        {3, false, kTx, nullptr, nullptr, 0},
    };
    for (const nv_api_policy_request &r : refused) EXPECT_EQ(nv_api_policy_request_encode(&r, out, sizeof out), -EINVAL);
}

TEST(PolicyPages, AcceptedCombinations)
{
    nv_api_policy_answer a;
    bytes st = policy_answer(1, status_body());
    ASSERT_EQ(nv_api_policy_answer_check(0, st.data(), st.size(), NV_API_POLICY_ASKED_STATUS, 0, nullptr, &a), 0);
    EXPECT_STREQ(a.message, "done");
    EXPECT_STREQ(a.status.etag, std::string(32, 'e').c_str());
    EXPECT_STREQ(a.status.reason, "ready");
    EXPECT_STREQ(a.status.artefact_sha256, "");
    EXPECT_EQ(policy_check(14, policy_answer(0, {}), NV_API_POLICY_ASKED_STATUS), 0);
    EXPECT_EQ(policy_check(14, st, NV_API_POLICY_ASKED_STATUS), -EBADMSG);
    EXPECT_EQ(policy_check(0, policy_answer(0, {}), NV_API_POLICY_ASKED_STATUS), -EBADMSG);

    bytes tx = policy_answer(2, transaction_body());
    EXPECT_EQ(policy_check(0, tx, NV_API_POLICY_ASKED_TRANSACTION), 0);
    EXPECT_EQ(policy_check(1, tx, NV_API_POLICY_ASKED_TRANSACTION), -EBADMSG);
    EXPECT_EQ(policy_check(15, policy_answer(0, {}), NV_API_POLICY_ASKED_TRANSACTION), 0);
    EXPECT_EQ(policy_check(0, tx, NV_API_POLICY_ASKED_TRANSACTION, 1, "0123abcd-0000-4000-8000-00000000aaaa"), -EBADMSG);

    EXPECT_EQ(policy_check(1, tx, NV_API_POLICY_ASKED_COMMAND), 0);
    EXPECT_EQ(policy_check(0, tx, NV_API_POLICY_ASKED_COMMAND, NV_API_POLICY_ROLLBACK), -EBADMSG);
    EXPECT_EQ(policy_check(5, tx, NV_API_POLICY_ASKED_COMMAND, NV_API_POLICY_ROLLBACK), 0);
    EXPECT_EQ(policy_check(5, policy_answer(0, {}), NV_API_POLICY_ASKED_COMMAND), 0);
    EXPECT_EQ(policy_check(5, st, NV_API_POLICY_ASKED_COMMAND), -EBADMSG);
    EXPECT_EQ(policy_check(18, policy_answer(0, {}), NV_API_POLICY_ASKED_COMMAND), -EBADMSG);
    EXPECT_EQ(policy_check(-1, policy_answer(0, {}), NV_API_POLICY_ASKED_COMMAND), -EBADMSG);
}

TEST(PolicyPages, BrokenAnswersAreMalformed)
{
    struct mutation {
        const char *what;
        bytes page;
        int asked;
    };
    auto with = [](bytes body, const std::function<void(bytes &)> &f) {
        f(body);
        return body;
    };
    const int S = NV_API_POLICY_ASKED_STATUS, T = NV_API_POLICY_ASKED_TRANSACTION;
    const mutation cases[] = {
        {"message byte 127", policy_answer(1, status_body(), "ok\x7f"), S},
        {"message control", policy_answer(1, status_body(), "ok\n"), S},
        {"message 192", policy_answer(1, status_body(), std::string(192, 'm')), S},
        {"body length", [&] { bytes p = policy_answer(1, status_body()); put(p, 10, 235, 2); return p; }(), S},
        {"kind 3", [&] { bytes p = policy_answer(1, status_body()); p[6] = 3; return p; }(), S},
        {"reserved 12", [&] { bytes p = policy_answer(1, status_body()); p[12] = 1; return p; }(), S},
        {"extra byte", [&] { bytes p = policy_answer(1, status_body()); p.push_back(0); return p; }(), S},
        {"publication 5", policy_answer(1, with(status_body(), [](bytes &b) { b[0] = 5; })), S},
        {"flag bit 5", policy_answer(1, with(status_body(), [](bytes &b) { b[1] |= 0x20; })), S},
        {"etag absent with flag", policy_answer(1, with(status_body(), [](bytes &b) { memset(b.data() + 8, 0, 32); })), S},
        {"etag uppercase", policy_answer(1, with(status_body(), [](bytes &b) { b[8] = 'E'; })), S},
        {"etag part filled", policy_answer(1, with(status_body(), [](bytes &b) { b[39] = 0; })), S},
        {"revision absent", policy_answer(1, with(status_body(), [](bytes &b) { memset(b.data() + 40, 0, 16); })), S},
        {"digest without flag", policy_answer(1, with(status_body(), [](bytes &b) { put_text(b, 56, std::string(64, 'a')); })), S},
        {"generation without bundle", policy_answer(1, with(status_body(), [](bytes &b) { put(b, 4, 1, 4); })), S},
        {"bound without bundle", policy_answer(1, with(status_body(), [](bytes &b) { b[1] |= 0x08; })), S},
        {"pending state without flag", policy_answer(1, with(status_body(), [](bytes &b) { b[2] = 1; })), S},
        {"reason alphabet", policy_answer(1, with(status_body(), [](bytes &b) { b[172] = 'R'; })), S},
        {"reason tail", policy_answer(1, with(status_body(), [](bytes &b) { b[172 + 6] = 'x'; })), S},
        {"published and done", policy_answer(2, transaction_body(1, 2, 1)), T},
        {"activated not done", policy_answer(2, transaction_body(1, 3, 0)), T},
        {"activated with error", policy_answer(2, transaction_body(1, 3, 1, 5)), T},
        {"rejected without error", policy_answer(2, transaction_body(1, 5, 1, 0)), T},
        {"rejected error 1", policy_answer(2, transaction_body(1, 5, 1, 1)), T},
        {"error while running", policy_answer(2, transaction_body(1, 1, 0, 4)), T},
        {"operation 3", policy_answer(2, transaction_body(3, 2)), T},
        {"bundle id without flag", policy_answer(2, with(transaction_body(), [](bytes &b) { put_text(b, 260, std::string(16, 'b')); })), T},
        {"generation without flag", policy_answer(2, with(transaction_body(), [](bytes &b) { put(b, 24, 3, 4); })), T},
        {"uuid dash", policy_answer(2, with(transaction_body(), [](bytes &b) { b[32 + 8] = 'a'; })), T},
        {"reserved 29", policy_answer(2, with(transaction_body(), [](bytes &b) { b[30] = 1; })), T},
        {"revision half", policy_answer(2, with(transaction_body(), [](bytes &b) { put_text(b, 212, "abc"); })), T},
    };
    for (const mutation &m : cases) EXPECT_EQ(policy_check(0, m.page, m.asked), -EBADMSG) << m.what;
    bytes done = policy_answer(2, transaction_body(1, 5, 1, 9));
    EXPECT_EQ(policy_check(0, done, T), 0) << "a rejected transaction with its error";
    bytes bundle = policy_answer(2, with(transaction_body(1, 3, 3), [](bytes &b) {
        put(b, 24, 4, 4);
        put_text(b, 260, std::string(16, 'b'));
    }));
    EXPECT_EQ(policy_check(0, bundle, T), 0);
}

/* The fuzz seeds double as byte fixtures: each is a valid page of the kind its first byte names. */
TEST(PageFixtures, SeedPagesAreAccepted)
{
    const char *names[] = {"catalogue", "catalogue_empty", "catalogue_continued", "situations", "map",
                           "policy_status", "policy_transaction", "policy_command"};
    for (const char *name : names) {
        std::ifstream in(std::string(NV_API_PAGE_FIXTURES) + "/" + name, std::ios::binary);
        bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(seed.empty()) << name;
        const uint8_t *p = seed.data() + 1;
        size_t n = seed.size() - 1;
        int rc = -1;
        nv_api_catalogue_request req = first_request(500);
        nv_api_catalogue_page page;
        nv_api_situations_batch batch;
        nv_api_policy_answer answer;
        cJSON *map = nullptr;
        switch (seed[0]) {
        case 0: rc = nv_api_catalogue_page_check(p, n, &req, &page); break;
        case 1:
            req.continuation = true;
            req.after_id = 3;
            rc = nv_api_catalogue_page_check(p, n, &req, &page);
            break;
        case 2: rc = nv_api_situations_batch_check(0, p, n, &batch); break;
        case 3: rc = nv_api_map_answer_check(0, reinterpret_cast<const char *>(p), n, "blocklist", &map); break;
        default:
            rc = nv_api_policy_answer_check(0, p, n, seed[0] - 4, NV_API_POLICY_PUBLISH, seed[0] > 4 ? kTx : nullptr,
                                            &answer);
        }
        cJSON_Delete(map);
        EXPECT_EQ(rc, 0) << name;
    }
}

TEST(ServiceCalls, FailedCallsMapToTheSharedAnswers)
{
    nv_api_failure f = nv_api_service_failure(-NV_ENOENT, "m");
    EXPECT_STREQ(f.code, "capability_unavailable");
    EXPECT_STREQ(f.reason, "not_provided");
    f = nv_api_service_failure(-NV_EAGAIN, "m");
    EXPECT_STREQ(f.reason, "owner_inactive");
    f = nv_api_service_failure(-NV_EOVERFLOW, "m");
    EXPECT_STREQ(f.code, "internal_error");
    EXPECT_EQ(f.reason, nullptr);
}

} // namespace
