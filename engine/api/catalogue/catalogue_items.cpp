/* Catalogue items as JSON, written straight into the job's rendering area. Each item must fit
 * the byte estimate its page gave for it, so the page's total bounds the whole answer. */
#include <cstdio>
#include <cstring>

#include "api/catalogue/catalogue_internal.h"

namespace {

const char *const kMetadataNames[] = {"vendor", "country", "description", "homepage",
                                      "image_url", "tags", "icon", "vendor_icon"};
constexpr uint16_t kListBits = (1u << 1) | (1u << 5);

/* Appends to a fixed area; once full it stays full. */
struct writer {
    char *at;
    size_t size, used;
    bool full;

    void bytes(const char *p, size_t n)
    {
        if (full || size - used < n) {
            full = true;
            return;
        }
        memcpy(at + used, p, n);
        used += n;
    }
    void text(const char *s) { bytes(s, strlen(s)); }
    void byte(char c) { bytes(&c, 1); }

    void string(nv_api_page_text t)
    {
        static const char kHex[] = "0123456789abcdef";
        byte('"');
        for (uint32_t i = 0; i < t.length; ++i) {
            unsigned char c = static_cast<unsigned char>(t.bytes[i]);
            switch (c) {
            case '"': text("\\\""); break;
            case '\\': text("\\\\"); break;
            case '\b': text("\\b"); break;
            case '\t': text("\\t"); break;
            case '\n': text("\\n"); break;
            case '\f': text("\\f"); break;
            case '\r': text("\\r"); break;
            default:
                if (c < 32 || c == 127) {
                    const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    bytes(escaped, sizeof escaped);
                } else {
                    byte(char(c));
                }
            }
        }
        byte('"');
    }

    void string_or_null(nv_api_page_text t)
    {
        if (t.length) string(t);
        else text("null");
    }
};

void render_item(writer &w, const nv_api_catalogue_item &item)
{
    char id[24];
    snprintf(id, sizeof id, "{\"id\":\"%u\",\"name\":", item.id);
    w.text(id);
    w.string(item.name);
    w.text(",\"slug\":");
    w.string(item.slug);
    w.text(item.origin ? ",\"origin\":\"custom\"" : ",\"origin\":\"bundle\"");
    w.text(item.state ? ",\"state\":\"tombstone\",\"categories\":[" : ",\"state\":\"active\",\"categories\":[");
    const uint8_t *cursor = item.categories;
    for (uint32_t i = 0; i < item.category_count; ++i) {
        if (i) w.byte(',');
        w.text("{\"slug\":");
        w.string(nv_api_page_text_next(&cursor));
        w.text(",\"label\":");
        w.string_or_null(nv_api_page_text_next(&cursor));
        w.text(",\"icon\":");
        w.string_or_null(nv_api_page_text_next(&cursor));
        w.byte('}');
    }
    w.text("],\"metadata\":{");
    cursor = item.metadata;
    bool first = true;
    for (uint16_t bit = 0; bit < 8; ++bit) {
        uint16_t flag = uint16_t(1u << bit);
        if (!(item.metadata_mask & flag)) continue;
        if (!first) w.byte(',');
        first = false;
        w.byte('"');
        w.text(kMetadataNames[bit]);
        w.text("\":");
        if (!(kListBits & flag)) {
            w.string(nv_api_page_text_next(&cursor));
            continue;
        }
        uint32_t n = nv_api_page_u32_next(&cursor);
        w.byte('[');
        for (uint32_t i = 0; i < n; ++i) {
            if (i) w.byte(',');
            w.string(nv_api_page_text_next(&cursor));
        }
        w.byte(']');
    }
    w.text("}}");
}

} // namespace

int nv_api_catalogue_render_items(const nv_api_catalogue_page *page, char *area, size_t size, size_t *length)
{
    if (size == 0) return NV_API_ITEMS_AREA_FULL;
    /* room for the terminating NUL */
    writer w{area, size - 1, 0, false};
    w.byte('[');
    size_t offset = 0;
    nv_api_catalogue_item item;
    bool first = true;
    while (nv_api_catalogue_item_next(page, &offset, &item) == 1) {
        size_t before = w.used;
        if (!first) w.byte(',');
        render_item(w, item);
        if (w.full) return NV_API_ITEMS_AREA_FULL;
        /* the separator counts against the estimate; a first item is held to the same bound */
        size_t rendered = w.used - before + (first ? 1 : 0);
        if (rendered > item.estimate) return NV_API_ITEMS_OVER_ESTIMATE;
        first = false;
    }
    w.byte(']');
    if (w.full) return NV_API_ITEMS_AREA_FULL;
    area[w.used] = '\0';
    *length = w.used;
    return 0;
}
