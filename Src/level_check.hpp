// The occupied levels of a run checked against what a bound nucleus has: every occupied level lies
// below zero energy, and the orbital of level i of a partial wave has i - 1 radial nodes, as its
// label says ("1d3/2": one node). A force far from a physical one (t0 >= 0, alpha <= 0, all
// parameters zero) ends in occupied levels above zero whose orbitals are states of the box with
// any number of nodes; the run goes on, and says so. (Before the coordinate-space stage has
// converged, the orbitals of a bound nucleus may still change sign in their far tails: a node
// count unlike the label alone says nothing about the force.)
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "results_file.hpp"

struct LevelCheck {
    std::vector<int> unbound;             // occupied levels at energy >= 0 (positions in LevelSummary::levels)
    std::vector<int> nodes_unlike_label;  // occupied levels whose node count is known and is not i - 1
};

LevelCheck check_levels(const LevelSummary& s);

// True when every occupied level of both kinds lies below zero energy.
bool occupied_levels_bound(const LevelSummary (&kinds)[2]);

// The lines a run prints on standard output when an occupied level is unbound: one naming the
// unbound occupied levels (protons first), and one naming the occupied levels whose node count
// disagrees with the label, when there are any. None when every occupied level is bound.
std::vector<std::string> level_check_notices(const LevelSummary (&kinds)[2]);

// Adds to the results file's `levels` object (with members "proton" and "neutron") the lists
// unbound_occupied and nodes_unlike_label of each kind (labels), and the flag occupied_bound.
void add_level_check(nlohmann::ordered_json& levels, const LevelSummary (&kinds)[2]);
