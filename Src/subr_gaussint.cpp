// Gauss-Legendre rules: zeros of the Legendre polynomial by a Gauss-Jacobi zero finder with
// Newton refinement, mapped onto finite intervals or, by a tangent map, onto half-infinite and
// infinite ones; and the weighted sum of integrand values.
#include "subr_gaussint.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>


#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "shf_common.hpp"
#include "solver_path.hpp"
#include "vector_kernels.hpp"
#include "vector_lanes.hpp"

namespace {

// Capacity of the working rule on [-1, 1].
constexpr int kMaxRule = 100;

// An end beyond this magnitude stands for infinity.
constexpr double kInfiniteEnd = 5e19;

// ln Gamma(W) for W > 0: shift the argument above 6, Stirling series, undo the shift.
double log_gamma_shifted(double W) {
    // k counts the unit shifts that lift the argument above 6, where the Stirling series is used;
    // for W = 2.5 the loop ends with k = 4 and Z = 6.5.
    int k = 0;
    double Z = W;
    while (!(Z > 6.0)) {
        ++k;
        Z = W + static_cast<double>(k);
    }
    const double z2 = Z * Z;
    const double S =
        (((((((2356200.0 - 10861851.0 / z2) / z2 - 704820.0) / z2 + 309400.0) / z2 - 218790.0) / z2 + 291720.0) /
              z2 -
          1021020.0) /
             z2 +
         30630600.0) /
        Z / 367567200.0;
    // Stirling's leading terms (Z - 1/2) ln Z - Z + ln sqrt(2 pi), plus the correction series S,
    // give ln Gamma(Z).
    double L = S + ((Z - 0.5) * std::log(Z) - Z + 0.9189385332046727);
    // Gamma(W + k) = Gamma(W) W (W+1) ... (W+k-1), so the shift is undone by subtracting those k
    // logarithms; for W = 2.5 they are ln 5.5, ln 4.5, ln 3.5 and ln 2.5.
    for (int j = k - 1; j >= 0; --j) L = L - std::log(W + static_cast<double>(j));
    return L;
}

}  // namespace

double FLGAMA(double W) {
    // Arguments up to 0.5 go through the reflection, so the shifted series only sees 1 - W >= 0.5.
    if (W <= 0.5) {
        // Reflection: ln Gamma(W) = ln(pi / sin(pi (1 - W))) - ln Gamma(1 - W).
        const double P = constant.pi / std::sin(constant.pi * (1.0 - W));
        // P is negative where sin(pi (1 - W)) is, for example for W between -1 and 0; the
        // logarithm has no real value there, so a notice is issued and 0 is returned.
        if (P < 0.0) {
            ftn::notice(ftn::ld("P IS NEGATIVE in FLGAMA", W));
            return 0.0;
        }
        return std::log(P) - log_gamma_shifted(1.0 - W);
    }
    return log_gamma_shifted(W);
}

