// The coordinate mesh of the Runge-Kutta stage: the outward integration runs from rmin to rmatch
// in nstep_out equal steps, the inward one from rmax to rmatch in nstep_in; the mesh holds the
// nstep_out + nstep_in + 1 points of both. resid bounds the mismatch of the logarithmic
// derivatives in the level search.
#pragma once

struct RkMesh {
    double rmin;    // first mesh point [fm]
    double rmatch;  // matching radius [fm]
    double rmax;    // last mesh point [fm]
    int nstep_out;
    int nstep_in;
    double resid;
    constexpr int nr() const { return nstep_out + nstep_in + 1; }
};

// The standard mesh: 100 steps to 6.5 fm, 100 from 25 fm back to it.
inline constexpr RkMesh standard_rk_mesh{1.0e-30, 6.5, 25.0, 100, 100, 1.0e-8};

// The same ends and matching radius with `factor` times the steps in both parts.
constexpr RkMesh refined_rk_mesh(int factor) {
    RkMesh m = standard_rk_mesh;
    m.nstep_out *= factor;
    m.nstep_in *= factor;
    return m;
}
