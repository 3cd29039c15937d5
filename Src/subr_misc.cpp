// Harmonic-oscillator radial functions R_nl(r) = N x^l exp(-x^2/2) L_n^(l+1/2)(x^2), x = r/b,
// their first and second radial derivatives and the radial part of p^2, the factorial and
// gamma helpers they rest on, and the log line and wall-clock stamp of the run.
#include "subr_misc.hpp"

#include <cmath>
#include <ctime>
#include <string>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "solver_path.hpp"
#include "vector_lanes.hpp"

static_assert(radial_lanes == 8);  // the radii of Lanes8

namespace {

// sqrt(3.1415926535): carried by every half-integer gamma value and, through the
// normalisation, by every basis function.
constexpr double G = 1.772453850880186;

// 0! .. 18!, all exact in double precision.
constexpr double factorial_table[19] = {
    1.0,
    1.0,
    2.0,
    6.0,
    24.0,
    120.0,
    720.0,
    5040.0,
    40320.0,
    362880.0,
    3628800.0,
    39916800.0,
    479001600.0,
    6227020800.0,
    87178291200.0,
    1307674368000.0,
    20922789888000.0,
    355687428096000.0,
    6402373705728000.0,
};

// (2i-1)!! for i = 1..12, that is 1!! .. 23!!.
constexpr double double_factorial_table[12] = {
    1.0,
    3.0,
    15.0,
    105.0,
    945.0,
    10395.0,
    135135.0,
    2027025.0,
    34459425.0,
    654729075.0,
    13749310575.0,
    316234143225.0,
};

// v^k by k repeated multiplications; 1 exactly for k <= 0.
inline double ipow(double v, int k) {
    double p = 1.0;
    for (int i = 0; i < k; ++i) p = p * v;
    return p;
}

// Normalisation sqrt(2 n! / Gamma(n+l+3/2) / b^3).
inline double norm_nl(int n, int l, double b) {
    return std::sqrt(2.0 * Factrial(n) / HalfIntGamma(n + l + 1) / (b * b * b));
}

// N c_k / k! with c_k = Gamma(n+l+3/2) / Gamma(l+k+3/2) / (n-k)!.
inline double term_coefficient(double N, int n, int l, int k) {
    return N * HalfIntGamma(n + l + 1) / HalfIntGamma(l + k + 1) / IntGamma(n - k + 1) / Factrial(k);
}

// The factors f = x^l, g = exp(-x^2/2), h = (-x^2)^k of one term and their first two
// derivatives with respect to r. A factor that carries a vanishing count is exactly 0.
struct TermFactors {
    double f, f1, f2;
    double g, g1, g2;
    double h, h1, h2;
};

inline TermFactors term_factors(int l, int k, double b, double x) {
    TermFactors t{};
    const double mx2 = -(x * x);
    t.f = ipow(x, l);
    t.f1 = (l == 0) ? 0.0 : static_cast<double>(l) * ipow(x, l - 1) / b;
    t.f2 = (l * (l - 1) == 0) ? 0.0 : static_cast<double>(l * (l - 1)) * ipow(x, l - 2) / (b * b);
    t.g = std::exp(-(x * x) / 2.0);
    t.g1 = -(x / b) * t.g;
    t.g2 = ((x * x - 1.0) / (b * b)) * t.g;
    t.h = ipow(mx2, k);
    t.h1 = (k == 0) ? 0.0 : -(2.0 * static_cast<double>(k) * x / b) * ipow(mx2, k - 1);
    const double h2a = (k * (k - 1) == 0)
                           ? 0.0
                           : 4.0 * static_cast<double>(k * (k - 1)) * ((x * x) / (b * b)) * ipow(mx2, k - 2);
    const double h2b = (k == 0) ? 0.0 : (2.0 * static_cast<double>(k) / (b * b)) * ipow(mx2, k - 1);
    t.h2 = h2a - h2b;
    return t;
}

// Sum of the first-derivative product-rule terms f'gh + fg'h + fgh'.
inline double first_terms(const TermFactors& t) {
    return t.f1 * t.g * t.h + t.f * t.g1 * t.h + t.f * t.g * t.h1;
}

// Sum of the second-derivative product-rule terms.
inline double second_terms(const TermFactors& t) {
    return t.f2 * t.g * t.h + t.f * t.g2 * t.h + t.f * t.g * t.h2 + 2.0 * t.f1 * t.g1 * t.h +
           2.0 * t.f1 * t.g * t.h1 + 2.0 * t.f * t.g1 * t.h1;
}

}  // namespace