void jacobi(int n, double* t, double* A, double walpha, double wbeta, const double* rb, const double* rc, double eps) {
    const double N = static_cast<double>(n);
    const double al = walpha;
    const double be = wbeta;

    // Weight normalisation times the product of the recurrence coefficients.
    double CC = std::pow(2.0, al + be + 1.0) * std::exp(FLGAMA(al + 1.0) + FLGAMA(be + 1.0) - FLGAMA(al + be + 2.0));
    // CC is the total weight 2^(al+be+1) Gamma(al+1) Gamma(be+1) / Gamma(al+be+2) times rc[1] ...
    // rc[n-1]; it is the numerator of every weight formed below.
    for (int j = 2; j <= n; ++j) CC = CC * rc[j - 1];
    // For n < 1 nothing is written to t or A.
    if (n < 1) return;

    const double an = al / N;
    const double bn = be / N;
    // Zeros are found largest first, and each guess after the first extrapolates from zeros
    // already stored, so the loop order is required: t[i-2], t[i-3] and t[i-4] must already hold
    // zeros.
    for (int i = 1; i <= n; ++i) {
        // Initial guess for the i-th zero, counted from the largest.
        double g;
        // Branch order matters: for n = 2 or 3 the i == 2 and i == 3 branches win over i == n - 1
        // and i == n, so those two are reached only for i >= 4, where t[i-3] exists.
        if (i == 1) {
            const double r1 = (1.0 + al) * (2.78 / (4.0 + N * N) + 0.768 * an / N);
            const double r2 = 1.0 + 1.48 * an + 0.96 * bn + 0.452 * an * an + 0.83 * an * bn;
            g = 1.0 - r1 / r2;
        } else if (i == 2) {
            const double r1 = (4.1 + al) / ((1.0 + al) * (1.0 + 0.156 * al));
            const double r2 = 1.0 + 0.06 * (N - 8.0) * (1.0 + 0.12 * al) / N;
            const double r3 = 1.0 + 0.012 * be * (1.0 + 0.25 * std::fabs(al)) / N;
            g = t[0] - r1 * r2 * r3 * (1.0 - t[0]);
        } else if (i == 3) {
            const double r1 = (1.67 + 0.28 * al) / (1.0 + 0.37 * al);
            const double r2 = 1.0 + 0.22 * (N - 8.0) / N;
            const double r3 = 1.0 + 8.0 * be / ((6.28 + be) * (N * N));
            g = t[1] - r1 * r2 * r3 * (t[0] - t[1]);
        } else if (i == n - 1) {
            const double r1 = (1.0 + 0.235 * be) / (0.766 + 0.119 * be);
            const double r2 = 1.0 / (1.0 + 0.639 * (N - 4.0) / (1.0 + 0.71 * (N - 4.0)));
            const double r3 = 1.0 / (1.0 + 20.0 * al / ((7.5 + al) * (N * N)));
            g = t[i - 2] + r1 * r2 * r3 * (t[i - 2] - t[i - 3]);
        } else if (i == n) {
            const double r1 = (1.0 + 0.37 * be) / (1.67 + 0.28 * be);
            const double r2 = 1.0 / (1.0 + 0.22 * (N - 8.0) / N);
            const double r3 = 1.0 / (1.0 + 8.0 * al / ((6.28 + al) * (N * N)));
            g = t[i - 2] + r1 * r2 * r3 * (t[i - 2] - t[i - 3]);
        } else {
            // Quadratic extrapolation through the three previously found zeros.
            g = 3.0 * t[i - 2] - 3.0 * t[i - 3] + t[i - 4];
        }

        // Newton refinement on the monic three-term recurrence, at most 10 evaluations.
        double x = g;
        double dn = 1.0;   // derivative of P_n at the last evaluation
        double pn1 = 1.0;  // P_(n-1) at the last evaluation
        for (int it = 1; it <= 10; ++it) {
            double p0 = 1.0;
            double p1 = x + (al - be) / (al + be + 2.0);
            double d0 = 0.0;
            double d1 = 1.0;
            // The recurrence carries each polynomial and its derivative together; afterwards p1 =
            // P_n(x), p0 = P_(n-1)(x) and d1 = P_n'(x).
            for (int j = 2; j <= n; ++j) {
                const double p2 = (x - rb[j - 1]) * p1 - rc[j - 1] * p0;
                const double d2 = (x - rb[j - 1]) * d1 + p1 - rc[j - 1] * d0;
                p0 = p1;
                p1 = p2;
                d0 = d1;
                d1 = d2;
            }
            dn = d1;
            pn1 = p0;
            const double d = p1 / d1;
            x = x - d;
            // With eps = 1e-30, as gausnew passes, the loop ends early only when a Newton step is
            // that small; otherwise it stops after all 10 evaluations.
            if (std::fabs(d) <= eps) break;
        }
        t[i - 1] = x;
        // The weight uses P_n' and P_(n-1) from the last evaluation, taken at the point before the
        // final Newton step.
        A[i - 1] = CC / (dn * pn1);
    }
}

