// Shooting eigenvalue search of one orbital: outward and inward integration to the matching
// radius, Newton iteration on the mismatch of the logarithmic derivatives, unit normalisation.
#include "subr_Newton.hpp"

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_densities_RK.hpp"
#include "subr_gaussint.hpp"
#include "search_workspace.hpp"
#include "vector_kernels.hpp"
#include "vector_lanes.hpp"

namespace {

// Kinetic factor of the context's kind at r, from the tabulated fields when they hold r.
double kinetic_factor(const RkContext& ctx, double r) {
    if (ctx.q != 1 && ctx.q != 2) ftn::stop_run(ftn::ld("Wrong ii in alphabeta."), ftn::exit_breakdown);
    const int pos = (ctx.fields != nullptr) ? find_field_radius(*ctx.fields, r) : -1;
    if (pos >= 0) return ctx.fields->values[static_cast<std::size_t>(pos) * kRkFieldCount + 4 + (ctx.q - 1)];
    double kp = 0.0, kn = 0.0;
    const MeshOrbitals& o = ctx.orbitals;
    kinefact_rk(o.nlj, jmult, llist, o.ndim, o.rhox_p, o.rhox_n, o.nr, o.rr, o.wfrk, r, kp, kn);
    return (ctx.q == 1) ? kp : kn;
}

// Interpolation triples and Lagrange weights of the abscissae on a mesh. Every search of one
// update normalises on the same abscissae and the same mesh, so the fast path keeps the last
// rule in the thread's workspace and reuses it when both arrays hold the same values.
void make_rule(int ngauss, const double* xg, int nr, const double* mesh, InterpolationRule& rule) {
    rule.xg.assign(xg, xg + ngauss);
    rule.mesh.assign(mesh, mesh + nr);
    rule.first.resize(static_cast<std::size_t>(ngauss));
    rule.L.resize(3 * static_cast<std::size_t>(ngauss));
    MeshCursor cursor;
    for (int i = 0; i < ngauss; ++i) {
        const LagrangeRule at = lagrange_triple(cursor, nr, mesh, xg[i], 1);
        double* L = &rule.L[3 * static_cast<std::size_t>(i)];
        L[0] = at.L1;
        L[1] = at.L2;
        L[2] = at.L3;
        rule.first[static_cast<std::size_t>(i)] = at.i1;
    }
}

bool holds(const std::vector<double>& kept, const double* v, int n) {
    return kept.size() == static_cast<std::size_t>(n) &&
           (n == 0 || std::memcmp(kept.data(), v, sizeof(double) * static_cast<std::size_t>(n)) == 0);
}

// s[i] = u * u with u the orbital interpolated at xg[i] by a rule made for this call (the
// straightforward path).
void squares_by_new_rule(int ng, const double* xg, int nr, const double* mesh, const double* orbital, double* s) {
    InterpolationRule rule;
    make_rule(ng, xg, nr, mesh, rule);
    for (int i = 0; i < ng; ++i) {
        const int i1 = rule.first[static_cast<std::size_t>(i)];
        const double* L = &rule.L[3 * static_cast<std::size_t>(i)];
        const double u = L[0] * orbital[i1 - 1] + L[1] * orbital[i1] + L[2] * orbital[i1 + 1];
        s[static_cast<std::size_t>(i)] = u * u;
    }
}

// The rule kept in `rule`, made anew for these abscissae and this mesh when it is for others.
const InterpolationRule& kept_rule(InterpolationRule& rule, int ng, const double* xg, int nr, const double* mesh) {
    if (!holds(rule.xg, xg, ng) || !holds(rule.mesh, mesh, nr)) {
        make_rule(ng, xg, nr, mesh, rule);
        const std::size_t n = static_cast<std::size_t>(ng);
        rule.L1.resize(n);
        rule.L2.resize(n);
        rule.L3.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            rule.L1[i] = rule.L[3 * i];
            rule.L2[i] = rule.L[3 * i + 1];
            rule.L3[i] = rule.L[3 * i + 2];
        }
    }
    return rule;
}

