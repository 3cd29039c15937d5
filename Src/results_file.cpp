// The results file: what the driver reports during the run, gathered and written as JSON.
#include "results_file.hpp"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fortran_format.hpp"
#include "fortran_io.hpp"
#include "kind_block_teams.hpp"
#include "level_check.hpp"
#include "mesh_rule.hpp"
#include "nucleus_table.hpp"
#include "shf_common.hpp"
#include "stage_drivers.hpp"
#include "subr_Newton.hpp"
#include "subr_densities_RK.hpp"
#include "subr_densities.hpp"
#include "subr_fields.hpp"
#include "subr_gaussint.hpp"
#include "text_safety.hpp"
#include "vector_lanes.hpp"

#if __has_include("shf_build_version.hpp")
#include "shf_build_version.hpp"  // made when the build is configured
#endif
#ifndef SHF_BUILD_VERSION
#define SHF_BUILD_VERSION "unknown"
#endif

using Json = nlohmann::ordered_json;

namespace {

constexpr double convergence_tolerance = 1.0e-6;  // MeV, on the last change and the last five

// Charge radius from the point-proton radius (proton and neutron charge radii, Darwin-Foldy).
constexpr double proton_charge_radius = 0.8414;
constexpr double neutron_ms_charge_radius = -0.1161;
constexpr double darwin_foldy = 0.033;

using Clock = std::chrono::steady_clock;

struct FinalState {
    double ehf = 0.0;
    double erearr = 0.0;
    FunctionalTerms terms;
    LevelSummary levels[2];
    double Z_int = 0.0, N_int = 0.0;
    double r_p = 0.0, r_n = 0.0, r_m = 0.0;
};

struct Collector {
    bool active = false;
    std::string path;
    RunConfig cfg;
    std::vector<std::string> args;
    int Z = 0, N = 0;
    int threads = 1;
    Clock::time_point begin;
    int stage = -1;
    Clock::time_point stage_begin[2];
    Clock::time_point stage_last[2];
    bool stage_ran[2] = {false, false};
    std::vector<double> energy[2];  // E_HF + E_R of every iteration of each stage
    double last_ehf = 0.0, last_erearr = 0.0, last_epair = 0.0;
    bool paired = false;
    KindPairing pairing[2];
    bool has_measures = false;
    StageMeasures measures;
    bool has_final = false;
    FinalState fin;
};

Collector& collector() {
    static Collector c;
    return c;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Json nullable(double v, bool known) { return known ? Json(v) : Json(nullptr); }

// An empty object with room for n members. The members of an ordered object sit in one vector whose
// elements (a const key and a value) are copied, not moved, when it grows: without the room, every
// member added copies the subtrees already there.
Json object_with_room(std::size_t n) {
    Json j = Json::object();
    j.get_ref<Json::object_t&>().reserve(n);
    return j;
}

// A whole number of nucleons as an integer, a partly filled level as a real.
Json occupation_json(double occupation) {
    const double whole = std::trunc(occupation);
    if (occupation == whole && std::fabs(whole) < 1.0e9) return Json(static_cast<int>(whole));
    return Json(occupation);
}

Json level_json(const LevelEntry& e) {
    Json j = object_with_room(4);
    j["label"] = e.label;
    j["energy"] = e.energy;
    j["nodes"] = e.nodes >= 0 ? Json(e.nodes) : Json(nullptr);
    j["occupation"] = occupation_json(e.occupation);
    return j;
}

// The levels of one kind, partial wave by partial wave (arrays over the levels of the wave, lowest
// index first), then the last occupied, the first empty and the empty levels below the last
// occupied one.
Json kind_json(const LevelSummary& s) {
    Json blocks = Json::array();
    for (std::size_t k = 0; k < s.levels.size();) {
        const int lj = s.levels[k].lj;
        Json labels = Json::array(), energy = Json::array(), nodes = Json::array(), occupation = Json::array();
        for (; k < s.levels.size() && s.levels[k].lj == lj; ++k) {
            const LevelEntry& e = s.levels[k];
            labels.push_back(e.label);
            energy.push_back(e.energy);
            nodes.push_back(e.nodes >= 0 ? Json(e.nodes) : Json(nullptr));
            occupation.push_back(occupation_json(e.occupation));
        }
        Json b = object_with_room(5);
        b["block"] = level_label(lj, 1).substr(1);
        b["label"] = std::move(labels);
        b["energy"] = std::move(energy);
        b["nodes"] = std::move(nodes);
        b["occupation"] = std::move(occupation);
        blocks.push_back(std::move(b));
    }
    Json j = object_with_room(4);
    j["blocks"] = std::move(blocks);
    j["last_occupied"] = s.last_occupied >= 0 ? level_json(s.levels[s.last_occupied]) : Json(nullptr);
    j["first_empty"] = s.first_empty >= 0 ? level_json(s.levels[s.first_empty]) : Json(nullptr);
    j["empty_below_occupied"] = Json::array();
    for (const int k : s.empty_below_occupied) j["empty_below_occupied"].push_back(s.levels[k].label);
    return j;
}

// The largest |u[k]| (a NaN is passed over).
SHF_CLONES_AVX2 double largest_magnitude(int n, const double* u) {
    Lanes4 m = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        Lanes4 v;
        std::memcpy(&v, u + k, sizeof v);
        const Lanes4 a = v < 0.0 ? -v : v;
        m = a > m ? a : m;
    }
    double peak = 0.0;
    for (int i = 0; i < 4; ++i) peak = m[i] > peak ? m[i] : peak;
    for (; k < n; ++k) peak = std::fabs(u[k]) > peak ? std::fabs(u[k]) : peak;
    return peak;
}

}  // namespace

