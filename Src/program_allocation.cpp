// Allocation for the programs: every operator new that cannot get its memory ends the run with the
// allocation message on standard error and exit status 1, from whichever thread it happens on,
// instead of throwing std::bad_alloc out of a solver or a parallel region (which would abort the
// process without a word). The nothrow forms still return a null pointer. Linked into the
// programs only; the test programs keep the standard operators.
#include <cerrno>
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