// s[i] = u * u with u = L1[i] o[i1 - 1] + L2[i] o[i1] + L3[i] o[i1 + 1], i1 = first[i]: the
// interpolated orbital squared at every abscissa. Four abscissae at a time in the processor's
// wider registers where it has them, each lane with the operations of the scalar loop.
void squares_scalar(std::size_t from, std::size_t ng, const int* first, const double* L1, const double* L2,
                    const double* L3, const double* o, double* s) {
    for (std::size_t i = from; i < ng; ++i) {
        const int i1 = first[i];
        const double u = L1[i] * o[i1 - 1] + L2[i] * o[i1] + L3[i] * o[i1 + 1];
        s[i] = u * u;
    }
}

void squares_at_abscissae(const InterpolationRule& rule, const double* o, double* s) {
    const std::size_t ng = rule.first.size();
    if constexpr (vector_kernels_built) {
        if (cpu_lanes().avx2) {
            const std::size_t done = squares_avx2(ng, rule.first.data(), rule.L1.data(), rule.L2.data(),
                                                  rule.L3.data(), o, s);
            squares_scalar(done, ng, rule.first.data(), rule.L1.data(), rule.L2.data(), rule.L3.data(), o, s);
            return;
        }
    }
    squares_scalar(0, ng, rule.first.data(), rule.L1.data(), rule.L2.data(), rule.L3.data(), o, s);
}

[[noreturn]] void integration_failed(int lj, double E, double f) {
    std::string record = ftn::ld("Runge-Kutta seems to fail. Change input or RK conditions.");
    record += '\n';
    record += ftn::ld_item(lj) + ftn::ld_item(E) + ftn::ld_item(f);  // " lj E f"
    ftn::stop_run(record, ftn::exit_breakdown);
}

}  // namespace

namespace {

// The end of fofe from the two integrations (rows n1 = nstep_out + 1 and n2 = nstep_in + 1):
// the mismatch f, the mesh, the joined and normalised orbital, and df.
void match_orbital(const RkContext& ctx, int nstep_out, int nstep_in, const double* x_out, const double* y_out,
                   const double* x_in, const double* y_in, double& f, double& df, double* mesh, double* orbital) {
    const int n1 = nstep_out + 1;
    const int n2 = nstep_in + 1;
    const int nr = nstep_out + nstep_in + 1;
    auto Yo = [&](int k, int c) { return y_out[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(n1) * (c - 1)]; };
    auto Yi = [&](int k, int c) { return y_in[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(n2) * (c - 1)]; };

    f = Yi(n2, 2) / Yi(n2, 1) - Yo(n1, 2) / Yo(n1, 1);

    for (int k = 1; k <= n1; ++k) mesh[k - 1] = x_out[static_cast<std::size_t>(k - 1)];
    for (int k = 1; k <= nstep_in; ++k) mesh[n1 + k - 1] = x_in[static_cast<std::size_t>(n2 - k - 1)];

    // Inward branch scaled per column to the outward value at the matching point.
    for (int c = 1; c <= 3; ++c) {
        double* col = orbital + static_cast<std::size_t>(nr) * (c - 1);
        for (int k = 1; k <= n1; ++k) col[k - 1] = Yo(k, c);
        for (int k = 1; k <= nstep_in; ++k) col[n1 + k - 1] = Yi(n2 - k, c) * Yo(n1, c) / Yi(n2, c);
    }

    if (ctx.mesh_weights != nullptr)
        normalize_on_mesh(nr, ctx.mesh_weights, orbital);
    else
        normalize_with(ctx.work != nullptr ? &ctx.work->rule : nullptr, ctx.coulomb.ngauss, ctx.coulomb.xg,
                       ctx.coulomb.wg, nr, mesh, orbital);

    // Kinetic factor at the matching point of the mesh (the accumulated outward radius).
    const double K = kinetic_factor(ctx, mesh[n1 - 1]);
    const double u = orbital[n1 - 1];
    df = 1.0 / (K * (u * u));
}

constexpr double start_in[2] = {0.0, -1.0e-10};  // vanishing at the outer edge

}  // namespace

