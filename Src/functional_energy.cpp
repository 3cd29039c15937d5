// Term-by-term energy of the Skyrme functional from local densities on a radial rule.
#include "functional_energy.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

FunctionalTerms functional_energy(const NodeDensities& d, const FunctionalConstants& c) {
    const SkyrmeParameterRecord& f = c.force;
    const double pi = constant.pi;
    const double C_rho = (f.t1 * (f.x1 + 2.0) + f.t2 * (f.x2 + 2.0)) / 8.0;
    const double C_q = (f.t2 * (2.0 * f.x2 + 1.0) - f.t1 * (2.0 * f.x1 + 1.0)) / 8.0;
    const double C_lap = (f.t2 * (f.x2 + 2.0) - 3.0 * f.t1 * (f.x1 + 2.0)) / 16.0;
    const double C_lapq = (3.0 * f.t1 * (2.0 * f.x1 + 1.0) + f.t2 * (2.0 * f.x2 + 1.0)) / 16.0;
    const double slater = -0.75 * std::cbrt(3.0 / pi) * c.e2;

    FunctionalTerms e;
    for (int k = 0; k < d.n; ++k) {
        const double vol = 4.0 * pi * d.r[k] * d.r[k] * d.w[k];
        const double rp = d.rho_p[k], rn = d.rho_n[k], rho = rp + rn;
        const double tp = d.tau_p[k], tn = d.tau_n[k], tau = tp + tn;
        const double jp = d.J_p[k], jn = d.J_n[k], J = jp + jn;
        const double gp = d.drho_p[k], gn = d.drho_n[k], g = gp + gn;
        const double sq = rp * rp + rn * rn;

        e.kinetic += vol * c.com_factor * (c.hbar2_2m_p * tp + c.hbar2_2m_n * tn);
        e.t0 += vol * (f.t0 / 4.0) * ((f.x0 + 2.0) * rho * rho - (2.0 * f.x0 + 1.0) * sq);
        e.rho_tau += vol * (C_rho * rho * tau + C_q * (rp * tp + rn * tn));
        e.gradient += vol * (-0.5 * C_lap * g * g - 0.5 * C_lapq * (gp * gp + gn * gn));
        if (rho > 0.0)
            e.t3 += vol * (f.t3 / 24.0) * std::pow(rho, f.alpha) * ((f.x3 + 2.0) * rho * rho - (2.0 * f.x3 + 1.0) * sq);
        e.spin_orbit += vol * 0.5 * f.W0 * (g * J + gp * jp + gn * jn);
        if (c.spin_current)
            e.spin_current += vol * ((f.t1 - f.t2) / 16.0 * (jp * jp + jn * jn) - (f.t1 * f.x1 + f.t2 * f.x2) / 16.0 * J * J);
        if (c.exchange && rp > 0.0) e.coulomb_exchange += vol * slater * std::pow(rp, 4.0 / 3.0);
    }
    if (c.coulomb && d.v_coulomb != nullptr) {
        for (int k = 0; k < d.n; ++k)
            e.coulomb_direct += 0.5 * (4.0 * pi * d.r[k] * d.r[k] * d.w[k]) * d.rho_p[k] * d.v_coulomb[k];
    } else if (c.coulomb) {
        // V_dir at every node from the charge inside and outside it, by the cumulative integrals of
        // the interpolating polynomial of the node values: the kink of 1/max(r, r') at r' = r would
        // cost a plain sum over the nodes several parts in 1e4 of the energy.
        std::vector<double> inner(d.n), outer(d.n), qin(d.n), qout(d.n);
        for (int k = 0; k < d.n; ++k) {
            inner[k] = 4.0 * pi * d.r[k] * d.r[k] * d.rho_p[k];
            outer[k] = 4.0 * pi * d.r[k] * d.rho_p[k];
        }
        const double* fs[2] = {inner.data(), outer.data()};
        double* qs[2] = {qin.data(), qout.data()};
        cumulative_integrals(d.n, d.r, d.w, 2, fs, qs, d.panel);
        double outer_total = 0.0;
        for (int k = 0; k < d.n; ++k) outer_total += d.w[k] * outer[k];
        for (int i = 0; i < d.n; ++i) {
            const double v = c.e2 * (qin[i] / d.r[i] + (outer_total - qout[i]));
            e.coulomb_direct += 0.5 * d.w[i] * inner[i] * v;
        }
    } else {
        e.coulomb_exchange = 0.0;
    }
    e.total = e.kinetic + e.t0 + e.rho_tau + e.gradient + e.t3 + e.spin_orbit + e.spin_current + e.coulomb_direct +
              e.coulomb_exchange;
    return e;
}