int orbital_nodes(int nr, const double* u) { return sign_changes_beyond(nr, u, 1.0e-6 * largest_magnitude(nr, u)); }

namespace {

// Last change of a stage's energies and the largest |change| of its last five (null with fewer
// than two iterations).
struct Changes {
    bool known = false;
    double last = 0.0;
    double largest5 = 0.0;
};

Changes changes_of(const std::vector<double>& e) {
    Changes c;
    const std::size_t n = e.size();
    if (n < 2) return c;
    c.known = true;
    c.last = e[n - 1] - e[n - 2];
    for (std::size_t k = (n > 6 ? n - 5 : 1); k < n; ++k) c.largest5 = std::max(c.largest5, std::fabs(e[k] - e[k - 1]));
    return c;
}

// Densities at the nodes of a radial rule: rho_p, rho_n, tau_p, tau_n, J_p, J_n, drho_p, drho_n.
struct RuleDensities {
    std::vector<double> x, w;
    std::vector<double> v[8];
    int panel = 0;
    std::vector<double> v_coulomb;  // the direct Coulomb potential at the nodes, when known
    void resize(std::size_t n) {
        x.resize(n);
        w.resize(n);
        for (auto& c : v) c.resize(n);
    }
};

// Functional, radii and particle numbers from the densities at the nodes of the rule.
void evaluate_final(FinalState& fin, const RuleDensities& rd) {
    const int n = static_cast<int>(rd.x.size());
    const double* x = rd.x.data();
    const double* w = rd.w.data();
    NodeDensities d;
    d.n = n;
    d.r = x;
    d.w = w;
    d.rho_p = rd.v[0].data();
    d.rho_n = rd.v[1].data();
    d.tau_p = rd.v[2].data();
    d.tau_n = rd.v[3].data();
    d.J_p = rd.v[4].data();
    d.J_n = rd.v[5].data();
    d.drho_p = rd.v[6].data();
    d.drho_n = rd.v[7].data();
    d.panel = rd.panel;
    if (!rd.v_coulomb.empty()) d.v_coulomb = rd.v_coulomb.data();
    FunctionalConstants c;
    c.force = skyrme_parameter;
    c.hbar2_2m_p = constant.hbarc * constant.hbarc / (2.0 * mass.mass_p);
    c.hbar2_2m_n = constant.hbarc * constant.hbarc / (2.0 * mass.mass_n);
    c.com_factor = kinetic_factor(static_cast<double>(number.mass_number));
    c.e2 = constant.hbarc / elemag.alpha_em_inv;
    c.coulomb = coulomb_onoff.coulomb_on == 1;
    c.exchange = coulomb_onoff.exchange_on == 1;
    c.spin_current = spin_current.j2_on != 0;
    fin.terms = functional_energy(d, c);

    std::vector<double> rho(static_cast<std::size_t>(n)), r2p(rho.size()), r2n(rho.size()), r2m(rho.size());
    for (std::size_t k = 0; k < rho.size(); ++k) {
        const double r2 = x[k] * x[k];
        rho[k] = rd.v[0][k] + rd.v[1][k];
        r2p[k] = r2 * rd.v[0][k];
        r2n[k] = r2 * rd.v[1][k];
        r2m[k] = r2 * rho[k];
    }
    fin.Z_int = volume_integral(n, x, w, rd.v[0].data());
    fin.N_int = volume_integral(n, x, w, rd.v[1].data());
    fin.r_p = std::sqrt(volume_integral(n, x, w, r2p.data()) / fin.Z_int);
    fin.r_n = std::sqrt(volume_integral(n, x, w, r2n.data()) / fin.N_int);
    fin.r_m = std::sqrt(volume_integral(n, x, w, r2m.data()) / volume_integral(n, x, w, rho.data()));
}

// The pairing of a paired run: the mode, and per kind whether it is paired, the Fermi energy, gap,
// strength, both pairing energies, the size of the pairing space and the blocked level.
Json pairing_json(const Collector& c) {
    const PairingSettings& p = c.cfg.options.pairing;
    Json j = object_with_room(4);
    j["mode"] = p.mode == PairingMode::gap ? "gap" : "G";
    j["option"] = p.option;
    const int ndim = c.cfg.ndim;
    for (int q = 0; q < 2; ++q) {
        const KindPairing& k = c.pairing[q];
        Json kind = object_with_room(9);
        kind["paired"] = k.active;
        kind["lambda"] = nullable(k.lambda, k.active);
        kind["Delta"] = k.delta;
        kind["G"] = nullable(k.G, k.active);
        kind["E_pair"] = k.e_pair;
        kind["E_pair_v4"] = k.e_pair_v4;
        kind["space_levels"] = k.space_levels;
        kind["blocked"] = k.blocked >= 0 ? Json(level_label(k.blocked / ndim + 1, k.blocked % ndim + 1)) : Json(nullptr);
        kind["converged"] = k.converged;
        j[q == 0 ? "proton" : "neutron"] = std::move(kind);
    }
    return j;
}

Json build_json(const Collector& c, std::string_view outcome, int exit_status) {
    const RunConfig& cfg = c.cfg;
    const SkyrmeParameterRecord& f = skyrme_parameter;
    const auto now = Clock::now();
    Json j = object_with_room(7);
    j["units"] = {{"energy", "MeV"},       {"length", "fm"},          {"time", "s"},
                  {"t0", "MeV fm^3"},      {"t1", "MeV fm^5"},        {"t2", "MeV fm^5"},
                  {"t3", "MeV fm^(3+3*alpha)"}, {"W0", "MeV fm^5"}, {"particle_number", "1"}};

    Json run = object_with_room(24);
    run["program"] = cfg.program;
    run["nucleus"] = cfg.choice.name;
    run["occupation"] = cfg.options.pairing.mode != PairingMode::none          ? "pairing"
                        : cfg.choice.occupation == OccupationRule::energy ? "energy"
                                                                          : "table";
    run["Z"] = c.Z;
    run["N"] = c.N;
    run["A"] = number.mass_number != 0 ? number.mass_number : c.Z + c.N;
    run["nlj"] = cfg.nlj;
    run["force"] = {{"name", ftn::trim(cfg.force)}, {"alpha", f.alpha}, {"t0", f.t0}, {"t1", f.t1}, {"t2", f.t2},
                    {"t3", f.t3}, {"x0", f.x0}, {"x1", f.x1}, {"x2", f.x2}, {"x3", f.x3}, {"W0", f.W0},
                    {"J2", spin_current.j2_on != 0}, {"mass_p", mass.mass_p}, {"mass_n", mass.mass_n},
                    {"centre_of_mass", centre_of_mass.one_body_on != 0}};
    run["coulomb"] = coulomb_onoff.coulomb_on;
    run["exchange"] = coulomb_onoff.exchange_on;
    run["ndim"] = cfg.ndim;
    run["b"] = cfg.b;
    run["n"] = cfg.n;
    run["m"] = cfg.m;
    run["arguments"] = c.args;
    run["iterations"] = {{"basis", c.energy[0].size()}, {"rk", c.energy[1].size()}};
    const RkMesh mesh = refined_rk_mesh(cfg.options.mesh);
    run["mesh"] = {{"rmin", mesh.rmin},           {"rmatch", mesh.rmatch},     {"rmax", mesh.rmax},
                   {"nstep_out", mesh.nstep_out}, {"nstep_in", mesh.nstep_in}, {"nr", mesh.nr()},
                   {"factor", cfg.options.mesh},
                   {"quadrature", cfg.options.quadrature == RadialQuadrature::simpson ? "simpson" : "gauss"}};
    run["threads"] = c.threads;
    Json wall;
    for (int s = 0; s < 2; ++s)
        wall[s == 0 ? "basis" : "rk"] = nullable(seconds(c.stage_begin[s], c.stage_last[s]), c.stage_ran[s]);
    wall["total"] = seconds(c.begin, now);
    run["wall_time"] = std::move(wall);
    run["version"] = SHF_BUILD_VERSION;
    run["outcome"] = outcome;
    run["exit_status"] = exit_status;
    j["run"] = std::move(run);

    // Energies: the final ones, or those of the last iteration before a breakdown.
    const int last_stage = !c.energy[1].empty() ? 1 : 0;
    Json energy = object_with_room(10);
    if (c.has_final) {
        const FinalState& fin = c.fin;
        const FunctionalTerms& t = fin.terms;
        // A paired run adds the pairing energy of both kinds to E and to the functional.
        const double epair = c.paired ? c.pairing[0].e_pair + c.pairing[1].e_pair : 0.0;
        const double E = c.paired ? fin.ehf + fin.erearr + epair : fin.ehf + fin.erearr;
        const double total = c.paired ? t.total + epair : t.total;
        energy["E_HF"] = fin.ehf;
        energy["E_R"] = fin.erearr;
        if (c.paired) {
            energy["E_pair"] = epair;
            energy["E_pair_v4"] = c.pairing[0].e_pair_v4 + c.pairing[1].e_pair_v4;
        }
        energy["E"] = E;
        energy["terms"] = {{"kinetic", t.kinetic},
                           {"t0", t.t0},
                           {"rho_tau", t.rho_tau},
                           {"gradient", t.gradient},
                           {"t3", t.t3},
                           {"spin_orbit", t.spin_orbit},
                           {"spin_current", t.spin_current},
                           {"coulomb_direct", t.coulomb_direct},
                           {"coulomb_exchange", t.coulomb_exchange}};
        if (c.paired) energy["terms"]["pairing"] = epair;
        energy["E_functional"] = total;
        energy["E_ex"] = t.coulomb_exchange;
        energy["E_functional_minus_E"] = total - E;
        energy["exchange_rearrangement"] = t.coulomb_exchange / 3.0;
        energy["self_consistency"] = total - E - t.coulomb_exchange / 3.0;
    } else if (!c.energy[last_stage].empty()) {
        energy["E_HF"] = c.last_ehf;
        energy["E_R"] = c.last_erearr;
        if (c.paired) energy["E_pair"] = c.last_epair;
        energy["E"] = c.energy[last_stage].back();
        energy["E_functional"] = nullptr;
    } else {
        energy = nullptr;
    }
    j["energy"] = std::move(energy);
    if (c.paired) j["pairing"] = pairing_json(c);

    if (c.has_final) {
        const FinalState& fin = c.fin;
        Json levels = object_with_room(2);
        levels["proton"] = kind_json(fin.levels[0]);
        levels["neutron"] = kind_json(fin.levels[1]);
        add_level_check(levels, fin.levels);
        j["levels"] = std::move(levels);
        const double r_ch = std::sqrt(fin.r_p * fin.r_p + proton_charge_radius * proton_charge_radius +
                                      neutron_ms_charge_radius * c.N / c.Z + darwin_foldy);
        j["radii"] = {{"r_p", fin.r_p}, {"r_n", fin.r_n}, {"r_m", fin.r_m}, {"r_ch", r_ch}, {"skin", fin.r_n - fin.r_p}};
        j["particle_numbers"] = {{"Z", fin.Z_int}, {"N", fin.N_int}};
    } else {
        j["levels"] = nullptr;
        j["radii"] = nullptr;
        j["particle_numbers"] = nullptr;
    }

    Json conv = object_with_room(4);
    Json stages = object_with_room(2);
    for (int s = 0; s < 2; ++s) {
        const Changes ch = changes_of(c.energy[s]);
        Json st;
        st["iterations"] = c.energy[s].size();
        st["last_change"] = nullable(ch.last, ch.known);
        st["largest_change_of_last_five"] = nullable(ch.largest5, ch.known);
        // The mixing of the stage and how far from self-consistency its last iteration was.
        const StageMeasures& m = c.measures;
        const bool ran = !c.energy[s].empty() && c.has_measures;
        st["mixing"] = m.broyden[s] ? (m.linear_from[s] > 0 ? "broyden, then linear" : "broyden") : "linear";
        st["linear_from_iteration"] = m.linear_from[s] > 0 ? Json(m.linear_from[s]) : Json(nullptr);
        st["broyden_residual"] = nullable(m.mixed_residual[s], ran && m.broyden[s]);
        st["occupations_unsettled"] = m.occupations_unsettled[s];
        if (s == 0)
            st["largest_density_matrix_change"] = nullable(m.density_matrix_change, ran);
        else
            st["largest_level_change"] = nullable(m.level_change, ran && m.level_change_known);
        stages[s == 0 ? "basis" : "rk"] = std::move(st);
    }
    conv["stages"] = std::move(stages);
    // The run's own tolerance when it sets one (the stage then stopped by the same rule), else 1e-6 MeV;
    // converged needs five changes of the last stage below it.
    const double tolerance = cfg.options.tolerance_set ? cfg.options.tolerance : convergence_tolerance;
    conv["tolerance"] = tolerance;
    {
        const std::vector<double>& e = c.energy[last_stage];
        const Changes ch = changes_of(e);
        conv["converged"] = exit_status == 0 && e.size() > 5 && std::fabs(ch.last) < tolerance &&
                            ch.largest5 < tolerance;
    }
    const LevelSearchCounts counts = level_search_counts();
    conv["level_searches"] = {{"searches", counts.searches}, {"bracketed", counts.bracketed}};
    j["convergence"] = std::move(conv);
    return j;
}

// Occupied levels that are unbound or whose node count disagrees with the label are named on
// standard output (with or without a results file); a bound nucleus prints nothing here.
void report_level_check(const LevelSummary (&kinds)[2]) {
    for (const std::string& line : level_check_notices(kinds)) ftn::notice(line);
}

// The stop of a numerical breakdown writes the file with the stop message as outcome.
std::string write_at_breakdown(std::string_view record) {
    std::string_view first = record.substr(0, record.find('\n'));
    const std::string outcome = ftn::trim(first.substr(std::min(first.find_first_not_of(' '), first.size())));
    const Collector& c = collector();
    return write_file_atomically(c.path, results_text(outcome, ftn::exit_breakdown));
}

}  // namespace