void fofe(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double& f,
          double& df, double* mesh, double* orbital) {
    const int n1 = nstep_out + 1;
    const int n2 = nstep_in + 1;
    // The four tables are filled completely by the two integrations before they are read.
    const std::unique_ptr<double[]> x_out(new double[static_cast<std::size_t>(n1)]);
    const std::unique_ptr<double[]> x_in(new double[static_cast<std::size_t>(n2)]);
    const std::unique_ptr<double[]> y_out(new double[3 * static_cast<std::size_t>(n1)]);
    const std::unique_ptr<double[]> y_in(new double[3 * static_cast<std::size_t>(n2)]);

    const double out[2] = {rmin, 1.0};  // regular at the origin: u ~ r
    const RkIntegration outward{rmin, rmatch, nstep_out, out, x_out.get(), y_out.get()};
    const RkIntegration inward{rmax, rmatch, nstep_in, start_in, x_in.get(), y_in.get()};
    if (!rkdumb_two_along_paths(ctx, outward, inward)) {
        if (!rkdumb_along_path(ctx, outward))
            rkdumb(ctx, rmin, rmatch, nstep_out, out, &derivs, x_out.get(), y_out.get());
        if (!rkdumb_along_path(ctx, inward))
            rkdumb(ctx, rmax, rmatch, nstep_in, start_in, &derivs, x_in.get(), y_in.get());
    }
    match_orbital(ctx, nstep_out, nstep_in, x_out.get(), y_out.get(), x_in.get(), y_in.get(), f, df, mesh, orbital);
}

namespace {

// fofe at the energies of one search (one context, one geometry). On the fast path, when the
// context's table holds both integrations as paths, their coefficients are gathered once, and so
// are the rebuilt mesh, the kinetic factor at the matching point and the interpolation rule of
// the norm; an evaluation that needs only f and df (mismatch) integrates u and u' alone, joins
// column 1 only where the rule reads it and leaves mesh and orbital as they are. The numbers of
// f, df and of the orbital of full are those of fofe. Otherwise both are fofe itself, writing
// mesh and orbital.
class Shooter {
public:
    Shooter(const RkContext& ctx, const RkMesh& geometry, double* mesh, double* orbital)
        : trial_(ctx), geometry_(geometry), out_start_{geometry.rmin, 1.0}, mesh_(mesh), orbital_(orbital) {
        // The straightforward path integrates every trial afresh.
        if constexpr (!straightforward_build) gather(ctx);
    }
    ~Shooter() {
        if (st_ != &own_) st_->busy = false;
    }

private:
    // Storage from the thread's workspace, for each of the searches that run side by side (a
    // search without a workspace, or beyond those, takes storage of its own), and the paths of
    // both integrations gathered from the context's table, when it has them.
    void gather(const RkContext& ctx) {
        const double rmin = geometry_.rmin, rmax = geometry_.rmax, rmatch = geometry_.rmatch;
        const int nstep_out = geometry_.nstep_out, nstep_in = geometry_.nstep_in;
        if (ctx.work != nullptr) {
            for (Store& kept : ctx.work->stores) {
                if (!kept.busy) {
                    st_ = &kept;
                    kept.busy = true;
                    break;
                }
            }
        }
        Store& st = *st_;
        if (nstep_out < 0 || nstep_in < 0) return;
        if (!gather_path(ctx, rmin, rmatch, nstep_out, st.out) || !gather_path(ctx, rmax, rmatch, nstep_in, st.in))
            return;
        const std::size_t n1 = static_cast<std::size_t>(nstep_out) + 1;
        const std::size_t n2 = static_cast<std::size_t>(nstep_in) + 1;
        const int nr = nstep_out + nstep_in + 1;
        st.x_out.resize(n1);
        st.x_in.resize(n2);
        st.y_out.resize(3 * n1);
        st.y_in.resize(3 * n2);
        // The mesh of fofe, and the kinetic factor and the rule that fofe takes on it; the rule and
        // the points it reads depend only on the geometry, which the thread's last search kept.
        K_ = kinetic_factor(ctx, st.out.xx[n1 - 1]);  // the last outward radius is mesh point n1
        if (ctx.mesh_weights != nullptr) {
            // The norm on the mesh rule reads every point of the joined orbital.
            st.rule_made = false;
            st.joined.resize(static_cast<std::size_t>(nr));
            st.s.resize(static_cast<std::size_t>(nr));
            gathered_ = true;
            return;
        }
        const double* xg = ctx.coulomb.xg;
        const int ng = ctx.coulomb.ngauss > 0 ? ctx.coulomb.ngauss : 0;
        const double geometry[3] = {rmin, rmax, rmatch};
        if (!(st.rule_made && std::memcmp(st.geometry, geometry, sizeof geometry) == 0 &&
              st.nstep_out == nstep_out && st.nstep_in == nstep_in && holds(st.xg, xg, ng))) {
            st.rule_made = false;
            st.joined.resize(static_cast<std::size_t>(nr));
            double* mesh_made = st.joined.data();
            for (std::size_t k = 0; k < n1; ++k) mesh_made[k] = st.out.xx[k];
            for (std::size_t k = 1; k < n2; ++k) mesh_made[n1 + k - 1] = st.in.xx[n2 - k - 1];
            // Every search of one update has this geometry: the workspace makes the rule once.
            if (ctx.work != nullptr)
                st.rule = kept_rule(ctx.work->rule, ng, xg, nr, mesh_made);
            else
                kept_rule(st.rule, ng, xg, nr, mesh_made);
            st.read.assign(static_cast<std::size_t>(nr), 0);
            for (const int i1 : st.rule.first) {
                if (i1 < 1 || i1 + 1 >= nr) return;  // not a rule that normalize could apply: fofe as it is
                for (int d = -1; d <= 1; ++d) st.read[static_cast<std::size_t>(i1 + d)] = 1;
            }
            st.read_out.clear();
            st.read_in.clear();
            for (int k = 0; k < nr; ++k)
                if (st.read[static_cast<std::size_t>(k)] != 0)
                    (k < static_cast<int>(n1) ? st.read_out : st.read_in).push_back(k);
            st.s.resize(static_cast<std::size_t>(ng));
            std::memcpy(st.geometry, geometry, sizeof geometry);
            st.nstep_out = nstep_out;
            st.nstep_in = nstep_in;
            st.xg.assign(xg, xg + ng);
            st.rule_made = true;
        }
        gathered_ = true;
    }

public:
    Shooter(const Shooter&) = delete;
    // Whether the evaluations run along gathered paths (else they are fofe itself).
    bool gathered() const { return gathered_; }
    Shooter& operator=(const Shooter&) = delete;

