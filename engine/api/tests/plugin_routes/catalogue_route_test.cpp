/* GET /v1/catalogue over the services test plug-in with scripted NVCP pages: paging checks,
 * the answer and its item renderings, signed cursors, and refused pages. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "api/api_envelope.h"
#include "plugin_routes.h"

namespace {

using plugtest::bytes;

const char kService[] = "signatures.catalogue.page";

struct item_spec {
    uint32_t id;
    uint8_t origin;
    std::string name = "Mail";
    uint32_t estimate = 400;
    bool metadata = false;
};

void append_text(bytes &b, const std::string &s)
{
    plugtest::put(b, b.size(), s.size(), 4);
    b.insert(b.end(), s.begin(), s.end());
}

bytes item(const item_spec &spec)
{
    bytes r(16, 0);
    plugtest::put(r, 4, spec.id, 4);
    r[8] = spec.origin;
    plugtest::put(r, 10, spec.metadata ? 0x03 : 0, 2);
    plugtest::put(r, 12, spec.estimate, 4);
    append_text(r, spec.name);
    append_text(r, "mail");
    plugtest::put(r, r.size(), 1, 4);
    append_text(r, "work");
    append_text(r, "Work");
    append_text(r, "");
    if (spec.metadata) {
        append_text(r, "Acme \"Mail\"");
        plugtest::put(r, r.size(), 2, 4);
        append_text(r, "de");
        append_text(r, "fr");
    }
    plugtest::put(r, 0, r.size(), 4);
    return r;
}

/* Identity bytes 8..39 count up from 8, so every identity field has a known value. */
bytes page(const std::vector<item_spec> &items, bool more = false)
{
    bytes p(104, 0);
    plugtest::put_text(p, 0, "NVCP");
    plugtest::put(p, 4, 4, 2);
    plugtest::put(p, 6, more ? 1 : 0, 2);
    for (int i = 8; i < 40; ++i) p[i] = uint8_t(i);
    plugtest::put(p, 40, items.size(), 4);
    plugtest::put(p, 44, 0x03, 4);
    uint32_t total = 0;
    for (const item_spec &spec : items) {
        bytes r = item(spec);
        total += spec.estimate;
        p.insert(p.end(), r.begin(), r.end());
    }
    if (more && !items.empty()) {
        plugtest::put(p, 48, items.back().id, 4);
        p[52] = items.back().origin;
    }
    plugtest::put(p, 56, total, 4);
    plugtest::put(p, 60, p.size() - 104, 4);
    plugtest::put(p, 64, 4096, 8);
    plugtest::put(p, 72, 8192, 8);
    plugtest::put(p, 80, 2026, 2);
    p[82] = 12;
    p[83] = 7;
    plugtest::put_text(p, 84, "builder-1.0_x");
    return p;
}

std::string rendering(const item_spec &spec)
{
    std::string name;
    for (char c : spec.name) name += c == 0x1F ? std::string("\\u001f") : std::string(1, c);
    std::string metadata = spec.metadata ? "{\"vendor\":\"Acme \\\"Mail\\\"\",\"country\":[\"de\",\"fr\"]}" : "{}";
    return "{\"id\":\"" + std::to_string(spec.id) + "\",\"name\":\"" + name + "\",\"slug\":\"mail\",\"origin\":\"" +
           (spec.origin ? "custom" : "bundle") +
           "\",\"state\":\"active\",\"categories\":[{\"slug\":\"work\",\"label\":\"Work\",\"icon\":null}],\"metadata\":" +
           metadata + "}";
}

class Catalogue : public plugtest::Host {
protected:
    void SetUp() override
    {
        Host::SetUp();
        nv_api_route_binding b = binding();
        ASSERT_EQ(nv_api_catalogue_register(&b), 0);
    }

    plugtest::outcome get(famtest::Server &server, const std::string &query)
    {
        return plugtest::exchange(server, "GET", "/v1/catalogue" + query);
    }

    /* The next_cursor of a page of two items that says more follow. */
    std::string first_page(famtest::Server &server);
    void paging_checks(famtest::Server &server);
    void continuation(famtest::Server &server, const std::string &cursor);
    void refused_cursors(famtest::Server &server, const std::string &cursor);
    void refused_pages(famtest::Server &server);
    void status_words(famtest::Server &server);

    plugtest::Script script;
};

TEST(CatalogueRegistration, RefusesAMissingBindingPart)
{
    nv_api_route_binding b{};
    EXPECT_EQ(nv_api_catalogue_register(nullptr), EINVAL);
    EXPECT_EQ(nv_api_catalogue_register(&b), EINVAL) << "no telemetry registry";
    b.telemetry = &b;
    EXPECT_EQ(nv_api_catalogue_register(&b), EINVAL) << "no executor accessor";
}

