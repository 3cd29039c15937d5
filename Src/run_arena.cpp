// Run-long storage from regions of transparent huge pages.
#include "run_arena.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t block_alignment = 64;

char* next_free = nullptr;
std::size_t bytes_left = 0;

// A fresh region of `length` bytes (a multiple of huge_page) starting on a huge-page boundary, or
// nullptr. The huge pages are advice: without them the region holds ordinary pages.
char* map_region(std::size_t length) {
    void* m = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (base + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t end = start + length;
    if (start > base) munmap(m, start - base);
    if (base + length + huge_page > end) munmap(reinterpret_cast<void*>(end), base + length + huge_page - end);
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(start);
}

}  // namespace

void* take_run_storage(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * huge_page) return nullptr;
    const std::size_t need = ((bytes == 0 ? 1 : bytes) + block_alignment - 1) / block_alignment * block_alignment;
    if (need > bytes_left) {
        const std::size_t length = (need + huge_page - 1) / huge_page * huge_page;
        char* region = map_region(length);
        if (region == nullptr) return nullptr;
        next_free = region;
        bytes_left = length;
    }
    void* block = next_free;
    next_free += need;
    bytes_left -= need;
    return block;
}
