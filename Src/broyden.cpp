// Modified Broyden mixing.
#include "broyden.hpp"

#include "decimal_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Sums in index order over the length of a, so b must be at least as long; the fixed order keeps
// the result the same from run to run.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

// Solves the symmetric positive definite system A x = b (m x m, row-major) by Gaussian elimination
// with partial pivoting; A and b are overwritten.
void solve_small(std::vector<double>& A, std::vector<double>& b, int m) {
    // Forward elimination: for column c the row at or below c with the largest magnitude in that
    // column is swapped into place, together with its entry of b, and column c is then removed
    // from the rows beneath.
    for (int c = 0; c < m; ++c) {
        int piv = c;
        for (int r = c + 1; r < m; ++r)
            if (std::fabs(A[r * m + c]) > std::fabs(A[piv * m + c])) piv = r;
        if (piv != c) {
            for (int k = 0; k < m; ++k) std::swap(A[c * m + k], A[piv * m + k]);
            std::swap(b[c], b[piv]);
        }
        const double d = A[c * m + c];
        for (int r = c + 1; r < m; ++r) {
            const double f = A[r * m + c] / d;
            for (int k = c; k < m; ++k) A[r * m + k] -= f * A[c * m + k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution on the upper triangle, leaving the solution in b.
    for (int c = m - 1; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < m; ++k) s -= A[c * m + k] * b[k];
        b[c] = s / A[c * m + c];
    }
}

}  // namespace

// The differences start empty and steps at 0, so the first broyden_mix call is a plain linear
// step.
BroydenHistory broyden_history(std::size_t n, const BroydenSettings& settings) {
    BroydenHistory h;
    h.settings = settings;
    h.n = n;
    return h;
}

bool broyden_mix(BroydenHistory& h, const double* input, const double* output, double* next) {
    const std::size_t n = h.n;
    std::vector<double> F(n);
    double largest = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        // Every value is checked before h or next is touched, so a false return leaves both as
        // they were.
        if (!std::isfinite(input[k]) || !std::isfinite(output[k])) return false;
        F[k] = output[k] - input[k];
        largest = std::max(largest, std::fabs(F[k]));
    }
    h.residual = largest;
    const double alpha = h.settings.alpha;
    // x is a copy because next may share storage with input.
    std::vector<double> x(input, input + n);
    // From the second call on, the newest differences are divided by |dF|, so each stored dF has
    // unit length: df = (3, 4) gives norm 5 and (0.6, 0.8). When the residual has not changed, the
    // norm is 0 and nothing is stored.
    if (h.steps > 0) {
        std::vector<double> df(n), dv(n);
        for (std::size_t k = 0; k < n; ++k) {
            df[k] = F[k] - h.last_residual[k];
            dv[k] = x[k] - h.last_input[k];
        }
        const double norm = std::sqrt(dot(df, df));
        if (norm > 0.0) {
            for (std::size_t k = 0; k < n; ++k) {
                df[k] /= norm;
                dv[k] /= norm;
            }
            h.dF.push_back(std::move(df));
            h.dV.push_back(std::move(dv));
            // The oldest pair is dropped, so at most history pairs are kept.
            if (static_cast<int>(h.dF.size()) > h.settings.history) {
                h.dF.pop_front();
                h.dV.pop_front();
            }
        }
    }
    h.last_input = x;
    h.last_residual = F;
    ++h.steps;

    // gamma = (w0^2 I + A)^-1 c with A_kl = dF_k . dF_l and c_k = dF_k . F.
    const int m = static_cast<int>(h.dF.size());
    std::vector<double> gamma(static_cast<std::size_t>(m));
    if (m > 0) {
        std::vector<double> A(static_cast<std::size_t>(m * m));
        for (int k = 0; k < m; ++k) {
            for (int l = 0; l < m; ++l) A[k * m + l] = dot(h.dF[k], h.dF[l]);
            // The w0^2 on the diagonal (1e-4 for w0 = 0.01) keeps the system away from singular
            // when stored differences are nearly parallel.
            A[k * m + k] += h.settings.w0 * h.settings.w0;
            gamma[static_cast<std::size_t>(k)] = dot(h.dF[k], F);
        }
        solve_small(A, gamma, m);
    }
    // next = x + alpha F - sum_l gamma_l (dV_l + alpha dF_l). With no history this is x + alpha F:
    // input 1, output 3 and alpha 0.5 give 2.
    for (std::size_t k = 0; k < n; ++k) {
        double v = x[k] + alpha * F[k];
        for (int l = 0; l < m; ++l) v -= gamma[static_cast<std::size_t>(l)] * (h.dV[l][k] + alpha * h.dF[l][k]);
        next[k] = v;
    }
    return true;
}

namespace {

bool positive_real(std::string_view s, double& out) {
    double v = 0.0;
    // The comparison !(v > 0) also turns away a value that is not a number.
    if (!decimal_number(s, v) || !(v > 0.0)) return false;
    out = v;
    return true;
}

}  // namespace

std::string read_mixing_option(std::string_view value, MixingSettings& s) {
    if (value == "linear") {
        s = MixingSettings{};
        return {};
    }
    const std::size_t eq = value.find('=');
    // Without '=' the whole value must be "broyden", which keeps the default values and leaves
    // given_values false.
    if (value.substr(0, eq) != "broyden")
        return "option --mixing: \"" + std::string(value) + "\" is not linear, broyden or broyden=AB,AR[,M]";
    s = MixingSettings{};
    s.broyden = true;
    if (eq == std::string_view::npos) return {};
    std::string_view rest = value.substr(eq + 1);
    std::vector<std::string_view> parts;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        parts.push_back(rest.substr(0, comma));
    parts.push_back(rest);
    double m = 0.0;
    // "broyden=0.7,0.4,5" gives alpha_basis 0.7, alpha_rk 0.4 and history 5. A third value must be
    // a whole number, and positive_real makes it at least 1.
    const bool ok = (parts.size() == 2 || parts.size() == 3) && positive_real(parts[0], s.alpha_basis) &&
                    positive_real(parts[1], s.alpha_rk) &&
                    (parts.size() == 2 || (positive_real(parts[2], m) && m == std::floor(m) && m <= 50.0));
    if (!ok)
        return "option --mixing: \"" + std::string(value) +
               "\" needs the first steps of both stages (positive numbers) and optionally a history of 1 to 50";
    if (parts.size() == 3) s.history = static_cast<int>(m);
    s.given_values = true;
    return {};
}

std::string mixing_mark(const MixingSettings& s) {
    if (!s.broyden) return {};
    std::string mark = "_mixB";
    // The values are appended only when they were given explicitly.
    if (s.given_values)
        mark += shortest_decimal(s.alpha_basis) + "_" + shortest_decimal(s.alpha_rk) + "_" + std::to_string(s.history);
    return mark;
}

bool DivergenceWatch::diverged(double residual) {
    // A non-finite residual returns at once, without updating any counter.
    if (!std::isfinite(residual)) return true;
    // A new smallest residual resets the stall count; residuals at or below 1e-9 never add to it.
    if (seen == 0 || residual < smallest) {
        smallest = residual;
        stalled = 0;
    } else if (residual > 1.0e-9) {
        ++stalled;
    }
    // growing counts consecutive rises and drops back to 0 at the first residual that does not
    // rise. A residual of 11 after a smallest of 0.01 trips the 1000-times test.
    growing = (seen > 0 && residual > last) ? growing + 1 : 0;
    last = residual;
    ++seen;
    return growing >= 5 || residual > 1000.0 * smallest || stalled >= 10;
}