TEST_F(Catalogue, TheRouteOverTheServicesPlugin)
{
    famtest::Server server(false);
    paging_checks(server);
    std::string cursor = first_page(server);
    ASSERT_EQ(cursor.size(), 115u);
    continuation(server, cursor);
    refused_cursors(server, cursor);
    refused_pages(server);
    status_words(server);
}

void Catalogue::paging_checks(famtest::Server &server)
{
    for (const char *limit : {"0", "007", "501", "1000", "", "-1", "2x"}) {
        plugtest::outcome o = get(server, std::string("?limit=") + limit);
        EXPECT_EQ(o.status, 400) << limit;
        EXPECT_EQ(o.message, "limit must be a decimal integer from 1 to 500") << limit;
    }
    EXPECT_TRUE(script.calls(kService).empty());

    script.answer(kService, 0, page({}));
    plugtest::outcome empty = get(server, "?limit=500");
    EXPECT_EQ(empty.status, 200) << empty.reply.body;
    EXPECT_NE(empty.data.find("\"items\":[],\"next_cursor\":null"), std::string::npos) << empty.data;
    std::vector<bytes> calls = script.calls(kService);
    ASSERT_EQ(calls.size(), 1u);
    const bytes &request = calls[0];
    ASSERT_EQ(request.size(), 64u);
    EXPECT_EQ(std::string(request.begin(), request.begin() + 4), "NVCQ");
    EXPECT_EQ(request[6], 0) << "a first page";
    EXPECT_EQ(request[24] | request[25] << 8, 500);
    EXPECT_EQ(request[28] | request[29] << 8 | request[30] << 16, 0xFF000);

    get(server, "");
    EXPECT_EQ(script.calls(kService).back()[24], 200) << "the default limit";
}

