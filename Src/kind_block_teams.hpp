// The two-level thread layout of the solver: protons and neutrons side by side, each kind served by
// a team of four threads over the partial-wave blocks (2 x 4 = 8 threads).
//
// The straightforward path opens the nested regions literally: an outer team
// of 2 over the kinds, an inner team of 4 per kind. A nested team is created afresh on every region
// by the runtime, which on a small machine costs far more than the work of one call; the fast
// path therefore runs the same eight members on one flat team taken from the runtime's pool (of
// team_threads(8) threads): member 4(q-1)+s is member s of the team of kind q, and with T threads,
// thread t acts as the members t, t+T, t+2T, ... Either way each (kind, block) is handled by exactly
// one member, so the results do not depend on the layout or on the number of threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "fortran_io.hpp"
#include "solver_path.hpp"

// Threads to ask of the runtime for a team of `workers` (8 for the loops over points, 2 x 4 for
// kinds and blocks). The straightforward programs ask for exactly that many. The fast ones ask
// for at most what the user allows (OMP_NUM_THREADS, read by the runtime as the default team
// size; OMP_THREAD_LIMIT), at most as many as the machine has processors (the runtime counts
// those the process may run on) and at most 8: the work is divided into the same worker shares
// either way, but surplus threads only wait for each other at every barrier.
inline constexpr int max_team_threads = 8;
inline int team_threads(int workers) {
    if constexpr (straightforward_build) return workers;
    static const int processors = omp_get_num_procs();
    int n = omp_get_max_threads();
    if (n > processors) n = processors;
    if (n > omp_get_thread_limit()) n = omp_get_thread_limit();
    if (n > max_team_threads) n = max_team_threads;
    if (n > workers) n = workers;
    return n < 1 ? 1 : n;
}

enum class BlockSchedule { static_chunks, dynamic_one };

// Calls body(k) for k = 0 .. n-1 on a team of team_threads(8) threads, the iterations in
// contiguous chunks (static_chunks) or handed out one at a time (dynamic_one); after each call the
// thread's floating-point flags join those that a stop reports. Every iteration writes results of
// its own, so the numbers do not depend on the team. With in_team false the calling thread alone
// runs the loop (a team of one). Every parallel loop over points, radii or waves of the solver
// runs here.
template <class Body>
void for_points(int n, const Body& body, BlockSchedule schedule = BlockSchedule::static_chunks, bool in_team = true) {
    constexpr int workers = 8;
    if (schedule == BlockSchedule::dynamic_one) {
#pragma omp parallel for num_threads(team_threads(workers)) schedule(dynamic, 1) if (in_team) default(none) \
    shared(n, body)
        for (int k = 0; k < n; ++k) {
            body(k);
            ftn::gather_thread_flags();
        }
    } else {
#pragma omp parallel for num_threads(team_threads(workers)) schedule(static) if (in_team) default(none) \
    shared(n, body)
        for (int k = 0; k < n; ++k) {
            body(k);
            ftn::gather_thread_flags();
        }
    }
}

// for_points with an object of type State (value-initialised) for each thread of the team, handed
// to every call the thread makes: body(k, state). For what a thread carries from one point to the
// next of one loop (e.g. where its last look-up on the mesh ended); it must not change a number.
template <class State, class Body>
void for_points_with(int n, const Body& body, BlockSchedule schedule = BlockSchedule::static_chunks,
                     bool in_team = true) {
    constexpr int workers = 8;
#pragma omp parallel num_threads(team_threads(workers)) if (in_team) default(none) shared(n, body, schedule)
    {
        State state{};
        if (schedule == BlockSchedule::dynamic_one) {
#pragma omp for schedule(dynamic, 1)
            for (int k = 0; k < n; ++k) {
                body(k, state);
                ftn::gather_thread_flags();
            }
        } else {
#pragma omp for schedule(static)
            for (int k = 0; k < n; ++k) {
                body(k, state);
                ftn::gather_thread_flags();
            }
        }
    }
}

// Work the calling thread does alone between parallel loops, as one share: afterwards its
// floating-point flags join those that a stop reports, as after every share of a loop.
template <class Body>
void on_calling_thread(const Body& body) {
    body();
    ftn::gather_thread_flags();
}

