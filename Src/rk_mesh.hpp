// The coordinate mesh of the Runge-Kutta stage: the outward integration runs from rmin to rmatch
// in nstep_out equal steps, the inward one from rmax to rmatch in nstep_in; the mesh holds the
// nstep_out + nstep_in + 1 points of both. resid bounds the mismatch of the logarithmic
// derivatives in the level search; quadrature says how the stage integrates over r.
#pragma once

// The radial integrals of the stage (the norm of every orbital, the direct Coulomb potential, the
// energies, the functional of the results file):
//   gauss    one 96-point Gauss-Legendre rule over [0, 25] fm on values interpolated between the
//            mesh points (the standard);
//   simpson  Simpson's rule on the mesh points themselves, each part of the mesh on its own, and
//            the direct Coulomb potential on simpson_coulomb_panels such Gauss rules side by side.
enum class RadialQuadrature { gauss, simpson };

// The Gauss rules of the direct Coulomb potential under the simpson quadrature: its integrand has a
// kink at r' = r, which a rule of more, shorter panels follows more closely.
inline constexpr int simpson_coulomb_panels = 8;

struct RkMesh {
    double rmin;    // first mesh point [fm]
    double rmatch;  // matching radius [fm]
    double rmax;    // last mesh point [fm]
    int nstep_out;
    int nstep_in;
    double resid;
    RadialQuadrature quadrature = RadialQuadrature::gauss;
    constexpr int nr() const { return nstep_out + nstep_in + 1; }
};

// The standard mesh: 100 steps to 6.5 fm, 100 from 25 fm back to it.
inline constexpr RkMesh standard_rk_mesh{1.0e-30, 6.5, 25.0, 100, 100, 1.0e-8};

// The same ends and matching radius with `factor` times the steps in both parts, integrated with
// the given quadrature.
constexpr RkMesh refined_rk_mesh(int factor, RadialQuadrature quadrature = RadialQuadrature::gauss) {
    RkMesh m = standard_rk_mesh;
    m.nstep_out *= factor;
    m.nstep_in *= factor;
    m.quadrature = quadrature;
    return m;
}