std::string level_label(int lj, int i) {
    const int l = llist[lj - 1];
    return std::to_string(i - 1) + l_letters[l] + std::to_string(jmult[lj - 1] - 1) + "/2";
}

LevelSummary summarize_levels(int nlj, int ndim, const double* esp, const double* rhox, const int* nodes) {
    LevelSummary s;
    for (int lj = 1; lj <= nlj; ++lj) {
        for (int i = 1; i <= ndim; ++i) {
            LevelEntry e;
            e.lj = lj;
            e.i = i;
            e.label = level_label(lj, i);
            e.energy = esp[at2(i, lj, ndim)];
            e.nodes = nodes != nullptr ? nodes[at2(i, lj, ndim)] : -1;
            // The fixed orbitals of a table row are marked 1.0; a level filled by energy holds its weight.
            e.occupation = rhox[at3(i, i, lj, ndim, ndim)] * static_cast<double>(jmult[lj - 1]);
            s.levels.push_back(e);
        }
    }
    for (int k = 0; k < static_cast<int>(s.levels.size()); ++k) {
        const LevelEntry& e = s.levels[k];
        if (e.occupation > 0) {
            if (s.last_occupied < 0 || e.energy > s.levels[s.last_occupied].energy) s.last_occupied = k;
        } else if (s.first_empty < 0 || e.energy < s.levels[s.first_empty].energy) {
            s.first_empty = k;
        }
    }
    if (s.last_occupied >= 0) {
        const double top = s.levels[s.last_occupied].energy;
        for (int k = 0; k < static_cast<int>(s.levels.size()); ++k)
            if (s.levels[k].occupation == 0 && s.levels[k].energy < top) s.empty_below_occupied.push_back(k);
        std::stable_sort(s.empty_below_occupied.begin(), s.empty_below_occupied.end(),
                         [&](int a, int b) { return s.levels[a].energy < s.levels[b].energy; });
    }
    return s;
}

