// Shooting eigenvalue search for one orbital: matching function, Newton iteration, normalisation.
#pragma once

#include "rk_mesh.hpp"
#include "subr_derivs.hpp"

void fofe(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double& f,
          double& df, double* mesh, double* orbital);
// f and df of fofe at the n energies E[0..n-1] (ctx.E is not used), bit for bit, as the Newton
// iteration of a search evaluates them between the orbitals it returns: the coefficients are
// gathered along the paths of the context's table once for all the energies, and only u and u'
// are integrated. Returns false, having done nothing, unless the table holds both integrations
// as paths (and always in the straightforward build).
bool scan_mismatch(const RkContext& ctx, const RkMesh& mesh, int n, const double* E, double* f, double* df);
// ctx.E is the start energy; the accepted energy is returned in E.
void newton(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
            double& E, double* mesh, double* orbital);
// The level with `level` - 1 nodes of block ctx.lj (level = 1, 2, ...), from the start energy
// ctx.E. The plain Newton iteration of newton() runs first; its result stands, bit for bit, when
// it converges to an orbital with level - 1 nodes. Otherwise the level is bracketed by counting
// the box eigenvalues below a trial energy (nodes of the matched orbital, plus one where the
// mismatch is positive), the bracket is narrowed until it holds no pole of the mismatch, and a
// Newton iteration kept inside the bracket finishes with the same residual test. When even that
// fails, the run stops with the message of the plain search.
// The integrations, the matching radius and the residual bound are those of `geometry`.
void search_level(const RkContext& ctx, int level, const RkMesh& geometry, double& E, double* mesh, double* orbital);
// One level search of search_level: context (start energy ctx->E), level, and where the energy,
// the mesh and the orbital go.
struct LevelSearch {
    const RkContext* ctx;
    int level;
    double* E;
    double* mesh;
    double* orbital;
};
// The searches[0..count-1] of search_level, up to four side by side: while their plain Newton
// iterations run, the integrations of all of them advance together. Each gives the numbers of its
// own search_level call; a stop, if any, is the one of the first search that stops when they are
// finished in their order.
void search_levels(int count, const LevelSearch* searches, const RkMesh& geometry);
// Sign changes among the n values of u whose magnitude exceeds floor (the others, and NaN, are
// passed over).
int sign_changes_beyond(int n, const double* u, double floor);
// Sign changes of column 1 of an orbital (nr points), zeros skipped: sign_changes_beyond with
// floor 0.
int count_nodes(int nr, const double* orbital);
// Level searches made by search_level in this process, and how many of them needed the bracket.
struct LevelSearchCounts {
    long searches;
    long bracketed;
};
LevelSearchCounts level_search_counts();

void normalize(int ngauss, const double* xg, const double* wg, int nr, const double* mesh, double* orbital);
// normalize with the rule of the abscissae on the mesh kept in `kept` (made anew when it is for
// other abscissae or another mesh; nullptr: made for this call alone). The same numbers.
struct InterpolationRule;
void normalize_with(InterpolationRule* kept, int ngauss, const double* xg, const double* wg, int nr,
                    const double* mesh, double* orbital);
// The norm sum_k w[k] u[k]^2 of the nr values u on the points of a rule with weights w (the squares
// go to s), and the orbital (nr rows, three columns u, u', u'') divided by the square root of the
// norm of its first column: the normalisation of the simpson quadrature, on the mesh points.
double mesh_norm(int nr, const double* w, const double* u, double* s);
void normalize_on_mesh(int nr, const double* w, double* orbital);
