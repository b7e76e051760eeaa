/* Arbitrary bytes as a Parquet file: opening and reading every column of every row group
 * either fails with a status and a message or yields exactly the rows the footer promises. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "parquet_kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;
    carquet_reader_options opts;
    carquet_reader_options_init(&opts);
    opts.max_page_size = 1 << 20;
    carquet_error err{};
    carquet_reader *r = carquet_reader_open_stream(f, &opts, &err);
    if (!r) {
        if (err.status >= 0 || err.message[0] == '\0') std::abort();
        std::fclose(f);
        return 0;
    }
    const carquet_schema *s = carquet_reader_schema(r);
    std::vector<int16_t> defs(256);
    std::vector<uint8_t> values(256 * 16);
    for (int g = 0; g < carquet_reader_num_row_groups(r); ++g) {
        carquet_row_group_metadata md{};
        if (carquet_reader_row_group_metadata(r, g, &md) != 0) std::abort();
        for (int c = 0; c < carquet_schema_num_columns(s); ++c) {
            carquet_column_reader *cr = carquet_reader_get_column(r, g, c, &err);
            if (!cr) {
                if (err.status >= 0 || err.message[0] == '\0') std::abort();
                continue;
            }
            int64_t rows = 0;
            for (;;) {
                int64_t nv = 0;
                const int64_t n = carquet_column_read_batch(cr, values.data(), 256, defs.data(), nullptr, &nv);
                if (n < 0) break;
                if (n == 0) {
                    if (rows != md.num_rows) std::abort();  // a clean end must deliver every row
                    break;
                }
                if (nv > n) std::abort();
                if (carquet_schema_column_type(s, c) == CARQUET_TYPE_BYTE_ARRAY) {
                    const auto *a = reinterpret_cast<const carquet_byte_array *>(values.data());
                    uint8_t sink = 0;
                    for (int64_t i = 0; i < nv; ++i)
                        if (a[i].length > 0) sink ^= a[i].data[a[i].length - 1];
                    // Every value's last byte is read, so a length past the buffer trips ASan.
                    volatile uint8_t keep = sink;
                    (void)keep;
                }
                rows += n;
            }
            carquet_column_reader_free(cr);
        }
    }
    for (int i = 0; i < carquet_reader_num_metadata(r); ++i) {
        const char *k, *v;
        if (carquet_reader_metadata(r, i, &k, &v) != 0 || !k) std::abort();
    }
    carquet_reader_close(r);
    std::fclose(f);
    return 0;
}
