#include "plugin/app_names.h"

#include <cstring>

#include "base/utf8.h"

namespace {

bool no_control_bytes(const char *bytes, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

bool usable_string(const nv_app_category_view *view, uint32_t string_id, const char **bytes, size_t *length) {
    if (view == nullptr || string_id > view->string_count || view->string_spans == nullptr ||
        view->string_bytes == nullptr)
        return false;
    const nv_app_span span = view->string_spans[string_id - 1];
    if (span.offset > view->string_bytes_length || span.length > view->string_bytes_length - span.offset) return false;
    *bytes = view->string_bytes + span.offset;
    *length = span.length;
    return true;
}

} /* namespace */

bool valid_utf8_name(const char *bytes, size_t length) {
    return bytes != nullptr && length >= 1 && length <= NV_APP_NAME_BYTES - 1 &&
           std::memchr(bytes, '\0', length) == nullptr && utf8_is_well_formed(bytes, length);
}

bool valid_text(const char *bytes, size_t length) {
    if (length == 0) return true;
    return bytes != nullptr && no_control_bytes(bytes, length) && utf8_is_well_formed(bytes, length);
}

bool valid_category_slug(const char *bytes, size_t length) {
    return bytes != nullptr && length >= 1 && std::memchr(bytes, '/', length) == nullptr &&
           no_control_bytes(bytes, length) && utf8_is_well_formed(bytes, length);
}

bool vendor_string(const nv_app_category_view *view, uint32_t string_id, const char **bytes, size_t *length) {
    if (bytes == nullptr || length == nullptr) return false;
    if (string_id == 0) {
        *bytes = "";
        *length = 0;
        return true;
    }
    return usable_string(view, string_id, bytes, length);
}

bool category_slug(const nv_app_category_view *view, uint32_t slug_index, const char **bytes, size_t *length) {
    if (view == nullptr || bytes == nullptr || length == nullptr || view->slug_indexes == nullptr ||
        slug_index >= view->slug_index_count)
        return false;
    const uint32_t string_id = view->slug_indexes[slug_index];
    return string_id != 0 && usable_string(view, string_id, bytes, length);
}
