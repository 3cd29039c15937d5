// Local densities at one radius from the oscillator-basis density matrices Dp, Dn
// (ndim x ndim x nlj). Each returns the proton value, the neutron value and their sum.
//
// Every routine is split in two: the values R_{n,l}(r), dR/dr, d2R/dr2 of the basis states
// at the radius are evaluated first (density_basis_values), then a kernel (density_*_from)
// forms the block sums from those values. A caller that evaluates the densities at the same
// radii again and again may keep the values in a table and call the kernels directly; the
// results are bit-identical to the public routines.
#pragma once

#include "vector_lanes.hpp"

// The routines of the method. The partial-wave tables they take are the program's own
// (shf_common.hpp), which the kernels below read directly.

// rho [fm^-3]
void density_rho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// kinetic density tau [fm^-5]
void density_tau(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// spin-orbit density J [fm^-4]
void density_J(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// Laplacian of rho [fm^-5]
void density_laprho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// d rho / dr [fm^-4]
void density_ddrrho(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);
// div J [fm^-5]
void density_divJ(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* Dp, const double* Dn, double r,
                 double& vp, double& vn, double& vt);

// ---------------------------------------------------------------------------------------
// Radial values and kernels.

// The oscillator basis of a run: the first nlj partial-wave blocks (tables jmult and llist of
// shf_common.hpp), ndim radial states per block, oscillator length b [fm].
struct OscillatorBasis {
    int nlj;
    int ndim;
    double b;
};

// Value tables R, dR, d2R: ndim x ncol doubles, column-major, element (n+1, l+1) =
// R_{n,l}(r), dR_{n,l}/dr, d2R_{n,l}/dr2 for n = 0..ndim-1 and l = 0..ncol-1, where
// ncol = density_basis_columns(nlj) (5 for the blocks s1/2 .. g9/2). Use the offset
// at2(n+1, l+1, ndim) of shf_common.hpp. A table that is not read may be nullptr.
struct BasisValues {
    const double* R;
    const double* dR;
    const double* d2R;
};

// Radius: density_rho evaluates at r itself; the other five replace r = 0 by 1e-15 fm and
// use that value for the radial functions and in their formulas. density_radius(r) gives
// that radius. The five kernels other than density_rho_from apply the same replacement to
// their r argument (density_rho_from does not use r); the tables handed to a kernel must hold
// the values at the radius it uses (r for rho, density_radius(r) for the others).
//
// Tables a kernel reads: rho_from and J_from read R; tau_from, ddrrho_from and divJ_from
// read R and dR; laprho_from reads all three.

inline constexpr double density_radius(double r) { return r == 0.0 ? 1.0e-15 : r; }

// Number of l columns the value tables need: max over the first nlj blocks of l + 1 (0 if nlj < 1).
int density_basis_columns(int nlj);

// Fills the value tables at radius r (used as given, no replacement of r = 0) for
// n = 0..ndim-1, l = 0..density_basis_columns(nlj)-1; a null table is skipped.
void density_basis_values(const OscillatorBasis& basis, double r, double* R, double* dR, double* d2R);

// The kernels of the six routines (b is not read: the values hold it).
void density_rho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                      const BasisValues& values, double& vp, double& vn, double& vt);
void density_tau_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                      const BasisValues& values, double& vp, double& vn, double& vt);
void density_J_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                    const BasisValues& values, double& vp, double& vn, double& vt);
void density_laprho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                         const BasisValues& values, double& vp, double& vn, double& vt);
void density_ddrrho_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                         const BasisValues& values, double& vp, double& vn, double& vt);
void density_divJ_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, double r,
                       const BasisValues& values, double& vp, double& vn, double& vt);

// Several radii side by side: node_lanes values in one vector, each lane computed exactly as the
// kernels above compute its radius. R, dR, d2R hold the value tables of the radii lane by lane
// (element e of the tables of lane k at [e][k]); r holds the radii as the kernels receive them.
// out receives, for rho, tau, J, d rho/dr, the Laplacian of rho and div J in turn, the proton,
// neutron and total values (18 vectors).
inline constexpr int node_lanes = 8;
typedef Lanes8 NodeLanes __attribute__((aligned(node_lanes * sizeof(double))));  // whole cache lines
static_assert(sizeof(NodeLanes) == node_lanes * sizeof(double) && alignof(NodeLanes) == sizeof(NodeLanes));
// The value tables of BasisValues for the radii of one group of lanes.
struct BasisLaneValues {
    const NodeLanes* R;
    const NodeLanes* dR;
    const NodeLanes* d2R;
};
void density_all_lanes_from(const OscillatorBasis& basis, const double* Dp, const double* Dn, const NodeLanes& r,
                            const BasisLaneValues& values, NodeLanes* out);
// The two ways density_all_lanes_from takes: the whole group in one register per value (only on a
// processor with AVX-512), or two halves one after the other. Both give the same bits.
void density_all_lanes_wide(const OscillatorBasis& basis, const double* Dp, const double* Dn, const NodeLanes& r,
                            const BasisLaneValues& values, NodeLanes* out);
void density_all_lanes_halves(const OscillatorBasis& basis, const double* Dp, const double* Dn, const NodeLanes& r,
                              const BasisLaneValues& values, NodeLanes* out);
