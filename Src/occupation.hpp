// Occupations of the single-particle levels when they follow the energies (the filling
// approximation): the levels of one kind are filled in order of energy, each whole level with its
// 2j+1 nucleons, and the last one, partly filled, shares the remaining nucleons equally over its
// states. Weights are the filled fraction of each level's 2j+1 states, ndim x nlj like the level
// tables (at2(i, lj, ndim)); the occupation pattern rhox holds them on its diagonal.
#pragma once

// Fills `particles` nucleons into the levels esp (ndim x nlj) by ascending energy; equal energies
// in the order of the blocks (then of the levels within a block). A level whose energy is not a
// number comes last. Nucleons beyond the capacity of all levels stay unplaced.
void fill_by_energy(int nlj, int ndim, const double* esp, int particles, double* weights);

// The starting occupation of a nucleus filled by energy: the orbitals of the spherical shells in
// the order they fill, the last one partly (weights of the oscillator states, ndim x nlj). Orbitals
// beyond the arrays are left out.
void fill_by_shells(int nlj, int ndim, int particles, double* weights);

// Writes the weights onto the diagonal of rhox (ndim x ndim x nlj); the rest is left as it is.
void set_occupation_pattern(int nlj, int ndim, const double* weights, double* rhox);

// The weights on the diagonal of rhox.
void occupation_weights(int nlj, int ndim, const double* rhox, double* weights);
