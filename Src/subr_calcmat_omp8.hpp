// Hamiltonian matrix elements in the oscillator basis (ndim x ndim x nlj blocks, symmetric).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shf_common.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"

void calcfree(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n);
void calckine(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* tkin_p, double* tkin_n);
void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n);
// calcvmat with the numerators of the Coulomb integrand kept in `coulomb` on the fast path (the
// caller keeps the record from one call to the next; they are made anew when the proton density
// differs): the same numbers.
void calcvmat(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
              const double* rhomat_n, double* vmat_p, double* vmat_n, CoulombNumerators& coulomb);

// The same three routines evaluating every radial function and every field where the formulas
// need it, without tables. calcfree, calckine and calcvmat give bit-identical results; on the
// straightforward path they are these routines.
void calcfree_reference(int nlj, const int* llist, int ndim, double b, double* tfree_p, double* tfree_n);
void calckine_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* tkin_p, double* tkin_n);
void calcvmat_reference(int nlj, const int* jmult, const int* llist, int ndim, double b, const double* rhomat_p,
                        const double* rhomat_n, double* vmat_p, double* vmat_n);

// Number of nodes of the radial rule of the basis stage, on [0, 25] fm.
inline constexpr int basis_ngauss = radial_gauss_points;

// The basis-stage radial rule: gausabnew(x, w, 0, 25, 1, 96).
void basis_radial_rule(double* x, double* w);

// How well the rule of basis_radial_rule represents the oscillator basis of a run: the norm
// sum_k w_k x_k^2 R_{n,l}(x_k)^2 of the basis functions of every partial wave. The exact integral
// over [0, 25] fm is at most 1, so a norm above 1 + basis_norm_excess_limit (or not finite) means
// that the rule does not resolve the function; a lowest function (n = 0) whose norm is below
// 1 - basis_norm_loss_limit reaches too far beyond 25 fm for the states that hold the nucleus.
// Functions are examined with n ascending, so the first failure is found after a few dozen n.
inline constexpr double basis_norm_excess_limit = 1.0;
inline constexpr double basis_norm_loss_limit = 1.0e-2;
struct BasisResolution {
    bool resolved = true;   // no norm above the excess limit
    bool contained = true;  // no lowest function below the loss limit
    int n = -1;             // the first function that fails: radial number and l
    int l = -1;
    double norm = 1.0;      // its norm on the rule
};
BasisResolution basis_resolution(const OscillatorBasis& basis);
// The largest ndim that basis_resolution accepts at any b for the first nlj blocks (it depends on
// their largest l), so that a larger basis can be refused before anything is allocated; the check
// itself still decides. It accepts no b above about 7.1 fm with 9 blocks (6.4 fm with 13, 5.9 fm
// with 17), where the lowest function of the largest l reaches past 25 fm. Just below, the
// functions with n in the fifties (forties) pass until their values lose their digits and their
// norms on the rule grow by a factor of two to three with each n; at smaller b they grow sooner.
// Found by scanning b over the whole accepted range, most finely at its upper end
// (test_basis_resolution.cpp).
constexpr int largest_resolvable_ndim(int nlj) {
    constexpr int by_largest_l[] = {95, 75, 65, 59, 56, 51, 48, 45, 43};  // l = 0 .. 8
    return nlj >= 1 && nlj <= nlj_max ? by_largest_l[llist[nlj - 1]] : 1 << 30;
}

// Values of the basis functions R_{n,l} (n = 0..ndim-1, l = 0..ncol-1) at the nodes x of the
// basis radial rule, for oscillator length b:
// in the lane layout for the density kernels and the column layout for the matrix elements
// (below); block layout: function (n, l) holds its 96 values in node order.
struct BasisNodeTables {
    BasisNodeTables() = default;
    BasisNodeTables(const BasisNodeTables&) = delete;  // the lane storage starts at an address of its own
    BasisNodeTables& operator=(const BasisNodeTables&) = delete;
    int ndim = 0;
    int ncol = 0;
    double b = 0.0;
    std::vector<double> x;               // the nodes the values belong to
    // For the matrix elements, the functions of one l side by side at every node (column layout:
    // l, then node k, then n; ndimp columns, ndim rounded up to a multiple of 4, zero beyond ndim)
    // of R_{n,l}, dR/dr and pr2rnl; and in block layout the products x_k^2 R_{n,l}(x_k) and
    // (((x_k^2 R_{n,l}(x_k)) l) (l+1)) / x_k^2 that open the element integrands.
    // The products are formed for the l that the blocks have (waves[l]) and are zero for the others.
    int ndimp = 0;
    std::vector<double> cR, cdR, cP;
    std::vector<double> x2R, cent;
    std::vector<bool> waves;
    std::size_t column_offset(int l) const { return static_cast<std::size_t>(l) * basis_ngauss * ndimp; }
    // lane layout, for the density kernels at node_lanes nodes at once: group g (nodes
    // node_lanes*g ...) holds ndim x ncol vectors, lane k the value at node node_lanes*g + k;
    // stored from the first boundary of a vector in the storage (lanes() gives the start)
    std::vector<double> lR, ldR, ld2R;
    static const NodeLanes* lanes(const std::vector<double>& v) { return aligned_start(const_cast<double*>(v.data())); }
    static NodeLanes* lanes(std::vector<double>& v) { return aligned_start(v.data()); }
    static NodeLanes* aligned_start(double* p) {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t step = sizeof(NodeLanes);
        return reinterpret_cast<NodeLanes*>((a + step - 1) / step * step);
    }

    static std::size_t block_offset(int n, int l, int ndim) {
        return (static_cast<std::size_t>(l) * ndim + n) * basis_ngauss;
    }
};

// The tables for ndim, b, the l columns that the blocks need (density_basis_columns) and the nodes
// x (basis_ngauss values). They do not change between calls, so the last set made is kept for
// the process and handed out again while ndim, b, the columns, the l of the blocks and the nodes
// are the same;
// otherwise a new set is made (its nodes spread over a team of 8, one writer per entry).
std::shared_ptr<const BasisNodeTables> basis_node_tables(const OscillatorBasis& basis, const double* x);

// The six local densities of both kinds at the nodes of the basis radial rule for one pair of
// density matrices, each by its kernel from the kept basis-function tables: of(d, c)[k] is
// density d (rho, tau, J, drho/dr, laplacian of rho, div J) of component c (0 protons,
// 1 neutrons, 2 total) at node k.
struct BasisNodeDensities {
    enum Density { rho = 0, tau = 1, J = 2, ddrrho = 3, laprho = 4, divJ = 5 };
    std::vector<double> values;  // 6 x 3 x basis_ngauss
    const double* of(int d, int c) const { return values.data() + static_cast<std::size_t>(3 * d + c) * basis_ngauss; }
};

// The densities for the given matrices (and ndim, b, blocks). The matrices change once per
// iteration and are read by several routines in between, so the last set made is kept with a
// copy of its inputs and handed out again while they are bit for bit the same.
std::shared_ptr<const BasisNodeDensities> basis_node_densities(const OscillatorBasis& basis, const double* rhomat_p,
                                                               const double* rhomat_n);