void results_begin(const RunConfig& cfg, int argc, const char* const* argv) {
    Collector& c = collector();
    c = Collector{};
    if (!cfg.options.results_file) return;
    c.active = true;
    c.cfg = cfg;
    c.path = ftn::trim(cfg.base_name) + ".json";
    for (int k = 1; k < argc; ++k) c.args.emplace_back(argv[k]);
    c.Z = cfg.choice.Z;
    c.N = cfg.choice.N;
    c.paired = cfg.options.pairing.mode != PairingMode::none;
    // The team of the run's parallel loops: OMP_NUM_THREADS may ask for more threads than a team
    // takes (at most the processors the process may use, OMP_THREAD_LIMIT and 8).
    c.threads = team_threads(8);
    c.begin = Clock::now();
    ftn::set_breakdown_hook(write_at_breakdown);
}

void results_stage_start(ResultsStage stage) {
    Collector& c = collector();
    const int s = static_cast<int>(stage);
    c.stage = s;
    c.stage_begin[s] = c.stage_last[s] = Clock::now();
    c.stage_ran[s] = true;
}

void results_iteration(int /*iter*/, double ehf, double erearr, double epair) {
    Collector& c = collector();
    if (c.stage < 0) return;
    c.energy[c.stage].push_back(ehf + erearr + epair);
    c.last_ehf = ehf;
    c.last_erearr = erearr;
    c.last_epair = epair;
    c.stage_last[c.stage] = Clock::now();
}