void gausnew(int npt, double scale, int kind, double* x, double* w) {
    double t[kMaxRule];
    double A[kMaxRule];
    double rb[kMaxRule];
    double rc[kMaxRule];
    rb[0] = 0.0;
    rc[0] = 0.0;
    // rc[j-1] = (j-1)^2 / ((2j-1)(2j-3)), the monic Legendre recurrence, formed as a ratio of
    // exact integers; for j = 2 it is 4/12 = 1/3, giving P_2 = x^2 - 1/3. rb stays zero because
    // the weight is symmetric.
    for (int j = 2; j <= kMaxRule; ++j) {
        const long long jm1 = j - 1;
        const long long num = 4 * jm1 * jm1 * jm1 * jm1;
        const long long den = (2LL * j - 1) * (2LL * j - 2) * (2LL * j - 2) * (2LL * j - 3);
        rb[j - 1] = 0.0;
        rc[j - 1] = static_cast<double>(num) / static_cast<double>(den);
    }
    // alpha = beta = 0 makes the Jacobi weight 1, the Legendre case; npt must not exceed kMaxRule,
    // the size of the local arrays.
    jacobi(npt, t, A, 0.0, 0.0, rb, rc, 1e-30);

    if (kind == 0) {
        // Positive half, ascending.
        const int h = npt / 2;
        for (int k = 1; k <= h; ++k) {
            x[k - 1] = t[h - k];
            w[k - 1] = A[h - k];
        }
    } else if (kind == 1) {
        // Tangent map of [-1, 1] onto [0, inf) with length scale.
        const double pi = constant.pi;
        for (int k = 1; k <= npt; ++k) {
            const double u = t[npt - k];
            // theta runs over [0, pi/2] as u runs over [-1, 1], so x = scale tan(theta) spans [0,
            // inf) and u = 0 lands at x = scale; the weight carries dx/du = scale (pi/4) /
            // cos^2(theta).
            const double theta = (u + 1.0) * pi / 4.0;
            const double c = std::cos(theta);
            x[k - 1] = scale * std::tan(theta);
            w[k - 1] = scale * A[npt - k] * (pi / 4.0) / (c * c);
            if (w[k - 1] < 0.0) ftn::stop_run(ftn::ld("Wrong weight."), ftn::exit_breakdown);
        }
    }
}

void gausabnew(double* x, double* w, double a, double b, double scale, int npt) {
    double p[kMaxRule];
    double q[kMaxRule];
    const int h = npt / 2;
    const bool lower_infinite = a < -kInfiniteEnd;
    const bool upper_infinite = b > kInfiniteEnd;

    if (!lower_infinite && !upper_infinite) {
        // Kind 0 returns only the npt/2 positive zeros, which describe the whole rule only when
        // npt is even.
        if (npt % 2 != 0 || npt > 98)
            ftn::stop_run(ftn::ld("NPT should be even and less than 100."), ftn::exit_breakdown);
        gausnew(npt, scale, 0, p, q);
        const double hl = (b - a) * 0.5;
        const double mid = (a + b) * 0.5;
        for (int i = 1; i <= h; ++i) {
            // Left half: the positive zeros taken largest first and reflected below mid, so x
            // ascends; mid - hl p is formed with a single rounding.
            x[i - 1] = std::fma(-hl, p[h - i], mid);
            w[i - 1] = hl * q[h - i];
        }
        for (int k = 1; k <= h; ++k) {
            x[h + k - 1] = std::fma(hl, p[k - 1], mid);
            w[h + k - 1] = hl * q[k - 1];
        }
    } else if (!lower_infinite && upper_infinite) {
        if (npt % 2 != 0 || npt > 98)
            ftn::stop_run(ftn::ld("NPT should be even and less than 100."), ftn::exit_breakdown);
        gausnew(npt, scale, 1, p, q);
        for (int i = 1; i <= npt; ++i) {
            // The mapped rule already ascends from 0, so shifting by a gives ascending nodes on
            // [a, inf).
            x[i - 1] = a + p[i - 1];
            w[i - 1] = q[i - 1];
        }
    } else if (lower_infinite && !upper_infinite) {
        if (npt % 2 != 0 || npt > 98)
            ftn::stop_run(ftn::ld("NPT should be even and less than 100."), ftn::exit_breakdown);
        gausnew(npt, scale, 1, p, q);
        for (int i = 1; i <= npt; ++i) {
            // Taking the mapped nodes in reverse and subtracting them from b keeps x ascending on
            // (-inf, b].
            x[i - 1] = b - p[npt - i];
            w[i - 1] = q[npt - i];
        }
    } else {
        // Whole line: a half-infinite rule of npt/2 points and its mirror image. An odd npt
        // would need one node more than that rule has, so it is refused as well.
        if (h % 2 != 0 || npt % 2 != 0 || npt > 197)
            ftn::stop_run(ftn::ld("NPT/2 should be even and less than 100."), ftn::exit_breakdown);
        // With npt even, npt - h equals h, so the second loop reads the same h mapped nodes as the
        // first, mirrored about 0.
        gausnew(h, scale, 1, p, q);
        for (int i = 1; i <= h; ++i) {
            x[i - 1] = -p[h - i];
            w[i - 1] = q[h - i];
        }
        for (int k = 1; k <= npt - h; ++k) {
            x[h + k - 1] = p[k - 1];
            w[h + k - 1] = q[k - 1];
        }
    }
}

namespace {

// The reference chain: one fused multiply-add per term in index order, so no product is rounded on
// its own.
double fused_sum(const double* f, const double* w, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = std::fma(f[i], w[i], sum);
    return sum;
}

}  // namespace

