// Allocation for the programs: every operator new that cannot get its memory ends the run with the
// allocation message on standard error and exit status 1, from whichever thread it happens on,
// instead of throwing std::bad_alloc out of a solver or a parallel region (which would abort the
// process without a word). The nothrow forms still return a null pointer. Linked into the
// programs only; the test programs keep the standard operators.
//
// The heap of the programs lies on transparent huge pages where the system offers them: on a
// virtual machine every first touch of a small page costs more than ten microseconds (the host
// fills its own page tables), and the tables of a run touch a few hundred of them.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "fortran_io.hpp"

namespace {

[[noreturn]] void out_of_memory(std::size_t bytes) {
    ftn::allocation_failure("", static_cast<unsigned long>(bytes), ENOMEM);
}

void* plain(std::size_t n) noexcept { return std::malloc(n != 0 ? n : 1); }

void* aligned(std::size_t n, std::align_val_t al) noexcept {
    std::size_t a = static_cast<std::size_t>(al);
    if (a < sizeof(void*)) a = sizeof(void*);
    void* p = nullptr;
    return posix_memalign(&p, a, n != 0 ? n : 1) == 0 ? p : nullptr;
}

void* checked(std::size_t n) {
    void* p = plain(n);
    if (p == nullptr) out_of_memory(n);
    return p;
}

void* checked(std::size_t n, std::align_val_t al) {
    void* p = aligned(n, al);
    if (p == nullptr) out_of_memory(n);
    return p;
}

}  // namespace

// Before the first use of the heap by the program: every thread allocates from the one heap (so
// the worker threads' storage lies on its huge pages too; they allocate little and seldom wait for
// each other), blocks up to 32 MiB come from it and stay there when freed (no fresh pages for every
// large table), the heap grows in steps of 4 MiB, and the part of it that starts on the next 2 MiB
// boundary is advised for huge pages before anything is written there. The allocator writes a
// header at the start of each block it carves and of the free rest; a huge page can only fill a
// 2 MiB range nothing has touched, so the heap is made to start one page below the boundary and to
// grow by a block that reaches past the advised range, whose headers both land outside it.
// Everything here is advice: where it fails, the heap keeps ordinary pages.
__attribute__((constructor(101))) static void heap_on_huge_pages() {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    constexpr std::uintptr_t page = 4096;
    constexpr std::size_t advised = std::size_t{4} << 20;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, static_cast<int>(advised));
    const auto now = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t boundary = (now + page + huge - 1) / huge * huge;
    if (sbrk(static_cast<std::intptr_t>(boundary - page - now)) == reinterpret_cast<void*>(-1)) return;
    void* volatile grow = std::malloc(advised + huge);
    if (grow == nullptr) return;
    const auto block = reinterpret_cast<std::uintptr_t>(grow);
    if (block < boundary && block + advised + huge > boundary + advised)
        madvise(reinterpret_cast<void*>(boundary), advised, MADV_HUGEPAGE);
    std::free(grow);
}

void* operator new(std::size_t n) { return checked(n); }
void* operator new[](std::size_t n) { return checked(n); }
void* operator new(std::size_t n, std::align_val_t al) { return checked(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return checked(n, al); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return plain(n); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept { return aligned(n, al); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
