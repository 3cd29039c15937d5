// Symmetric eigenproblem: Householder reduction to tridiagonal form on the upper triangle,
// eigenvalues by the root-free QR iteration of Pal, Walker and Kahan, eigenvectors of the
// tridiagonal matrix by inverse iteration with orthogonalisation inside clusters, and the
// back-transformation with the stored reflections. All storage comes from the caller.
#include "NSHOUD.hpp"

#include <cmath>

#include "shf_common.hpp"
#include "solver_path.hpp"
#include "vector_lanes.hpp"

namespace {

// Householder reduction. On return row k of the upper triangle holds the reflection vector
// u(k+1..n) and a(k,k) its scale H (k = 1..n-2); d and e are the diagonal and off-diagonal of
// the tridiagonal matrix (e(i) couples rows i and i+1, e(n) = 0). p is scratch.
void tridiagonalise(double* mat, int lda, int n, double* d, double* e, double* p) {
    auto a = [mat, lda](int i, int j) -> double& { return mat[at2(i, j, lda)]; };
    // Element (i, j) of the symmetric matrix, read from the upper triangle.
    auto sym = [&a](int i, int j) -> double { return i <= j ? a(i, j) : a(j, i); };

    for (int k = 1; k <= n - 2; ++k) {
        d[k - 1] = a(k, k);
        double ss = 0.0;
        for (int j = k + 1; j <= n; ++j) ss = ss + a(k, j) * a(k, j);
        const double sigma = std::copysign(std::sqrt(ss), a(k, k + 1));
        const double uk1 = a(k, k + 1) + sigma;
        e[k - 1] = -sigma;
        const double H = uk1 * sigma;
        a(k, k + 1) = uk1;
        if (H != 0.0) {
            for (int j = k + 1; j <= n; ++j) {
                double s = 0.0;
                for (int i = k + 1; i <= n; ++i) s = s + sym(i, j) * a(k, i);
                p[j - 1] = s / H;
            }
            double up = 0.0;
            for (int j = k + 1; j <= n; ++j) up = up + a(k, j) * p[j - 1];
            const double K = up / (2.0 * H);
            for (int j = k + 1; j <= n; ++j) p[j - 1] = K * a(k, j) - p[j - 1];  // q
            for (int j = k + 1; j <= n; ++j) {
                for (int i = k + 1; i <= j; ++i) a(i, j) = a(i, j) + a(k, i) * p[j - 1] + p[i - 1] * a(k, j);
            }
        }
        a(k, k) = H;
    }
    d[n - 2] = a(n - 1, n - 1);
    d[n - 1] = a(n, n);
    e[n - 2] = a(n - 1, n);
    e[n - 1] = 0.0;
}

// All eigenvalues of the tridiagonal matrix (diagonal q, squared off-diagonal b(i) = e(i-1)^2
// for i = 2..n) by the root-free QR iteration; q and b are overwritten, q holds the eigenvalues.
void root_free_qr(int n, double* q, double* b, double tol) {
    const double tol2 = tol * tol;
    int m = n;
    while (m > 1) {
        // A value that is not a number counts as converged, so that it reaches the caller
        // instead of holding the iteration forever.
        if (!(b[m - 1] >= tol2)) {
            --m;
            continue;
        }
        // Shift: the eigenvalue of the trailing 2 x 2 block nearer to zero.
        const double mid = (q[m - 2] + q[m - 1]) / 2.0;
        const double dm = q[m - 1] - mid;
        const double r = std::copysign(std::sqrt(b[m - 1] + dm * dm), mid);
        const double sigma = mid - r;

        double g = q[0] - sigma;
        double P = g * g;
        double cs = 1.0;
        double S = 0.0;
        for (int i = 1; i <= m - 1; ++i) {
            const double rho = P + b[i];
            b[i - 1] = S * rho;
            // rho = 0 (both P and b(i+1) vanish): the row is decoupled, take the identity rotation.
            const double csnew = (rho != 0.0) ? P / rho : 1.0;
            S = (rho != 0.0) ? b[i] / rho : 0.0;
            double gnew;
            if (csnew != 0.0) {
                gnew = csnew * (q[i] - sigma) - S * g;
                q[i - 1] = g + q[i] - gnew;
                P = gnew * gnew / csnew;
            } else {
                gnew = -g;
                q[i - 1] = g + (g + q[i]);
                P = cs * b[i];
            }
            g = gnew;
            cs = csnew;
        }
        q[m - 1] = sigma + g;
        b[m - 1] = S * P;
    }
}

}  // namespace

