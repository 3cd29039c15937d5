// Storage that a thread keeps from one call to the next. A thread_local object with a destructor
// makes the C library register that destructor when the thread first touches it, and the library
// aborts the process when that registration finds no memory. A thread_local pointer needs no
// registration: the object is made by operator new on first use (a failure ends the run with the
// program's allocation message) and is never destroyed, since the threads of the runtime's pool
// live until the process ends. Every object made is also kept on one process-wide list, so that it
// stays reachable to the end of the process (and to a leak checker) when its thread ends earlier,
// as the threads of a nested team do.
#pragma once

#include <atomic>

namespace thread_scratch_detail {
struct Kept {
    const void* object;
    Kept* next;
};
inline std::atomic<Kept*> kept{nullptr};
}  // namespace thread_scratch_detail

// The object `slot` points to, made on the first call of the thread.
template <class T>
T& thread_scratch(T*& slot) {
    if (slot == nullptr) {
        slot = new T();
        using thread_scratch_detail::Kept;
        Kept* k = new Kept{slot, thread_scratch_detail::kept.load(std::memory_order_relaxed)};
        while (!thread_scratch_detail::kept.compare_exchange_weak(k->next, k, std::memory_order_release,
                                                                  std::memory_order_relaxed)) {
        }
    }
    return *slot;
}