    // f and df at e from u and u' alone (mesh and orbital left as they are).
    void mismatch(double e, double& f, double& df) { evaluate(false, e, f, df); }

    // f and df at e with the mesh and the normalised orbital of fofe.
    void full(double e, double& f, double& df) { evaluate(true, e, f, df); }

    void evaluate(bool full_evaluation, double e, double& f, double& df) {
        trial_.E = e;
        if (!gathered_) {
            fofe(trial_, geometry_.rmin, geometry_.rmax, geometry_.rmatch, geometry_.nstep_out, geometry_.nstep_in, f,
                 df, mesh_, orbital_);
            return;
        }
        Store& st = *st_;
        integrate_gathered({&st.out, out_start_, full_evaluation ? st.x_out.data() : nullptr, st.y_out.data()},
                           {&st.in, start_in, full_evaluation ? st.x_in.data() : nullptr, st.y_in.data()}, e,
                           full_evaluation);
        if (full_evaluation)
            full_integrated(f, df);
        else
            mismatch_integrated(f, df);
    }

    // One evaluation (full or mismatch) of each of `count` searches, with their integrations side
    // by side when all run along gathered paths: the numbers of the evaluations made one by one.
    static void evaluate_group(Shooter* const* shots, const bool* full, const double* e, double* f, double* df,
                               int count) {
        bool gathered = count <= max_group;
        for (int i = 0; i < count; ++i) gathered = gathered && shots[i]->gathered_;
        if (!gathered || count == 1) {
            for (int i = 0; i < count; ++i) shots[i]->evaluate(full[i], e[i], f[i], df[i]);
            return;
        }
        bool any_full = false;
        PathIntegration runs[2 * max_group];
        double E[2 * max_group] = {};
        for (int i = 0; i < count; ++i) {
            Shooter& sh = *shots[i];
            Store& st = *sh.st_;
            sh.trial_.E = e[i];
            any_full = any_full || full[i];
            runs[2 * i] = {&st.out, sh.out_start_, st.x_out.data(), st.y_out.data()};
            runs[2 * i + 1] = {&st.in, start_in, st.x_in.data(), st.y_in.data()};
            E[2 * i] = e[i];
            E[2 * i + 1] = e[i];
        }
        integrate_gathered_many(runs, E, 2 * count, any_full);
        for (int i = 0; i < count; ++i) {
            if (full[i])
                shots[i]->full_integrated(f[i], df[i]);
            else
                shots[i]->mismatch_integrated(f[i], df[i]);
        }
    }