void back_transform(const double* mat, int lda, int n, int nvec, double* eigvec) {
    auto v = [eigvec, lda](int i, int k) -> double& { return eigvec[at2(i, k, lda)]; };
    for (int k = n - 2; k >= 1; --k) {
        const double H = mat[at2(k, k, lda)];
        if (H == 0.0) continue;
        for (int col = 1; col <= nvec; ++col) {
            double s = 0.0;
            for (int i = k + 1; i <= n; ++i) s = s + mat[at2(k, i, lda)] * v(i, col);
            const double f = s / H;
            for (int i = k + 1; i <= n; ++i) v(i, col) = v(i, col) - f * mat[at2(k, i, lda)];
        }
    }
}

namespace {

constexpr int column_lanes = 4;  // the columns of Lanes4
constexpr int max_side_by_side = 128;  // longest column kept in the lanes

// Columns c0 .. c0 + count - 1 (count <= column_lanes) through all reflections. A lane past count
// repeats the last column, so that it does no operation the columns do not.
SHF_CLONES_AVX2 void back_transform_lanes(const double* mat, int lda, int n, int c0,
                                                                           int count, double* eigvec) {
    Lanes4 g[max_side_by_side];
    for (int i = 1; i <= n; ++i)
        for (int q = 0; q < column_lanes; ++q)
            g[i - 1][q] = eigvec[at2(i, c0 + (q < count ? q : count - 1), lda)];
    for (int k = n - 2; k >= 1; --k) {
        const double H = mat[at2(k, k, lda)];
        if (H == 0.0) continue;
        Lanes4 s = Lanes4{} + 0.0;
        for (int i = k + 1; i <= n; ++i) s = s + mat[at2(k, i, lda)] * g[i - 1];
        const Lanes4 f = s / H;
        for (int i = k + 1; i <= n; ++i) g[i - 1] = g[i - 1] - f * mat[at2(k, i, lda)];
    }
    for (int i = 1; i <= n; ++i)
        for (int q = 0; q < count; ++q) eigvec[at2(i, c0 + q, lda)] = g[i - 1][q];
}

}  // namespace

void back_transform_side_by_side(const double* mat, int lda, int n, int nvec, double* eigvec) {
    if (n > max_side_by_side) {
        back_transform(mat, lda, n, nvec, eigvec);
        return;
    }
    for (int c0 = 1; c0 <= nvec; c0 += column_lanes)
        back_transform_lanes(mat, lda, n, c0, nvec - c0 + 1 < column_lanes ? nvec - c0 + 1 : column_lanes, eigvec);
}