double rnl(int n, int l, double b, double r) {
    if (n < 0) return 0.0;
    const double x = r / b;
    if (x > 20.0) return 0.0;
    const double N = norm_nl(n, l, b);
    const double mx2 = -(x * x);
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) {
        double t = N * ipow(x, l);
        t = t * std::exp(-(x * x) / 2.0);
        t = t * HalfIntGamma(n + l + 1);
        t = t / HalfIntGamma(l + k + 1);
        t = t / IntGamma(n - k + 1);
        t = t * ipow(mx2, k);
        t = t / Factrial(k);
        sum = sum + t;
    }
    return sum;
}

namespace {

// Sum over k = 0..n of N c_k / k! times a product-rule combination of the factors of term k,
// with the cut-off and the guard of the radial functions.
template <class Combination>
double derivative_sum(int n, int l, double b, double r, const Combination& combination) {
    if (n < 0) return 0.0;
    const double x = r / b;
    if (x > 20.0) return 0.0;
    const double N = norm_nl(n, l, b);
    double sum = 0.0;
    for (int k = 0; k <= n; ++k) sum = sum + term_coefficient(N, n, l, k) * combination(term_factors(l, k, b, x), x);
    return sum;
}

}  // namespace

double ddrrnl(int n, int l, double b, double r) {
    return derivative_sum(n, l, b, r, [](const TermFactors& t, double) { return first_terms(t); });
}

double d2dr2rnl(int n, int l, double b, double r) {
    return derivative_sum(n, l, b, r, [](const TermFactors& t, double) { return second_terms(t); });
}

double pr2rnl(int n, int l, double b, double r) {
    return derivative_sum(n, l, b, r, [b](const TermFactors& t, double x) {
        const double two_over_r = 2.0 / (x * b);
        return -(second_terms(t) + two_over_r * first_terms(t));
    });
}

namespace {

// The factors of term_factors and the combinations of first_terms and second_terms for one value
// of x (T = double) or for several side by side (T = Lanes8), every lane formed as the
// scalar version forms it.
template <class T>
struct LaneFactors {
    T f, f1, f2;
    T g, g1, g2;
    T h, h1, h2;
};

// Vectors are handed by reference only: their passing by value depends on the instruction set.
template <class T>
[[gnu::always_inline]] inline void lane_ipow(T& p, const T& v, int k) {
    p = T{} + 1.0;
    for (int i = 0; i < k; ++i) p = p * v;
}

template <class T>
[[gnu::always_inline]] inline void lane_first_terms(T& r, const LaneFactors<T>& t) {
    r = t.f1 * t.g * t.h + t.f * t.g1 * t.h + t.f * t.g * t.h1;
}

template <class T>
[[gnu::always_inline]] inline void lane_second_terms(T& r, const LaneFactors<T>& t) {
    r = t.f2 * t.g * t.h + t.f * t.g2 * t.h + t.f * t.g * t.h2 + 2.0 * t.f1 * t.g1 * t.h + 2.0 * t.f1 * t.g * t.h1 +
        2.0 * t.f * t.g1 * t.h1;
}

// The sums of rnl, ddrrnl, d2dr2rnl and pr2rnl for x = r/b inside the cut-off and n >= 0, with
// gauss = exp(-(x x)/2); a null output is not formed. The factors that do not depend on the term
// are formed once, and ipow(mx2, k), ipow(mx2, k - 1), ipow(mx2, k - 2) run along the terms
// (ipow multiplies by mx2 once per power, so they are the same numbers).
template <class T>
[[gnu::always_inline]] inline void radial_sums(int n, int l, double b, const T& x, const T& gauss, T* R, T* dR,
                                               T* d2R, T* P) {
    const double gamma_top = HalfIntGammaKept(n + l + 1);
    const double N = std::sqrt(2.0 * Factrial(n) / gamma_top / (b * b * b));  // norm_nl
    const T mx2 = -(x * x);
    T xl;
    lane_ipow(xl, x, l);
    T two_over_r = T{} + 0.0;
    if (P) two_over_r = 2.0 / (x * b);  // as pr2rnl forms it, and only for it
    const bool derivatives = dR != nullptr || d2R != nullptr || P != nullptr;
    LaneFactors<T> tf{};
    if (derivatives) {
        tf.f = xl;
        tf.f1 = T{} + 0.0;
        if (l != 0) {
            T p;
            lane_ipow(p, x, l - 1);
            tf.f1 = static_cast<double>(l) * p / b;
        }
        tf.f2 = T{} + 0.0;
        if (l * (l - 1) != 0) {
            T p;
            lane_ipow(p, x, l - 2);
            tf.f2 = static_cast<double>(l * (l - 1)) * p / (b * b);
        }
        tf.g = gauss;
        tf.g1 = -(x / b) * tf.g;
        tf.g2 = ((x * x - 1.0) / (b * b)) * tf.g;
    }
    T sR = T{} + 0.0, sdR = T{} + 0.0, sd2R = T{} + 0.0, sP = T{} + 0.0;
    T pk = T{} + 1.0, pk1 = T{} + 1.0, pk2 = T{} + 1.0;
    for (int k = 0; k <= n; ++k) {
        if (k >= 1) {
            pk2 = pk1;
            pk1 = pk;
            pk = pk * mx2;
        }
        const double gamma_k = HalfIntGammaKept(l + k + 1);
        const double fact_nk = IntGamma(n - k + 1);
        const double fact_k = Factrial(k);
        if (R) {
            T t = N * xl;
            t = t * gauss;
            t = t * gamma_top;
            t = t / gamma_k;
            t = t / fact_nk;
            t = t * pk;
            t = t / fact_k;
            sR = sR + t;
        }
        if (derivatives) {
            tf.h = pk;
            tf.h1 = T{} + 0.0;
            if (k != 0) tf.h1 = -(2.0 * static_cast<double>(k) * x / b) * pk1;
            T h2a = T{} + 0.0;
            if (k * (k - 1) != 0) h2a = 4.0 * static_cast<double>(k * (k - 1)) * ((x * x) / (b * b)) * pk2;
            T h2b = T{} + 0.0;
            if (k != 0) h2b = (2.0 * static_cast<double>(k) / (b * b)) * pk1;
            tf.h2 = h2a - h2b;
            const double coef = N * gamma_top / gamma_k / fact_nk / fact_k;
            T first, second;
            lane_first_terms(first, tf);
            lane_second_terms(second, tf);
            sdR = sdR + coef * first;
            sd2R = sd2R + coef * second;
            sP = sP + coef * -(second + two_over_r * first);
        }
    }
    if (R) *R = sR;
    if (dR) *dR = sdR;
    if (d2R) *d2R = sd2R;
    if (P) *P = sP;
}

}  // namespace

