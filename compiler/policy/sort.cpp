#include "policy/sort.h"

namespace {

struct Sorter {
    nrc_sort_less_fn less_fn;
    nrc_sort_swap_fn swap_fn;
    void *data;

    bool less(uint64_t i, uint64_t j) const { return less_fn(data, i, j); }
    void swap(uint64_t i, uint64_t j) const { swap_fn(data, i, j); }

    void insertion_sort(uint64_t a, uint64_t b) const {
        for (uint64_t i = a + 1; i < b; ++i)
            for (uint64_t j = i; j > a && less(j, j - 1); --j) swap(j, j - 1);
    }

    void sift_down(uint64_t root, uint64_t hi, uint64_t first) const {
        for (;;) {
            uint64_t child = 2 * root + 1;
            if (child >= hi) return;
            if (child + 1 < hi && less(first + child, first + child + 1)) ++child;
            if (!less(first + root, first + child)) return;
            swap(first + root, first + child);
            root = child;
        }
    }

    void heap_sort(uint64_t a, uint64_t b) const {
        uint64_t hi = b - a;
        for (uint64_t i = (hi - 1) / 2 + 1; i-- > 0;) sift_down(i, hi, a);
        for (uint64_t i = hi; i-- > 0;) {
            swap(a, a + i);
            sift_down(0, i, a);
        }
    }

    // Shifts 13, 17, 5 are the generator Go's sort.Sort steps with; any other triple
    // moves different elements and so changes the order of equal keys.
    void break_patterns(uint64_t a, uint64_t b) const {
        uint64_t length = b - a;
        uint64_t state = length;
        uint64_t modulus = 1;
        while (modulus <= length) modulus <<= 1;
        uint64_t q = length / 4;
        for (uint64_t p = a + 2 * q - 1; p <= a + 2 * q + 1; ++p) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            uint64_t other = state & (modulus - 1);
            if (other >= length) other -= length;
            swap(p, a + other);
        }
    }

    // Median of three index variables by three ordering steps; swaps counts the
    // variable exchanges, which is what tells an increasing range from a decreasing one.
    uint64_t median(uint64_t x, uint64_t y, uint64_t z, int &swaps) const {
        auto order = [&](uint64_t &u, uint64_t &v) {
            if (less(v, u)) {
                uint64_t t = u;
                u = v;
                v = t;
                ++swaps;
            }
        };
        order(x, y);
        order(y, z);
        order(x, y);
        return y;
    }

    enum Hint { unknown, increasing, decreasing };

    uint64_t choose_pivot(uint64_t a, uint64_t b, Hint &hint) const {
        uint64_t length = b - a;
        uint64_t q = length / 4;
        uint64_t i = a + q, j = a + 2 * q, k = a + 3 * q;
        int swaps = 0;
        if (length >= 50) {
            i = median(i - 1, i, i + 1, swaps);
            j = median(j - 1, j, j + 1, swaps);
            k = median(k - 1, k, k + 1, swaps);
        }
        j = median(i, j, k, swaps);
        hint = swaps == 0 ? increasing : swaps == 12 ? decreasing : unknown;
        return j;
    }

    void reverse_range(uint64_t a, uint64_t b) const {
        for (uint64_t i = a, j = b - 1; i < j; ++i, --j) swap(i, j);
    }

    bool partial_insertion_sort(uint64_t a, uint64_t b) const {
        uint64_t i = a + 1;
        for (int round = 0; round < 5; ++round) {
            while (i < b && !less(i, i - 1)) ++i;
            if (i == b) return true;
            if (b - a < 50) return false;
            swap(i, i - 1);
            if (i - a >= 2)
                for (uint64_t j = i - 1; j >= 1 && less(j, j - 1); --j) swap(j, j - 1);
            if (b - i >= 2)
                for (uint64_t j = i + 1; j < b && less(j, j - 1); ++j) swap(j, j - 1);
        }
        return false;
    }

    uint64_t partition_equal(uint64_t a, uint64_t b, uint64_t pivot) const {
        swap(a, pivot);
        uint64_t i = a + 1, j = b - 1;
        for (;;) {
            while (i <= j && !less(a, i)) ++i;
            while (i <= j && less(a, j)) --j;
            if (i > j) return i;
            swap(i, j);
            ++i;
            --j;
        }
    }

    // The scans stop as soon as i passes j, and i starts at a + 1, so j never drops
    // below a: unsigned indexes cannot wrap.
    uint64_t partition(uint64_t a, uint64_t b, uint64_t pivot, bool &already) const {
        swap(a, pivot);
        uint64_t i = a + 1, j = b - 1;
        while (i <= j && less(i, a)) ++i;
        while (i <= j && !less(j, a)) --j;
        if (i > j) {
            swap(j, a);
            already = true;
            return j;
        }
        swap(i, j);
        ++i;
        --j;
        for (;;) {
            while (i <= j && less(i, a)) ++i;
            while (i <= j && !less(j, a)) --j;
            if (i > j) break;
            swap(i, j);
            ++i;
            --j;
        }
        swap(j, a);
        already = false;
        return j;
    }

    void pdqsort(uint64_t a, uint64_t b, int limit) const {
        bool was_balanced = true, was_partitioned = true;
        for (;;) {
            uint64_t length = b - a;
            if (length <= 12) {
                insertion_sort(a, b);
                return;
            }
            if (limit == 0) {
                heap_sort(a, b);
                return;
            }
            if (!was_balanced) {
                break_patterns(a, b);
                --limit;
            }
            Hint hint;
            uint64_t pivot = choose_pivot(a, b, hint);
            if (hint == decreasing) {
                reverse_range(a, b);
                pivot = (b - 1) - (pivot - a);
                hint = increasing;
            }
            if (was_balanced && was_partitioned && hint == increasing &&
                partial_insertion_sort(a, b))
                return;
            if (a > 0 && !less(a - 1, pivot)) {
                a = partition_equal(a, b, pivot);
                continue;
            }
            bool already = false;
            uint64_t mid = partition(a, b, pivot, already);
            was_partitioned = already;
            uint64_t left = mid - a, right = b - mid;
            if (left < right) {
                was_balanced = left >= length / 8;
                pdqsort(a, mid, limit);
                a = mid + 1;
            } else {
                was_balanced = right >= length / 8;
                pdqsort(mid + 1, b, limit);
                b = mid;
            }
        }
    }
};

}  // namespace

void nrc_sort_go(uint64_t n, nrc_sort_less_fn less, nrc_sort_swap_fn swap, void *data) {
    int limit = 0;
    for (uint64_t m = n; m != 0; m >>= 1) ++limit;
    Sorter{less, swap, data}.pdqsort(0, n, limit);
}