void results_measures(const StageMeasures& measures) {
    Collector& c = collector();
    c.has_measures = true;
    c.measures = measures;
}

void results_pairing(const RunConfig& cfg, const KindPairing (&pairing)[2]) {
    Collector& c = collector();
    c.paired = cfg.options.pairing.mode != PairingMode::none;
    c.pairing[0] = pairing[0];
    c.pairing[1] = pairing[1];
}

void results_final_basis(const RunConfig& cfg, const double* rhox_p, const double* rhox_n, const double* rhomat_p,
                         const double* rhomat_n, const double* esp_p, const double* esp_n, double ehf, double erearr) {
    Collector& c = collector();
    FinalState& fin = c.fin;
    fin.levels[0] = summarize_levels(cfg.nlj, cfg.ndim, esp_p, rhox_p, nullptr);
    fin.levels[1] = summarize_levels(cfg.nlj, cfg.ndim, esp_n, rhox_n, nullptr);
    report_level_check(fin.levels);
    if (!c.active) return;
    fin.ehf = ehf;
    fin.erearr = erearr;
    RuleDensities rd;
    rd.resize(radial_gauss_points);
    gausabnew_kept(rd.x.data(), rd.w.data(), 0.0, final_rcut, 1.0, radial_gauss_points);
    const int nlj = cfg.nlj, ndim = cfg.ndim;
    const double b = cfg.b;
    for (int k = 0; k < radial_gauss_points; ++k) {
        double t = 0.0;
        const double r = rd.x[k];
        density_rho(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, r, rd.v[0][k], rd.v[1][k], t);
        density_tau(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, r, rd.v[2][k], rd.v[3][k], t);
        density_J(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, r, rd.v[4][k], rd.v[5][k], t);
        density_ddrrho(nlj, jmult, llist, ndim, b, rhomat_p, rhomat_n, r, rd.v[6][k], rd.v[7][k], t);
    }
    evaluate_final(fin, rd);
    c.has_final = true;
}