void radial_values(int n, int l, double b, double r, double* R, double* dR, double* d2R, double* P) {
    if constexpr (straightforward_build) {
        if (R) *R = rnl(n, l, b, r);
        if (dR) *dR = ddrrnl(n, l, b, r);
        if (d2R) *d2R = d2dr2rnl(n, l, b, r);
        if (P) *P = pr2rnl(n, l, b, r);
        return;
    }
    double sR = 0.0, sdR = 0.0, sd2R = 0.0, sP = 0.0;
    const double x = r / b;
    if (n >= 0 && !(x > 20.0)) {
        const double gauss = std::exp(-(x * x) / 2.0);
        radial_sums<double>(n, l, b, x, gauss, R ? &sR : nullptr, dR ? &sdR : nullptr, d2R ? &sd2R : nullptr,
                            P ? &sP : nullptr);
    }
    if (R) *R = sR;
    if (dR) *dR = sdR;
    if (d2R) *d2R = sd2R;
    if (P) *P = sP;
}

namespace {

// The lanes of radial_values_lanes: a lane past count or beyond the cut-off takes the radius of
// the first lane inside it, so that it repeats that lane's operations, and is given 0.
SHF_CLONES_AVX512_AVX2 void radial_lanes_kernel(int n, int l, double b, const double* r,
                                                                          int count, double* R, double* dR,
                                                                          double* d2R, double* P) {
    double out[4][radial_lanes];
    for (auto& o : out)
        for (double& v : o) v = 0.0;
    bool inside[radial_lanes] = {};
    int first = -1;
    Lanes8 x{};
    if (n >= 0) {
        for (int i = 0; i < count; ++i) {
            x[i] = r[i] / b;
            inside[i] = !(x[i] > 20.0);
            if (inside[i] && first < 0) first = i;
        }
    }
    if (first >= 0) {
        for (int i = 0; i < radial_lanes; ++i)
            if (i >= count || !inside[i]) x[i] = x[first];
        Lanes8 gauss;
        for (int i = 0; i < radial_lanes; ++i) gauss[i] = std::exp(-(x[i] * x[i]) / 2.0);
        Lanes8 v[4];
        radial_sums<Lanes8>(n, l, b, x, gauss, R ? &v[0] : nullptr, dR ? &v[1] : nullptr,
                                 d2R ? &v[2] : nullptr, P ? &v[3] : nullptr);
        for (int q = 0; q < 4; ++q)
            for (int i = 0; i < count; ++i)
                if (inside[i]) out[q][i] = v[q][i];
    }
    double* dest[4] = {R, dR, d2R, P};
    for (int q = 0; q < 4; ++q)
        if (dest[q])
            for (int i = 0; i < count; ++i) dest[q][i] = out[q][i];
}

}  // namespace