void NSHOUD(double* mat, int lda, int n, int nev, int nvec, double eps, int order, double* eigval, double* eigvec,
            int& info, double* work1, double* work2, double* work3, double* work4, double* work5, double* work6) {
    info = 300;
    if (lda < 2 || n > lda || nev < 1 || n < 2 || nvec < 0 || nev > n || nvec > nev || !(eps > 0.0) || eps > 1.0) {
        return;
    }

    double* d = work1;
    double* e = work2;

    tridiagonalise(mat, lda, n, d, e, work3);

    // Norm of the tridiagonal matrix and the absolute tolerance.
    double norm = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double em1 = (i == 1) ? 0.0 : std::fabs(e[i - 2]);
        const double row = std::fabs(d[i - 1]) + em1 + std::fabs(e[i - 1]);
        if (row > norm) norm = row;
    }
    const double tol = eps * norm;
    if (tol == 0.0) return;

    // Eigenvalues. Every eigenvalue is found by the QR iteration, also when fewer are asked for.
    {
        double* q = work3;
        double* b = work4;
        for (int i = 1; i <= n; ++i) q[i - 1] = d[i - 1];
        b[0] = 0.0;
        for (int i = 2; i <= n; ++i) b[i - 1] = e[i - 2] * e[i - 2];
        root_free_qr(n, q, b, tol);

        // Ascending order by straight insertion, then reversed when descending order is asked for.
        for (int i = 1; i <= n; ++i) eigval[i - 1] = q[i - 1];
        for (int i = 2; i <= n; ++i) {
            const double v = eigval[i - 1];
            int j = i - 1;
            while (j >= 1 && eigval[j - 1] > v) {
                eigval[j] = eigval[j - 1];
                --j;
            }
            eigval[j] = v;
        }
        if (order >= 0) {
            for (int i = 1, j = n; i < j; ++i, --j) {
                const double t = eigval[i - 1];
                eigval[i - 1] = eigval[j - 1];
                eigval[j - 1] = t;
            }
        }
    }
    if (nvec == 0) {
        info = 0;
        return;
    }

    // Eigenvectors of the tridiagonal matrix by inverse iteration; the iterate of vector k lives
    // in column k of eigvec.
    double* u1 = work3;
    double* u2 = work4;
    double* u3 = work5;
    double* mult = work6;
    auto v = [eigvec, lda](int i, int k) -> double& { return eigvec[at2(i, k, lda)]; };

    const double N = static_cast<double>(n);
    const double close = norm * 1e-6 / (N * std::sqrt(eps));
    const double lo = std::sqrt(N) * 1e-6;
    const double hi = std::sqrt(N) * 1e6;
    const double big = N * 1e12 / std::sqrt(eps);
    const double huge = std::sqrt(N) * 1e18;
    const int maxit = (eps < 1e-20) ? 3 : 2;

    int c = 1;  // first index of the current cluster of close eigenvalues
    for (int k = 1; k <= nvec; ++k) {
        const double lambda = eigval[k - 1];

        // T - lambda I = L U with partial pivoting between neighbouring rows.
        for (int i = 1; i <= n; ++i) {
            u1[i - 1] = d[i - 1] - lambda;
            u2[i - 1] = e[i - 1];
            u3[i - 1] = 0.0;
        }
        for (int i = 1; i <= n - 1; ++i) {
            double x = u1[i - 1];
            const double y = e[i - 1];
            if (std::fabs(y) <= std::fabs(x)) {
                if (x == 0.0) {
                    x = tol;
                    u1[i - 1] = tol;
                }
                mult[i - 1] = -y / x;
                u1[i] = u1[i] + mult[i - 1] * u2[i - 1];
            } else {
                const double old = u2[i - 1];
                u1[i - 1] = y;
                u2[i - 1] = u1[i];
                mult[i - 1] = -x / y;
                u3[i - 1] = (u2[i] != 0.0) ? u2[i] : tol;
                u2[i] = mult[i - 1] * u3[i - 1];
                u1[i] = old + mult[i - 1] * u2[i - 1];
            }
        }
        if (u1[n - 1] == 0.0) u1[n - 1] = tol;

        // Start vector.
        if (k == 1) {
            double s = 0.0;
            for (int i = 1; i <= n; ++i) {
                s = s + eps * 0.6180339;
                if (s >= eps) s = s - eps;
                v(i, k) = s;
            }
        } else {
            for (int i = 1; i <= n - 1; ++i) v(i, k) = v(i + 1, k - 1);
            v(n, k) = v(1, k - 1);
        }

        int its = maxit;
        if (k >= 2 && std::fabs(lambda - eigval[k - 2]) < close) its = 3;

        // Passes of inverse iteration.
        double s = 0.0;
        int j = 1;
        for (;;) {
            v(n, k) = v(n, k) / u1[n - 1];
            v(n - 1, k) = (v(n - 1, k) - u2[n - 2] * v(n, k)) / u1[n - 2];
            for (int i = n - 2; i >= 1; --i) {
                v(i, k) = (v(i, k) - u2[i - 1] * v(i + 1, k) - u3[i - 1] * v(i + 2, k)) / u1[i - 1];
            }
            s = 0.0;
            for (int i = 1; i <= n; ++i) s = s + std::fabs(v(i, k));
            if (s <= lo || s >= hi) {
                if (j == its || s > big) break;
                const double scale = N / s;
                for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) * scale;
            }
            ++j;
            if (j > its) break;
            for (int i = 1; i <= n - 1; ++i) {
                if (u3[i - 1] != 0.0) {
                    const double yi = v(i, k);
                    v(i, k) = v(i + 1, k);
                    v(i + 1, k) = yi + mult[i - 1] * v(i + 1, k);
                } else {
                    v(i + 1, k) = v(i + 1, k) + mult[i - 1] * v(i, k);
                }
            }
        }

        // Orthogonalisation against the earlier vectors of the same cluster.
        if (k == 1) {
            if (s >= huge) {
                const double scale = N / s;
                for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) * scale;
            }
        } else {
            int p = c;
            while (p < k && !(std::fabs(eigval[p - 1] - lambda) < close)) ++p;
            if (p < k) {
                c = p;
                const double scale = N / s;
                for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) * scale;
                for (int r = p; r <= k - 1; ++r) {
                    double dot = 0.0;
                    for (int i = 1; i <= n; ++i) dot = dot + v(i, r) * v(i, k);
                    for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) - dot * v(i, r);
                }
            } else {
                c = k;
                if (s >= huge) {
                    const double scale = N / s;
                    for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) * scale;
                }
            }
        }

        double ss = 0.0;
        for (int i = 1; i <= n; ++i) ss = ss + v(i, k) * v(i, k);
        const double len = std::sqrt(ss);
        for (int i = 1; i <= n; ++i) v(i, k) = v(i, k) / len;
    }

    // Back-transformation with the reflections kept in the rows of mat.
    if constexpr (straightforward_build)
        back_transform(mat, lda, n, nvec, eigvec);
    else
        back_transform_side_by_side(mat, lda, n, nvec, eigvec);
    info = 0;
}