void results_final_mesh(const RunConfig& cfg, const MeshOrbitals& orbitals, const double* esp, double ehf,
                        double erearr, double rcut, const MeshDensityTable* table, const double* mesh_weights) {
    Collector& c = collector();
    FinalState& fin = c.fin;
    const int nlj = cfg.nlj, ndim = cfg.ndim;
    const int nr = orbitals.nr;
    const double* rr = orbitals.rr;
    const double* wfrk = orbitals.wfrk;
    const double* rhox_p = orbitals.rhox_p;
    const double* rhox_n = orbitals.rhox_n;
    std::vector<int> nodes(static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj) * 2);
    for (int q = 1; q <= 2; ++q)
        for (int lj = 1; lj <= nlj; ++lj)
            for (int i = 1; i <= ndim; ++i)
                nodes[at3(i, lj, q, ndim, nlj)] = orbital_nodes(nr, wfrk + at5(1, 1, i, lj, q, nr, 3, ndim, nlj));
    const std::size_t kind_size = static_cast<std::size_t>(ndim) * static_cast<std::size_t>(nlj);
    fin.levels[0] = summarize_levels(nlj, ndim, esp, rhox_p, nodes.data());
    fin.levels[1] = summarize_levels(nlj, ndim, esp + kind_size, rhox_n, nodes.data() + kind_size);
    report_level_check(fin.levels);
    if (!c.active) return;
    fin.ehf = ehf;
    fin.erearr = erearr;
    // The densities as the stage's energies and fields use them: interpolated between the mesh
    // points, at the nodes of the final quadrature.
    RuleDensities rd;
    if (mesh_weights != nullptr) {
        rd.resize(static_cast<std::size_t>(nr));
        std::copy(rr, rr + nr, rd.x.begin());
        std::copy(mesh_weights, mesh_weights + nr, rd.w.begin());
    } else {
        rd.resize(radial_gauss_points);
        gausabnew_kept(rd.x.data(), rd.w.data(), 0.0, rcut, 1.0, radial_gauss_points);
    }
    MeshDensityTable own;  // the values of density_*_RK, each mesh-point sum made once
    if (table == nullptr) {
        tabulate_mesh_densities(orbitals, own);
        table = &own;
    }
    constexpr MeshDensity kinds[4] = {MeshDensity::rho, MeshDensity::tau, MeshDensity::J, MeshDensity::ddrrho};
    MeshCursor cursor;
    for (std::size_t k = 0; k < rd.x.size(); ++k) {
        double t = 0.0;
        for (int d = 0; d < 4; ++d)
            density_RK_from_table(*table, kinds[d], rr, rd.x[k], rd.v[2 * d][k], rd.v[2 * d + 1][k], t, cursor);
    }
    if (mesh_weights != nullptr && coulomb_onoff.coulomb_on == 1) {
        // The direct Coulomb potential at the mesh points, as the stage's fields take it: from the
        // proton density at the nodes of the panels.
        std::vector<double> xg, wg;
        panel_gauss_rule(simpson_coulomb_panels, radial_gauss_points, 0.0, rcut, xg, wg);
        std::vector<double> rhopg(xg.size()), sums(rd.x.size());
        MeshCursor at_nodes;
        for (std::size_t i = 0; i < xg.size(); ++i) {
            double rn = 0.0, rt = 0.0;
            density_RK_from_table(*table, MeshDensity::rho, rr, xg[i], rhopg[i], rn, rt, at_nodes);
        }
        const CoulombTable coulomb{static_cast<int>(xg.size()), xg.data(), wg.data(), rhopg.data(), true};
        coulomb_table_sums(coulomb, nr, rr, sums.data());
        rd.v_coulomb.resize(sums.size());
        for (std::size_t k = 0; k < sums.size(); ++k) {
            double vc = 0.0, vex = 0.0;
            coulomb_from_direct_sum(sums[k], rd.v[0][k], vc, rd.v_coulomb[k], vex);
        }
    }
    evaluate_final(fin, rd);
    c.has_final = true;
}