namespace {

// One panel: a Gauss-Legendre rule of n nodes on [a, a + L], L = sum of the weights; the
// cumulative integrals of nf functions f[j] into out[j].
void panel_cumulative(int n, const double* r, const double* w, int nf, const double* const* f, double* const* out) {
    double L = 0.0;
    for (int k = 0; k < n; ++k) L += w[k];
    const double a = 0.5 * (r[0] + r[n - 1] - L);  // the nodes are symmetric in their interval
    // P_m(t_k) for m = 0..n (m fastest).
    const std::size_t np = static_cast<std::size_t>(n) + 1;
    std::vector<double> P(np * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * (r[k] - a) / L - 1.0;
        double* p = &P[np * static_cast<std::size_t>(k)];
        p[0] = 1.0;
        if (n >= 1) p[1] = t;
        for (int m = 1; m < n; ++m) p[m + 1] = ((2.0 * m + 1.0) * t * p[m] - m * p[m - 1]) / (m + 1.0);
    }
    // Legendre coefficients of the interpolant (degree n - 1), exact by the rule's own orthogonality;
    // the integral from -1 to t of P_m is (P_{m+1} - P_{m-1}) / (2m + 1), with P_{-1} = -1.
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int j = 0; j < nf; ++j) {
        std::fill(c.begin(), c.end(), 0.0);
        for (int k = 0; k < n; ++k) {
            const double wf = w[k] * f[j][k];
            const double* p = &P[np * static_cast<std::size_t>(k)];
            for (int m = 0; m < n; ++m) c[static_cast<std::size_t>(m)] += wf * p[m];
        }
        // The coefficient's factor (2m + 1) / L, less the 2m + 1 that the integral divides by.
        for (int m = 0; m < n; ++m) c[static_cast<std::size_t>(m)] /= L;
        for (int k = 0; k < n; ++k) {
            const double* p = &P[np * static_cast<std::size_t>(k)];
            double s = c[0] * (p[1] + 1.0);
            for (int m = 1; m < n; ++m) s += c[static_cast<std::size_t>(m)] * (p[m + 1] - p[m - 1]);
            out[j][k] = 0.5 * L * s;
        }
    }
}

}  // namespace

void cumulative_integrals(int n, const double* r, const double* w, int nf, const double* const* f, double* const* out,
                          int panel) {
    const int p = panel > 0 ? panel : n;
    std::vector<const double*> fs(static_cast<std::size_t>(nf));
    std::vector<double*> os(static_cast<std::size_t>(nf));
    std::vector<double> before(static_cast<std::size_t>(nf), 0.0);
    for (int start = 0; start + p <= n; start += p) {
        for (int j = 0; j < nf; ++j) {
            fs[static_cast<std::size_t>(j)] = f[j] + start;
            os[static_cast<std::size_t>(j)] = out[j] + start;
        }
        panel_cumulative(p, r + start, w + start, nf, fs.data(), os.data());
        for (int j = 0; j < nf; ++j) {
            double& b = before[static_cast<std::size_t>(j)];
            for (int k = start; k < start + p; ++k) out[j][k] += b;
            for (int k = start; k < start + p; ++k) b += w[k] * f[j][k];
        }
    }
}

double volume_integral(int n, const double* r, const double* w, const double* f) {
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += w[k] * 4.0 * constant.pi * r[k] * r[k] * f[k];
    return s;
}