void gaussmain_side_by_side(int k, const double* const* f, const double* w, int n, double* result) {
    // The vector path needs both the compile-time switch and the run-time processor check;
    // otherwise each sum is its own scalar chain.
    if constexpr (vector_kernels_built) {
        if (cpu_lanes().fma) {
            fused_sums_fma_unit(k, f, w, n, result);
            return;
        }
    }
    for (int j = 0; j < k; ++j) result[j] = fused_sum(f[j], w, n);
}

void gauss_product_sums_scalar(int k, const double* const* A, const double* const* C, std::size_t stride,
                               const double* w, int n, int ncols, double* const* result) {
    for (int j = 0; j < k; ++j) {
        for (int c = 0; c < ncols; ++c) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                // Element (i, c) of C[j] lies at i*stride + c; the product is rounded once before
                // the fused add, as when gaussmain sums a precomputed integrand.
                const double f = A[j][i] * C[j][static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(c)];
                sum = std::fma(f, w[i], sum);
            }
            result[j][c] = sum;
        }
    }
}


void gauss_product_sums(int k, const double* const* A, const double* const* C, std::size_t stride, const double* w,
                        int n, int ncols, double* const* result) {
    if constexpr (vector_kernels_built) {
        // Only k from 1 to 3 has a vector kernel; other k, or a processor without AVX2 and FMA,
        // use the scalar loops.
        if (cpu_lanes().avx2_fma && k >= 1 && k <= 3) {
            gauss_product_sums_avx2(k, A, C, stride, w, n, ncols, result);
            return;
        }
    }
    gauss_product_sums_scalar(k, A, C, stride, w, n, ncols, result);
}

void gaussmain(const double* f, const double* w, int n, double& result) {
    if constexpr (vector_kernels_built) {
        if (cpu_lanes().fma) {
            result = fused_sum_fma_unit(f, w, n);
            return;
        }
    }
    result = fused_sum(f, w, n);
}

namespace {

struct KeptRule {
    double a, b, scale;
    int npt;
    std::vector<double> x, w;
};

// Compares bit patterns, so 0.0 and -0.0 are different keys.
bool same_bits(double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; }

// gausabnew from the last eight rules made in the process, compared by value.
void gausabnew_from_kept(double* x, double* w, double a, double b, double scale, int npt) {
    constexpr std::size_t capacity = 8;
    static std::mutex guard;
    static std::deque<KeptRule> kept;
    // A non-positive npt bypasses the store, whose entries hold vectors of npt elements.
    if (npt <= 0) {
        gausabnew(x, w, a, b, scale, npt);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(npt);
    // The lock makes the lookup and the insertion into the shared static store one step across
    // threads.
    std::lock_guard<std::mutex> lock(guard);
    for (const KeptRule& k : kept) {
        if (k.npt == npt && same_bits(k.a, a) && same_bits(k.b, b) && same_bits(k.scale, scale)) {
            std::copy(k.x.begin(), k.x.end(), x);
            std::copy(k.w.begin(), k.w.end(), w);
            return;
        }
    }
    KeptRule k{a, b, scale, npt, std::vector<double>(n), std::vector<double>(n)};
    gausabnew(k.x.data(), k.w.data(), a, b, scale, npt);
    std::copy(k.x.begin(), k.x.end(), x);
    std::copy(k.w.begin(), k.w.end(), w);
    // The oldest entry is evicted first; a hit does not move its entry, so eviction follows the
    // order in which rules were made.
    if (kept.size() == capacity) kept.pop_front();
    kept.push_back(std::move(k));
}

}  // namespace

double mesh_quadrature_end(const double* rr, int nr, std::string_view where) {
    // Requires nr >= 1. A mesh ending at 20 fm gives the notice and returns 20; one ending at 30
    // fm returns 25 without a notice.
    const double rend = rr[nr - 1];
    if (rend < radial_quadrature_end)
        ftn::notice(ftn::ld("Upper-end of integration is adjusted " + std::string(where) + "."));
    return std::min(rend, radial_quadrature_end);
}

// The choice between a fresh rule and the kept store is made at compile time; both give the same
// nodes and weights.
void gausabnew_kept(double* x, double* w, double a, double b, double scale, int npt) {
    if constexpr (straightforward_build)
        gausabnew(x, w, a, b, scale, npt);
    else
        gausabnew_from_kept(x, w, a, b, scale, npt);
}
