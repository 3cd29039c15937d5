// Storage for arrays that live until the process ends, taken from regions of transparent huge
// pages where the system offers them. On a virtual machine every first touch of a small page can
// cost more than ten microseconds (the host fills its own page tables); one huge page covers 512 of
// them with one fault. Memory is never given back, so the arena suits only run-long arrays.
#pragma once

#include <cstddef>

// A block of `bytes` bytes (at least one), aligned to 64 bytes and filled with zeros, that stays
// valid until the process ends; nullptr when no region can be mapped (the caller then takes its
// memory elsewhere). Call from one thread at a time.
void* take_run_storage(std::size_t bytes);