// A team region in two phases. First the items 0 .. n-1 are handed out `chunk` at a time, in
// their order, to a team of team_threads(8) threads (no more threads than items): member m calls
// take(first, count, m) for every chunk it gets. When every chunk is done (the members wait for
// each other), each member calls finish(m, team) once, with `team` the number of members. After
// every call the member's floating-point flags join those that a stop reports. For work whose
// results a member keeps until all of the first phase is done, e.g. new orbitals that may replace
// the old ones only when no search reads them any more.
template <class Take, class Finish>
void for_chunks_then(std::size_t n, std::size_t chunk, const Take& take, const Finish& finish) {
    constexpr int workers = 8;
    std::atomic<std::size_t> next{0};
    const int threads = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(team_threads(workers)), std::max<std::size_t>(n, 1)));
#pragma omp parallel num_threads(threads) default(none) shared(n, chunk, take, finish, next)
    {
        const int member = omp_get_thread_num();
        for (std::size_t first = next.fetch_add(chunk); first < n; first = next.fetch_add(chunk)) {
            take(first, std::min(chunk, n - first), member);
            ftn::gather_thread_flags();
        }
#pragma omp barrier
        finish(member, omp_get_num_threads());
        ftn::gather_thread_flags();
    }
}

// Blocks first..last of member s (0-based) of a team of `members` under a static schedule:
// contiguous chunks, the first nblocks mod members members taking one block more (9 blocks over
// 4 members: 3, 2, 2, 2; 13 blocks: 4, 3, 3, 3).
inline void static_block_range(int nblocks, int members, int s, int& first, int& last) {
    const int chunk = nblocks / members;
    const int extra = nblocks % members;
    first = s * chunk + (s < extra ? s : extra) + 1;
    last = first + chunk + (s < extra ? 1 : 0) - 1;
}

// Calls body(q, lj, scratch) once for every kind q = 1, 2 and block lj = 1..nblocks; scratch points
// to `scratch_size` doubles owned by the calling team member and reused for all its blocks. After
// each block the member's floating-point flags join those that a stop reports. These are the
// nested teams of the straightforward path: 2 over the kinds, 4 over the blocks of each.
template <class Body>
void for_kinds_and_blocks_nested(int nblocks, std::size_t scratch_size, BlockSchedule schedule, const Body& body) {
    constexpr int kinds = 2;
    constexpr int members = 4;
    omp_set_max_active_levels(2);
#pragma omp parallel for num_threads(kinds) schedule(static) default(none) \
    shared(nblocks, scratch_size, schedule, body)
    for (int q = 1; q <= kinds; ++q) {
#pragma omp parallel num_threads(members) default(none) shared(q, nblocks, scratch_size, schedule, body)
        {
            std::vector<double> scratch(scratch_size);
            if (schedule == BlockSchedule::dynamic_one) {
#pragma omp for schedule(dynamic, 1)
                for (int lj = 1; lj <= nblocks; ++lj) {
                    body(q, lj, scratch.data());
                    ftn::gather_thread_flags();
                }
            } else {
#pragma omp for schedule(static)
                for (int lj = 1; lj <= nblocks; ++lj) {
                    body(q, lj, scratch.data());
                    ftn::gather_thread_flags();
                }
            }
        }
    }
}

// The same calls on the flat team of the fast path: the eight members on team_threads(8) threads.
template <class Body>
void for_kinds_and_blocks_flat(int nblocks, std::size_t scratch_size, BlockSchedule schedule, const Body& body) {
    constexpr int kinds = 2;
    constexpr int members = 4;
    std::atomic<int> next_block[kinds] = {1, 1};
#pragma omp parallel num_threads(team_threads(kinds * members)) default(none) \
    shared(nblocks, scratch_size, schedule, body, next_block)
    {
        const int nthreads = omp_get_num_threads();
        std::vector<double> scratch(scratch_size);
        for (int v = omp_get_thread_num(); v < kinds * members; v += nthreads) {
            const int q = v / members + 1;
            const int s = v % members;
            if (schedule == BlockSchedule::dynamic_one) {
                for (int lj = next_block[q - 1].fetch_add(1); lj <= nblocks; lj = next_block[q - 1].fetch_add(1)) {
                    body(q, lj, scratch.data());
                    ftn::gather_thread_flags();
                }
            } else {
                int first = 0, last = 0;
                static_block_range(nblocks, members, s, first, last);
                for (int lj = first; lj <= last; ++lj) {
                    body(q, lj, scratch.data());
                    ftn::gather_thread_flags();
                }
            }
        }
    }
}

// The layout of the build's path.
template <class Body>
void for_kinds_and_blocks(int nblocks, std::size_t scratch_size, BlockSchedule schedule, const Body& body) {
    if constexpr (straightforward_build)
        for_kinds_and_blocks_nested(nblocks, scratch_size, schedule, body);
    else
        for_kinds_and_blocks_flat(nblocks, scratch_size, schedule, body);
}
