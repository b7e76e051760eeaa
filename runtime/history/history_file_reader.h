#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nv/nv_parquet_schema.h"
#include "nv/nv_parquet_store.h"

/* One store file found by a listing: enough to find it again and to order it. */
struct hfile_ref {
    uint32_t kind = 0;
    uint64_t min = 0;
    uint64_t max = 0;
    uint64_t day = 0;
    std::string suffix;
    std::string day_name;
    std::string name() const;
};

/* Lists the files of one kind in a source directory whose max > start and min <= end.
 * 0, or -1 with errno set. */
int hfile_list(int source_fd, uint32_t kind, uint64_t start, uint64_t end, std::vector<hfile_ref> &out);

/* The table a file holds: column tables by kind. */
const nv_parquet_column *hfile_columns(uint32_t kind, size_t *count);

/* Values of the wanted columns of one file, indexed by table position. Rows of skipped row
 * groups stay zero. */
struct hfile_table {
    struct column {
        bool wanted = false;
        bool text = false;
        bool nullable = false;
        std::vector<int64_t> values; /* numbers */
        std::vector<uint32_t> offset; /* texts: into the shared buffer */
        std::vector<uint32_t> length;
        std::vector<uint8_t> present; /* nullable columns */
    };
    uint64_t rows = 0;
    std::vector<column> columns;
    std::string text;

    bool has(int col) const { return col >= 0 && size_t(col) < columns.size() && columns[col].wanted; }
    bool is_null(int col, size_t row) const {
        const column &c = columns[col];
        return c.nullable && !c.present[row];
    }
    std::string_view str(int col, size_t row) const {
        const column &c = columns[col];
        if (c.nullable && !c.present[row]) return {};
        return std::string_view(text.data() + c.offset[row], c.length[row]);
    }
    int64_t num(int col, size_t row) const { return columns[col].values[row]; }
};

/* Files holding more rows than this are reported unreadable instead of read into memory.
 * NV_HISTORY_MAX_FILE_ROWS unless lowered (tests lower it to keep their files small). */
uint64_t hfile_max_rows();
void hfile_set_max_rows(uint64_t rows);

/* Reads files of one source, keeping the last day directory open for the next file. */
class hfile_reader {
public:
    explicit hfile_reader(int source_fd) : source_fd_(source_fd) {}
    ~hfile_reader();
    hfile_reader(const hfile_reader &) = delete;
    hfile_reader &operator=(const hfile_reader &) = delete;

    /* Reads the wanted table positions of the file (as a file of kind `as_kind`, its listed
     * kind when 0). With needed_rows (sorted), row groups holding none of them are skipped.
     * 0 on success, else an errno value: ENOENT when the file or its day is gone, EIO for a
     * file that is not a readable store file. */
    int read(const hfile_ref &file, const std::vector<int> &wanted, hfile_table &out,
             const std::vector<uint32_t> *needed_rows = nullptr, uint32_t as_kind = 0);

private:
    int day_fd(const hfile_ref &file);
    int source_fd_;
    int day_fd_ = -1;
    std::string day_name_;
};