std::string Catalogue::first_page(famtest::Server &server)
{
    item_spec first{3, 0, std::string("Mail\x1f", 5), 0, true};
    first.estimate = uint32_t(rendering(first).size() + 1);
    item_spec second{7, 0};
    script.answer(kService, 0, page({first, second}, true));
    plugtest::outcome o = get(server, "?limit=2");
    EXPECT_EQ(o.status, 200) << o.reply.body;
    cJSON *data = cJSON_Parse(o.data.c_str());
    const char *cursor = cJSON_GetStringValue(cJSON_GetObjectItem(data, "next_cursor"));
    std::string next = cursor ? cursor : "";
    cJSON_Delete(data);
    EXPECT_EQ(o.data, std::string("{\"schema_version\":1,\"backend_id\":\"4f1c2a9e-7b3d-4e8a-9c21-5d6e7f8a9b0c\","
                                  "\"engine_instance\":\"") +
                          nv_api_engine_instance() +
                          "\",\"bundle_id\":\"1716151413121110\",\"bundle_version\":\"2026.12.7\","
                          "\"bundle_builder\":\"builder-1.0_x\",\"bundle_memory\":{\"mapped_bytes\":\"4096\","
                          "\"arena_bytes\":\"8192\"},\"revision\":\"1f1e1d1c1b1a1918\","
                          "\"generation\":\"1084818905618843912.589439264.656811300\",\"items\":[" +
                          rendering(first) + "," + rendering(second) + "],\"next_cursor\":\"" + next +
                          "\",\"available_metadata\":[\"vendor\",\"country\"]}");
    EXPECT_EQ(next.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    first.estimate -= 1;
    script.answer(kService, 0, page({first, second}, true));
    plugtest::outcome over = get(server, "?limit=2");
    EXPECT_EQ(over.code, "internal_error");
    EXPECT_EQ(over.message, "a catalogue item exceeds its byte estimate");
    return next;
}

void Catalogue::continuation(famtest::Server &server, const std::string &cursor)
{
    script.answer(kService, 0, page({{7, 1}, {9, 0}}));
    plugtest::outcome next = get(server, "?cursor=" + cursor);
    EXPECT_EQ(next.status, 200) << next.reply.body;
    EXPECT_NE(next.data.find("\"next_cursor\":null"), std::string::npos);
    bytes request = script.calls(kService).back();
    EXPECT_EQ(request[6], 3) << "a continuation";
    EXPECT_EQ(request[16], 7) << "after the last item delivered";
    EXPECT_EQ(request[20], 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(request[32 + i], 8 + i) << "the issuing page's identity";

    script.answer(kService, 0, page({{7, 1}, {7, 0}}));
    plugtest::outcome disordered = get(server, "?cursor=" + cursor);
    EXPECT_EQ(disordered.message, "catalogue items are out of order");

    script.answer(kService, 0, page({{7, 0}}));
    plugtest::outcome repeated = get(server, "?cursor=" + cursor);
    EXPECT_EQ(repeated.message, "catalogue items are out of order") << "not after the cursor's position";

    bytes other = page({{8, 0}});
    other[20] ^= 1;
    script.answer(kService, 0, other);
    plugtest::outcome moved = get(server, "?cursor=" + cursor);
    EXPECT_EQ(moved.message, "the catalogue page identity differs from the requested one");
}

void Catalogue::refused_cursors(famtest::Server &server, const std::string &cursor)
{
    size_t calls = script.calls(kService).size();
    std::string flipped = cursor;
    for (size_t at : {size_t(0), size_t(30), size_t(80), size_t(113)}) {
        flipped = cursor;
        flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
        plugtest::outcome o = get(server, "?cursor=" + flipped);
        EXPECT_EQ(o.code, "invalid_cursor") << at;
        EXPECT_EQ(o.message, "the cursor was altered or issued by another engine instance") << at;
    }
    std::string leftover = cursor;
    leftover.back() = leftover.back() == 'B' ? 'C' : 'B';
    for (const std::string &bad : {cursor.substr(1), cursor + "A", cursor.substr(0, 114) + "%2B", leftover}) {
        plugtest::outcome o = get(server, "?cursor=" + bad);
        EXPECT_EQ(o.code, "invalid_cursor") << bad;
        if (bad != leftover) {
            EXPECT_EQ(o.message, "the cursor is not a catalogue cursor") << bad;
        }
    }
    EXPECT_EQ(script.calls(kService).size(), calls) << "refused before any call";
}

void Catalogue::refused_pages(famtest::Server &server)
{
    const struct {
        const char *message;
        std::function<void(bytes &)> breaks;
    } cases[] = {
        {"the catalogue page has an invalid length", [](bytes &p) { p.resize(103); }},
        {"the catalogue page format is unknown", [](bytes &p) { p[4] = 3; }},
        {"the catalogue page has unknown flags", [](bytes &p) { p[6] = 2; }},
        {"the catalogue page has nonzero reserved bytes", [](bytes &p) { p[101] = 1; }},
        {"the catalogue page length disagrees with its items", [](bytes &p) { p[60] += 1; }},
        {"the catalogue page has no bundle memory", [](bytes &p) { plugtest::put(p, 64, 0, 8); }},
        {"the catalogue page has an invalid bundle build date", [](bytes &p) { p[82] = 13; }},
        {"the catalogue page has an invalid bundle builder_id", [](bytes &p) { p[85] = '!'; }},
        {"the catalogue page names unknown metadata", [](bytes &p) { p[45] = 1; }},
        {"the catalogue page holds more items than requested", [](bytes &p) { p[40] = 3; }},
        {"a catalogue item has an unknown origin or state", [](bytes &p) { p[104 + 9] = 2; }},
        {"the catalogue page byte estimate is inconsistent", [](bytes &p) { p[56] += 1; }},
    };
    for (const auto &c : cases) {
        bytes p = page({{1, 0}, {2, 0}});
        c.breaks(p);
        script.answer(kService, 0, p);
        plugtest::outcome o = get(server, "?limit=2");
        EXPECT_EQ(o.status, 500) << c.message;
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.data, "<none>") << "nothing of the page is relayed";
    }
}

void Catalogue::status_words(famtest::Server &server)
{
    const struct {
        int32_t status;
        int http;
        const char *code, *message;
    } cases[] = {
        {2, 503, "capability_unavailable", "no coherent signature bundle and policy are active"},
        {3, 429, "busy", "the catalogue reader is in use"},
        {4, 409, "stale_catalogue", "the catalogue changed since this cursor was issued; restart from the first page"},
        {5, 503, "response_too_large", "a single catalogue item exceeds the response size limit"},
        {6, 504, "deadline_exceeded", "the catalogue copy did not finish in time"},
        {1, 500, "internal_error", "the catalogue service failed"},
        {9, 500, "internal_error", "the catalogue service failed"},
    };
    for (const auto &c : cases) {
        script.answer(kService, c.status, {});
        plugtest::outcome o = get(server, "");
        EXPECT_EQ(o.status, c.http) << c.status;
        EXPECT_EQ(o.code, c.code) << c.status;
        EXPECT_EQ(o.message, c.message) << c.status;
    }
}

} // namespace