    // Searches whose integrations run side by side at most (each with a store of the workspace).
    static constexpr int max_group = SearchWorkspace::max_group;

private:
    // f and df from the integrations of trial_.E in the store: u and u' alone, column 1 of the
    // joined orbital where the rule reads it, the inward branch scaled as in fofe.
    void mismatch_integrated(double& f, double& df) {
        Store& st = *st_;
        const std::size_t n1 = static_cast<std::size_t>(geometry_.nstep_out) + 1;
        const std::size_t n2 = static_cast<std::size_t>(geometry_.nstep_in) + 1;
        const std::size_t nr = n1 + n2 - 1;
        const double* yo = st.y_out.data();
        const double* yi = st.y_in.data();
        const double uo = yo[n1 - 1], ui = yi[n2 - 1];
        f = yi[n2 + n2 - 1] / ui - yo[n1 + n1 - 1] / uo;
        double* o = st.joined.data();
        double norm = 0.0;
        if (trial_.mesh_weights != nullptr) {
            for (std::size_t k = 0; k < n1; ++k) o[k] = yo[k];
            for (std::size_t k = n1; k < nr; ++k) o[k] = yi[nr - 1 - k] * uo / ui;
            norm = mesh_norm(static_cast<int>(nr), trial_.mesh_weights, o, st.s.data());
        } else {
            for (const int k : st.read_out) o[k] = yo[k];
            for (const int k : st.read_in) o[k] = yi[nr - 1 - static_cast<std::size_t>(k)] * uo / ui;
            squares_at_abscissae(st.rule, o, st.s.data());
            gaussmain(st.s.data(), trial_.coulomb.wg, trial_.coulomb.ngauss, norm);
        }
        const double scale = std::sqrt(norm);
        const double u = uo / scale;
        df = 1.0 / (K_ * (u * u));
    }

    // fofe's match from the integrations of trial_.E in the store (all columns).
    void full_integrated(double& f, double& df) {
        Store& st = *st_;
        match_orbital(trial_, geometry_.nstep_out, geometry_.nstep_in, st.x_out.data(), st.y_out.data(), st.x_in.data(),
                      st.y_in.data(), f, df, mesh_, orbital_);
    }

    using Store = ShooterStore;
    RkContext trial_;
    RkMesh geometry_;
    double out_start_[2];  // regular at the origin: u ~ r
    double* mesh_;
    double* orbital_;
    bool gathered_ = false;
    double K_ = 0.0;
    Store own_;
    Store* st_ = &own_;
};

}  // namespace

namespace {

// Outcome of the plain Newton iteration of newton().
struct PlainSearch {
    enum Status { converged, not_converged, integration_failed } status;
    double E;  // accepted energy (converged), or the energy of the failing evaluation
    double f;  // mismatch of the failing evaluation
};

// Steps 1 and 2 of newton(), one evaluation at a time: the Newton iteration from ctx.E (at most
// ten evaluations of the mismatch), or the single test evaluation for a start at or above zero;
// then, when it converged, the full evaluation at the accepted energy, which leaves the mesh and
// the normalised orbital in the output arrays.
class PlainNewton {
public:
    PlainNewton(const RkContext& ctx, double resid)
        : e_(ctx.E), resid_(resid), phase_(ctx.E < 0.0 ? Phase::iterating : Phase::testing) {}

    bool done() const { return phase_ == Phase::done; }
    // The evaluation the iteration needs next (when not done): a full one, else the mismatch.
    bool wants_full() const { return phase_ == Phase::finishing; }
    double energy() const { return e_; }
    const PlainSearch& result() const { return result_; }

