// Shooting eigenvalue search of one orbital: outward and inward integration to the matching
// radius, Newton iteration on the mismatch of the logarithmic derivatives, unit normalisation.
#include "subr_Newton.hpp"

#include <cmath>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "subr_RungeKutta.hpp"
#include "subr_densities_RK.hpp"
#include "subr_gaussint.hpp"

namespace {

// Kinetic factor of the context's kind at r, from the tabulated fields when they hold r.
double kinetic_factor(const RkContext& ctx, double r) {
    if (ctx.q != 1 && ctx.q != 2) ftn::stop_run(ftn::ld("Wrong ii in alphabeta."), ftn::exit_breakdown);
    const int pos = (ctx.fields != nullptr) ? find_field_radius(*ctx.fields, r) : -1;
    if (pos >= 0) return ctx.fields->values[static_cast<std::size_t>(pos) * kRkFieldCount + 4 + (ctx.q - 1)];
    double kp = 0.0, kn = 0.0;
    kinefact_rk(ctx.nlj, ctx.jmult, ctx.llist, ctx.ndim, ctx.rhox_p, ctx.rhox_n, ctx.nr, ctx.rr, ctx.wfrk, r, kp, kn);
    return (ctx.q == 1) ? kp : kn;
}

[[noreturn]] void integration_failed(int lj, double E, double f) {
    std::string record = ftn::ld("Runge-Kutta seems to fail. Change input or RK conditions.");
    record += '\n';
    record += ftn::ld_item(lj) + ftn::ld_item(E) + ftn::ld_item(f);  // " lj E f"
    ftn::stop_run(record, ftn::exit_breakdown);
}

}  // namespace

void fofe(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double& f,
          double& df, double* mesh, double* orbital) {
    const int n1 = nstep_out + 1;
    const int n2 = nstep_in + 1;
    const int nr = nstep_out + nstep_in + 1;
    // The four tables are filled completely by the two integrations before they are read.
    const std::unique_ptr<double[]> x_out(new double[static_cast<std::size_t>(n1)]);
    const std::unique_ptr<double[]> x_in(new double[static_cast<std::size_t>(n2)]);
    const std::unique_ptr<double[]> y_out(new double[3 * static_cast<std::size_t>(n1)]);
    const std::unique_ptr<double[]> y_in(new double[3 * static_cast<std::size_t>(n2)]);
    auto Yo = [&](int k, int c) { return y_out[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(n1) * (c - 1)]; };
    auto Yi = [&](int k, int c) { return y_in[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(n2) * (c - 1)]; };

    const double start_out[2] = {rmin, 1.0};  // regular at the origin: u ~ r
    const double start_in[2] = {0.0, -1.0e-10};  // vanishing at the outer edge
    if (!rkdumb_along_path(ctx, rmin, rmatch, nstep_out, start_out, x_out.get(), y_out.get()))
        rkdumb(ctx, rmin, rmatch, nstep_out, start_out, &derivs, x_out.get(), y_out.get());
    if (!rkdumb_along_path(ctx, rmax, rmatch, nstep_in, start_in, x_in.get(), y_in.get()))
        rkdumb(ctx, rmax, rmatch, nstep_in, start_in, &derivs, x_in.get(), y_in.get());

    f = Yi(n2, 2) / Yi(n2, 1) - Yo(n1, 2) / Yo(n1, 1);

    for (int k = 1; k <= n1; ++k) mesh[k - 1] = x_out[static_cast<std::size_t>(k - 1)];
    for (int k = 1; k <= nstep_in; ++k) mesh[n1 + k - 1] = x_in[static_cast<std::size_t>(n2 - k - 1)];

    // Inward branch scaled per column to the outward value at the matching point.
    for (int c = 1; c <= 3; ++c) {
        double* col = orbital + static_cast<std::size_t>(nr) * (c - 1);
        for (int k = 1; k <= n1; ++k) col[k - 1] = Yo(k, c);
        for (int k = 1; k <= nstep_in; ++k) col[n1 + k - 1] = Yi(n2 - k, c) * Yo(n1, c) / Yi(n2, c);
    }

    normalize(ctx.ngauss, ctx.xg, ctx.wg, nr, mesh, orbital);

    // Kinetic factor at the matching point of the mesh (the accumulated outward radius).
    const double K = kinetic_factor(ctx, mesh[n1 - 1]);
    const double u = orbital[n1 - 1];
    df = 1.0 / (K * (u * u));
}

