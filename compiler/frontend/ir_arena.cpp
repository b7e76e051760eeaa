#include "frontend/ir_arena.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The header keeps the payload on the system allocator's 16-byte alignment.
constexpr size_t kHeader = 16;

struct block_header {
    void *previous;
};
static_assert(sizeof(block_header) <= kHeader);

}  // namespace

extern "C" void *nrc_ir_alloc(nrc_ir *ir, size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > (SIZE_MAX - kHeader) / size) return nullptr;
    size_t total = kHeader + count * size;
    size_t budget = ir->budget ? ir->budget : NRC_IR_DEFAULT_BUDGET;
    if (ir->bytes > budget || total > budget - ir->bytes) return nullptr;
    auto *block = static_cast<unsigned char *>(std::calloc(1, total));
    if (!block) return nullptr;
    ir->bytes += total;
    reinterpret_cast<block_header *>(block)->previous = ir->blocks;
    ir->blocks = block;
    return block + kHeader;
}

extern "C" void nrc_ir_clear(nrc_ir *ir) {
    if (!ir) return;
    void *block = ir->blocks;
    while (block) {
        void *previous = static_cast<block_header *>(block)->previous;
        std::free(block);
        block = previous;
    }
    *ir = nrc_ir{};
}