    // f and df of the evaluation asked for.
    void take(double f, double df) {
        switch (phase_) {
            case Phase::iterating:
                if (std::fabs(f) > 100.0) return finish({PlainSearch::integration_failed, e_, f});
                e_ = e_ - f / df;
                if (std::fabs(f) <= resid_) {
                    phase_ = Phase::finishing;
                } else if (it_ == 10) {
                    finish({PlainSearch::not_converged, e_, f});
                } else {
                    ++it_;
                }
                return;
            case Phase::testing:
                if (std::fabs(f) > 100.0) return finish({PlainSearch::integration_failed, e_, f});
                phase_ = Phase::finishing;
                return;
            case Phase::finishing:
                return finish({PlainSearch::converged, e_, f});
            case Phase::done:
                return;
        }
    }

private:
    enum class Phase { iterating, testing, finishing, done };
    void finish(const PlainSearch& r) {
        result_ = r;
        phase_ = Phase::done;
    }
    double e_;
    double resid_;
    Phase phase_;
    int it_ = 1;
    PlainSearch result_{PlainSearch::not_converged, 0.0, 0.0};
};

// Plain Newton iterations of up to Shooter::max_group searches side by side: each round makes the
// next evaluation of every iteration still running, with their integrations together; each search
// gets the result, mesh and orbital of its own plain_newton.
void plain_newton_group(int count, const LevelSearch* searches, PlainSearch* results, const RkMesh& geometry) {
    std::optional<Shooter> shots[Shooter::max_group];
    std::optional<PlainNewton> runs[Shooter::max_group];
    for (int i = 0; i < count; ++i) {
        const LevelSearch& s = searches[i];
        shots[i].emplace(*s.ctx, geometry, s.mesh, s.orbital);
        runs[i].emplace(*s.ctx, geometry.resid);
    }
    for (;;) {
        Shooter* active[Shooter::max_group];
        int index[Shooter::max_group];
        bool full[Shooter::max_group];
        double e[Shooter::max_group], f[Shooter::max_group], df[Shooter::max_group];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (runs[i]->done()) continue;
            active[n] = &*shots[i];
            index[n] = i;
            full[n] = runs[i]->wants_full();
            e[n] = runs[i]->energy();
            ++n;
        }
        if (n == 0) break;
        Shooter::evaluate_group(active, full, e, f, df, n);
        for (int k = 0; k < n; ++k) runs[index[k]]->take(f[k], df[k]);
    }
    for (int i = 0; i < count; ++i) results[i] = runs[i]->result();
}

// The plain Newton iteration of one search (a group of one).
PlainSearch plain_newton(const RkContext& ctx, const RkMesh& geometry, double* mesh, double* orbital) {
    const LevelSearch one{&ctx, 0, nullptr, mesh, orbital};
    PlainSearch result{PlainSearch::not_converged, 0.0, 0.0};
    plain_newton_group(1, &one, &result, geometry);
    return result;
}

[[noreturn]] void stop_plain_failure(const RkContext& ctx, const PlainSearch& s) {
    if (s.status == PlainSearch::integration_failed) integration_failed(ctx.lj, s.E, s.f);
    ftn::stop_run(ftn::ld("Newton does not converge."), ftn::exit_breakdown);
}

std::atomic<long> searches_made{0};
std::atomic<long> searches_bracketed{0};