namespace {

// Every text of the file as valid UTF-8 (JSON holds nothing else): a byte that is not part of a
// UTF-8 sequence (a Latin-1 name in a forces file, a stray byte in an argument) is replaced by
// U+FFFD, and `replaced` gets the path of each text where that happened ("run.arguments[6]").
void make_texts_valid(Json& j, const std::string& where, Json& replaced) {
    if (j.is_string()) {
        bool any = false;
        std::string text = valid_utf8(j.get_ref<const std::string&>(), &any);
        if (any) {
            j = std::move(text);
            replaced.push_back(where);
        }
    } else if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            make_texts_valid(it.value(), where.empty() ? it.key() : where + "." + it.key(), replaced);
    } else if (j.is_array()) {
        for (std::size_t k = 0; k < j.size(); ++k) make_texts_valid(j[k], where + "[" + std::to_string(k) + "]", replaced);
    }
}

}  // namespace

std::string results_text(std::string_view outcome, int exit_status) {
    Json j = build_json(collector(), outcome, exit_status);
    Json replaced = Json::array();
    make_texts_valid(j, "", replaced);
    j["run"]["text_replaced"] = std::move(replaced);
    // Replacement again as the last guard: the dump never throws on a text.
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

std::string write_file_atomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    auto failure = [&](int err) {
        unlink(tmp.c_str());
        return "Error: cannot write to file '" + path + "': " + std::strerror(err);
    };
    errno = 0;
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return "Error: cannot open file '" + path + "': " + std::strerror(errno != 0 ? errno : EIO);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = write(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int err = got < 0 ? errno : EIO;
            close(fd);
            return failure(err);
        }
        done += static_cast<std::size_t>(got);
    }
    if (close(fd) != 0) return failure(errno != 0 ? errno : EIO);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return failure(errno != 0 ? errno : EIO);
    return {};
}

void results_write_normal_end() {
    const Collector& c = collector();
    if (!c.active) return;
    const std::string err = write_file_atomically(c.path, results_text("ok", ftn::exit_normal));
    if (err.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", err.c_str());
    std::fflush(stderr);
    std::_Exit(ftn::exit_refused);
}
