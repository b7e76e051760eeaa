// The compiler's one sort. Its steps are fixed (pattern-defeating quicksort, step for step
// as Go's sort.Sort takes them), so elements that compare equal always end in the same
// order and every artefact listing them is reproducible across runs and tools.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// less(data, i, j): element i must come before element j. swap(data, i, j): exchange them.
typedef bool (*nrc_sort_less_fn)(void *data, uint64_t i, uint64_t j);
typedef void (*nrc_sort_swap_fn)(void *data, uint64_t i, uint64_t j);

// Sorts the n elements of data in place through the two callbacks; never touches the
// elements itself. Unstable, reentrant; 0 or 1 elements call neither callback.
void nrc_sort_go(uint64_t n, nrc_sort_less_fn less, nrc_sort_swap_fn swap, void *data);

#ifdef __cplusplus
}
#endif
