// The two paths of the solver. Both are compiled into every library; the programs of a library
// run one of them, fixed when the library is built:
//   fast            - the default: mesh-point sums, fields and rules tabulated once and shared,
//                     orbitals searched in groups on one flat thread team;
//   straightforward - every field recomputed where the formulas need it, no tables, nested thread
//                     teams (the programs key_ref, built with SHF_REFERENCE_PATH).
// The fast path gives the numbers of the straightforward one bit for bit. A routine whose two
// paths differ keeps both as functions of their own and chooses with `if constexpr
// (straightforward_build)`, so that either can be called (and compared) in any build.
#pragma once

enum class SolverPath { fast, straightforward };

#ifdef SHF_REFERENCE_PATH
inline constexpr SolverPath build_path = SolverPath::straightforward;
#else
inline constexpr SolverPath build_path = SolverPath::fast;
#endif

inline constexpr bool straightforward_build = build_path == SolverPath::straightforward;