// Bracketed search of the level with `nodes` nodes (see search_level). Returns false when the
// evaluations run out.
bool bracketed_search(const RkContext& ctx, int nodes, const RkMesh& geometry, double& E, double* mesh,
                      double* orbital) {
    const int nr = geometry.nr();
    const double resid = geometry.resid;
    Shooter shot(ctx, geometry, mesh, orbital);
    int evaluations = 0;
    struct Point {
        double E, f, df;
        int nodes;
        int below() const { return nodes + (f > 0.0 ? 1 : 0); }  // box eigenvalues below E
    };
    auto evaluate = [&](double e) {
        Point p{e, 0.0, 0.0, 0};
        shot.full(e, p.f, p.df);
        p.nodes = count_nodes(nr, orbital);
        ++evaluations;
        return p;
    };
    constexpr int max_evaluations = 200;

    // Bracket: lo with at most `nodes` eigenvalues below it, hi with more, widening the step.
    Point lo = evaluate(ctx.E);
    Point hi = lo;
    double step = 1.0;
    if (lo.below() > nodes) {
        while (lo.below() > nodes) {
            hi = lo;
            lo = evaluate(hi.E - step);
            step = 2.0 * step;
            if (evaluations >= max_evaluations) return false;
        }
    } else {
        while (hi.below() <= nodes) {
            lo = hi;
            hi = evaluate(lo.E + step);
            step = 2.0 * step;
            if (evaluations >= max_evaluations) return false;
        }
    }
    // Shrink until both ends have the wanted node count: then no pole of the mismatch lies
    // between them, and f rises through zero from lo to hi.
    while (lo.nodes != nodes || hi.nodes != nodes) {
        const Point mid = evaluate(0.5 * (lo.E + hi.E));
        if (mid.below() > nodes)
            hi = mid;
        else
            lo = mid;
        if (evaluations >= max_evaluations) return false;
    }
    // Newton iteration kept inside the bracket (bisection when a step leaves it).
    double e = (std::fabs(lo.f) < std::fabs(hi.f)) ? lo.E : hi.E;
    while (evaluations < max_evaluations) {
        const Point p = evaluate(e);
        double next = p.E - p.f / p.df;
        if (std::fabs(p.f) <= resid && p.nodes == nodes) {
            E = next;
            double f = 0.0, df = 0.0;
            shot.full(next, f, df);
            return count_nodes(nr, orbital) == nodes;
        }
        if (p.below() > nodes)
            hi = p;
        else
            lo = p;
        if (!(next > lo.E && next < hi.E)) next = 0.5 * (lo.E + hi.E);
        if (next == lo.E || next == hi.E) return false;  // the bracket cannot shrink further
        e = next;
    }
    return false;
}

}  // namespace

bool scan_mismatch(const RkContext& ctx, const RkMesh& mesh, int n, const double* E, double* f, double* df) {
    Shooter shot(ctx, mesh, nullptr, nullptr);
    if (!shot.gathered()) return false;
    for (int i = 0; i < n; ++i) shot.mismatch(E[i], f[i], df[i]);
    return true;
}

namespace {

// Neighbours u[k-1], u[k] (k = from+1 .. to) both beyond the floor with opposite signs; `small`
// receives how many of u[from+1 .. to] lie at or below it.
SHF_CLONES_AVX2 int neighbour_changes(int from, int to, const double* u, double floor, int& small) {
    Mask4 flips = {0, 0, 0, 0}, below = {0, 0, 0, 0};
    int k = from + 1;
    for (; k + 4 <= to + 1; k += 4) {
        Lanes4 prev, cur;
        std::memcpy(&prev, u + k - 1, sizeof prev);
        std::memcpy(&cur, u + k, sizeof cur);
        const Mask4 big_prev = (prev > floor) | (prev < -floor);
        const Mask4 big_cur = (cur > floor) | (cur < -floor);
        flips += big_prev & big_cur & ((prev > 0.0) ^ (cur > 0.0));
        below += ~big_cur;
    }
    int changes = -static_cast<int>(flips[0] + flips[1] + flips[2] + flips[3]);
    small = -static_cast<int>(below[0] + below[1] + below[2] + below[3]);
    for (; k <= to; ++k) {
        const bool big_prev = std::fabs(u[k - 1]) > floor, big_cur = std::fabs(u[k]) > floor;
        changes += static_cast<int>(big_prev && big_cur && (u[k - 1] > 0.0) != (u[k] > 0.0));
        small += static_cast<int>(!big_cur);
    }
    return changes;
}

}  // namespace

int sign_changes_beyond(int n, const double* u, double floor) {
    auto big = [&](int k) { return std::fabs(u[k]) > floor; };
    int first = 0, last = n - 1;
    while (first < n && !big(first)) ++first;
    while (last > first && !big(last)) --last;
    if (first >= last) return 0;
    // Between the first and the last value beyond the floor, mostly every value is: then the
    // sign changes are those of neighbours. Values at or below the floor in between (near a
    // node) are passed over one by one.
    int small = 0;
    const int changes = neighbour_changes(first, last, u, floor, small);
    if (small == 0) return changes;
    int count = 0;
    bool positive = u[first] > 0.0;
    for (int k = first + 1; k <= last; ++k) {
        if (!big(k)) continue;
        count += static_cast<int>((u[k] > 0.0) != positive);
        positive = u[k] > 0.0;
    }
    return count;
}

