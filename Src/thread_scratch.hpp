// Storage that a thread keeps from one call to the next. A thread_local object with a destructor
// makes the C library register that destructor when the thread first touches it, and the library
// aborts the process when that registration finds no memory. A thread_local pointer needs no
// registration: the object is made by operator new on first use (a failure ends the run with the
// program's allocation message) and is never destroyed, since the threads of the runtime's pool
// live until the process ends.
#pragma once

// The object `slot` points to, made on the first call of the thread.
template <class T>
T& thread_scratch(T*& slot) {
    if (slot == nullptr) slot = new T();
    return *slot;
}