void radial_values_lanes(int n, int l, double b, const double* r, int count, double* R, double* dR, double* d2R,
                         double* P) {
    if constexpr (straightforward_build) {
        for (int i = 0; i < count; ++i)
            radial_values(n, l, b, r[i], R ? R + i : nullptr, dR ? dR + i : nullptr, d2R ? d2R + i : nullptr,
                          P ? P + i : nullptr);
    } else {
        radial_lanes_kernel(n, l, b, r, count, R, dR, d2R, P);
    }
}

double Factrial(int n) {
    if (n < 0) ftn::stop_run(ftn::ld("Negative input in Factrial. n=", n), ftn::exit_breakdown);
    if (n <= 18) return factorial_table[n];
    double p = 1.0;
    for (int i = n; i >= 1; --i) p = p * static_cast<double>(i);
    return p;
}

double IntGamma(int n) {
    if (n <= 0) ftn::stop_run(ftn::ld("Negative or zero input in IntGamma. n=", n), ftn::exit_breakdown);
    if (n == 1) return 1.0;
    if (n <= 19) return factorial_table[n - 1];
    double p = 1.0;
    for (int i = n - 1; i >= 1; --i) p = p * static_cast<double>(i);
    return p;
}

double HalfIntGamma(int n) {
    if (n < 0) ftn::stop_run(ftn::ld("Negative input in HalfIntGamma. n=", n), ftn::exit_breakdown);
    if (n == 0) return G;
    double df;
    if (n <= 12) {
        df = double_factorial_table[n - 1];
    } else {
        df = 1.0;
        for (int i = 2 * n - 1; i >= 1; i -= 2) df = df * static_cast<double>(i);
    }
    return df / ipow(2.0, n) * G;
}

namespace {

// HalfIntGamma(0 .. kept_gamma_count - 1), formed once; all finite.
constexpr int kept_gamma_count = 101;

struct KeptGamma {
    double v[kept_gamma_count];
    KeptGamma() {
        for (int m = 0; m < kept_gamma_count; ++m) v[m] = HalfIntGamma(m);
    }
};

}  // namespace

double HalfIntGammaKept(int n) {
    static const KeptGamma kept;
    if (n >= 0 && n < kept_gamma_count) return kept.v[n];
    return HalfIntGamma(n);
}

void write_log(int unit, int iteration, double e1, double e2) {
    std::string line = ftn::i(iteration, 4);
    line += "  ";
    line += ftn::f(e1, 15, 8);
    line += "  ";
    line += ftn::f(e2, 15, 8);
    line += "  ";
    line += ftn::f(e1 + e2, 15, 8);
    ftn::write_line(unit, line);
}

void write_log_paired(int unit, int iteration, double ehf, double erearr, double epair) {
    std::string line = ftn::i(iteration, 4);
    line += "  ";
    line += ftn::f(ehf, 15, 8);
    line += "  ";
    line += ftn::f(erearr, 15, 8);
    line += "  ";
    line += ftn::f(ehf + erearr + epair, 15, 8);
    line += "  ";
    line += ftn::f(epair, 15, 8);
    ftn::write_line(unit, line);
}

std::string timestamp_line(std::string_view message, int hour, int minute, int second, int month, int day) {
    std::string stamp = ftn::i(hour, 2);
    stamp += ":";
    stamp += ftn::i(minute, 2);
    stamp += ":";
    stamp += ftn::i(second, 2);
    stamp += " ";
    stamp += ftn::i(month, 2);
    stamp += "/";
    stamp += ftn::i(day, 2);
    // Leading blanks of hour, minute, second and day become zeros; the month keeps its blank.
    for (const std::size_t pos : {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{12}}) {
        if (stamp[pos] == ' ') stamp[pos] = '0';
    }
    return ftn::pad(message, 30) + stamp;
}

void timestamp(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ftn::write_line(6, timestamp_line(message, local.tm_hour, local.tm_min, local.tm_sec, local.tm_mon + 1,
                                      local.tm_mday));
}