int count_nodes(int nr, const double* orbital) { return sign_changes_beyond(nr, orbital, 0.0); }

void newton(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
            double& E, double* mesh, double* orbital) {
    const PlainSearch s = plain_newton(ctx, RkMesh{rmin, rmatch, rmax, nstep_out, nstep_in, resid}, mesh, orbital);
    if (s.status != PlainSearch::converged) stop_plain_failure(ctx, s);
    E = s.E;
}

namespace {

// The rest of search_level once its plain Newton iteration has given s (and, on convergence, the
// orbital): the node check, and the bracketed search when it fails.
void finish_search(const RkContext& ctx, int level, const PlainSearch& s, const RkMesh& geometry, double& E,
                   double* mesh, double* orbital) {
    const int nr = geometry.nr();
    if (s.status == PlainSearch::converged && count_nodes(nr, orbital) == level - 1) {
        E = s.E;
        return;
    }
    searches_bracketed.fetch_add(1, std::memory_order_relaxed);
    if (!bracketed_search(ctx, level - 1, geometry, E, mesh, orbital)) {
        if (s.status != PlainSearch::converged) stop_plain_failure(ctx, s);
        ftn::stop_run(ftn::ld("Newton does not converge."), ftn::exit_breakdown);
    }
}

}  // namespace

void search_level(const RkContext& ctx, int level, const RkMesh& geometry, double& E, double* mesh, double* orbital) {
    const LevelSearch one{&ctx, level, &E, mesh, orbital};
    search_levels(1, &one, geometry);
}

void search_levels(int count, const LevelSearch* searches, const RkMesh& geometry) {
    for (int first = 0; first < count; first += Shooter::max_group) {
        const int n = count - first < Shooter::max_group ? count - first : Shooter::max_group;
        const LevelSearch* group = searches + first;
        searches_made.fetch_add(n, std::memory_order_relaxed);
        PlainSearch results[Shooter::max_group] = {};
        plain_newton_group(n, group, results, geometry);
        for (int i = 0; i < n; ++i)
            finish_search(*group[i].ctx, group[i].level, results[i], geometry, *group[i].E, group[i].mesh,
                          group[i].orbital);
    }
}

LevelSearchCounts level_search_counts() {
    return {searches_made.load(std::memory_order_relaxed), searches_bracketed.load(std::memory_order_relaxed)};
}

double mesh_norm(int nr, const double* w, const double* u, double* s) {
    const int n = nr > 0 ? nr : 0;
    for (int k = 0; k < n; ++k) s[k] = u[k] * u[k];
    double norm = 0.0;
    gaussmain(s, w, n, norm);
    return norm;
}

void normalize_on_mesh(int nr, const double* w, double* orbital) {
    std::vector<double> s(static_cast<std::size_t>(nr > 0 ? nr : 0));
    const double scale = std::sqrt(mesh_norm(nr, w, orbital, s.data()));
    for (std::size_t k = 0; k < 3 * s.size(); ++k) orbital[k] = orbital[k] / scale;
}

void normalize(int ngauss, const double* xg, const double* wg, int nr, const double* mesh, double* orbital) {
    normalize_with(nullptr, ngauss, xg, wg, nr, mesh, orbital);
}

void normalize_with(InterpolationRule* kept, int ngauss, const double* xg, const double* wg, int nr,
                    const double* mesh, double* orbital) {
    const int ng = ngauss > 0 ? ngauss : 0;
    std::vector<double> s(static_cast<std::size_t>(ng));
    if (straightforward_build || kept == nullptr)
        squares_by_new_rule(ng, xg, nr, mesh, orbital, s.data());
    else
        squares_at_abscissae(kept_rule(*kept, ng, xg, nr, mesh), orbital, s.data());
    double norm = 0.0;
    gaussmain(s.data(), wg, ngauss, norm);
    const double scale = std::sqrt(norm);
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(nr); ++k) orbital[k] = orbital[k] / scale;
}