void newton(const RkContext& ctx, double rmin, double rmax, double rmatch, int nstep_out, int nstep_in, double resid,
            double& E, double* mesh, double* orbital) {
    RkContext trial = ctx;
    double e = ctx.E;
    double f = 0.0, df = 0.0;
    if (ctx.E < 0.0) {
        bool converged = false;
        for (int it = 1; it <= 10; ++it) {
            trial.E = e;
            fofe(trial, rmin, rmax, rmatch, nstep_out, nstep_in, f, df, mesh, orbital);
            if (std::fabs(f) > 100.0) integration_failed(ctx.lj, e, f);
            e = e - f / df;
            if (std::fabs(f) <= resid) {
                converged = true;
                break;
            }
        }
        if (!converged) ftn::stop_run(ftn::ld("Newton does not converge."), ftn::exit_breakdown);
    } else {
        fofe(trial, rmin, rmax, rmatch, nstep_out, nstep_in, f, df, mesh, orbital);
        if (std::fabs(f) > 100.0) integration_failed(ctx.lj, e, f);
    }
    E = e;
    trial.E = e;
    fofe(trial, rmin, rmax, rmatch, nstep_out, nstep_in, f, df, mesh, orbital);
}

namespace {

// Interpolation triples and Lagrange weights of the abscissae on a mesh. Every search of one
// update normalises on the same abscissae and the same mesh, so the default build keeps the
// last set of each thread and reuses it when both arrays hold the same values.
struct InterpolationRule {
    std::vector<double> xg, mesh;
    std::vector<int> first;  // i1 of each abscissa; i2 = i1 + 1, i3 = i1 + 2
    std::vector<double> L;   // L1, L2, L3 of each abscissa
};

void make_rule(int ngauss, const double* xg, int nr, const double* mesh, InterpolationRule& rule) {
    rule.xg.assign(xg, xg + ngauss);
    rule.mesh.assign(mesh, mesh + nr);
    rule.first.resize(static_cast<std::size_t>(ngauss));
    rule.L.resize(3 * static_cast<std::size_t>(ngauss));
    for (int i = 0; i < ngauss; ++i) {
        int i1 = 0, i2 = 0, i3 = 0;
        double* L = &rule.L[3 * static_cast<std::size_t>(i)];
        lagrange_triple(nr, mesh, xg[i], 1, i1, i2, i3, L[0], L[1], L[2]);
        rule.first[static_cast<std::size_t>(i)] = i1;
    }
}

[[maybe_unused]] bool holds(const std::vector<double>& kept, const double* v, int n) {
    return kept.size() == static_cast<std::size_t>(n) &&
           (n == 0 || std::memcmp(kept.data(), v, sizeof(double) * static_cast<std::size_t>(n)) == 0);
}

}  // namespace

void normalize(int ngauss, const double* xg, const double* wg, int nr, const double* mesh, double* orbital) {
    const int ng = ngauss > 0 ? ngauss : 0;
#ifdef SHF_REFERENCE_PATH
    InterpolationRule rule;
    make_rule(ng, xg, nr, mesh, rule);
#else
    thread_local InterpolationRule rule;
    if (!holds(rule.xg, xg, ng) || !holds(rule.mesh, mesh, nr)) make_rule(ng, xg, nr, mesh, rule);
#endif
    std::vector<double> s(static_cast<std::size_t>(ng));
    for (int i = 0; i < ng; ++i) {
        const int i1 = rule.first[static_cast<std::size_t>(i)];
        const double* L = &rule.L[3 * static_cast<std::size_t>(i)];
        const double u = L[0] * orbital[i1 - 1] + L[1] * orbital[i1] + L[2] * orbital[i1 + 1];
        s[static_cast<std::size_t>(i)] = u * u;
    }
    double norm = 0.0;
    gaussmain(s.data(), wg, ngauss, norm);
    const double scale = std::sqrt(norm);
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(nr); ++k) orbital[k] = orbital[k] / scale;
}
