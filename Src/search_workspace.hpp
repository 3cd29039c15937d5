// Storage that the level searches of one thread reuse from one search to the next, in a record that
// the caller owns and hands down (through RkContext::work): the coordinate-space stage keeps one
// record per thread of its team for the whole stage, so nothing is allocated again once the first
// iteration has sized it. Nothing in it changes a number: every kept value is checked against what
// a call asks for and made anew when it differs, and a caller without a record (work = nullptr)
// gets the same numbers from storage of the call's own.
#pragma once

#include <cstddef>
#include <vector>

#include "kind_block_teams.hpp"
#include "subr_RungeKutta.hpp"

// Interpolation triples and Lagrange weights of the abscissae of a rule on a mesh (the norm of an
// orbital), for the abscissae and the mesh it holds.
struct InterpolationRule {
    std::vector<double> xg, mesh;
    std::vector<int> first;  // i1 of each abscissa; i2 = i1 + 1, i3 = i1 + 2
    std::vector<double> L;   // L1, L2, L3 of each abscissa
    std::vector<double> L1, L2, L3;  // the same weights by position in the triple (fast path)
};

// One search whose evaluations run along gathered paths: the paths of both integrations, their
// outputs, the rule of the norm on the joined mesh and the mesh points it reads.
struct ShooterStore {
    bool busy = false;
    GatheredPath out, in;
    std::vector<double> x_out, x_in, y_out, y_in;
    InterpolationRule rule;  // of the norm on the mesh
    std::vector<char> read;
    std::vector<int> read_out, read_in;  // mesh points the rule reads, outward and inward part
    std::vector<double> joined, s;
    // The geometry the rule and the points it reads were made for.
    bool rule_made = false;
    double geometry[3] = {0.0, 0.0, 0.0};  // rmin, rmax, rmatch
    int nstep_out = 0, nstep_in = 0;
    std::vector<double> xg;
};

// The record of one thread (aligned so that two threads never write to one cache line).
struct alignas(64) SearchWorkspace {
    // Searches whose integrations run side by side at most, each with a store of its own.
    static constexpr int max_group = 4;
    ShooterStore stores[max_group];
    InterpolationRule rule;  // of normalize, for the last abscissae and mesh
    GatheredPath paths[2];   // of rkdumb_along_path and rkdumb_two_along_paths
    // The thread's share of one update: the orbitals its searches found (one slot after the
    // other), their level codes in that order, and the meshes the searches rebuild.
    std::vector<double> found, mesh_work;
    std::vector<std::size_t> mine;
};

// The records of the update's team, one per thread number; made by the update's caller and kept
// while the orbitals are iterated.
struct UpdateWorkspace {
    std::vector<SearchWorkspace> threads = std::vector<SearchWorkspace>(max_team_threads);
};
