// Occupied levels against a bound nucleus: unbound ones, and node counts unlike the labels.
#include "level_check.hpp"

namespace {

constexpr const char* kind_names[2] = {"proton", "neutron"};

}  // namespace

// Indices into s.levels of occupied levels only (occupation above zero): unbound when the energy
// is not below zero, so an energy of exactly 0 counts; node mismatch when the orbital's node count
// differs from i - 1 (a label with i = 2 expects 1 node). A negative node count is never reported.
LevelCheck check_levels(const LevelSummary& s) {
    LevelCheck c;
    for (int k = 0; k < static_cast<int>(s.levels.size()); ++k) {
        const LevelEntry& e = s.levels[k];
        if (e.occupation <= 0) continue;
        if (!(e.energy < 0.0)) c.unbound.push_back(k);  // a NaN energy is no bound level either
        if (e.nodes >= 0 && e.nodes != e.i - 1) c.nodes_unlike_label.push_back(k);
    }
    return c;
}

// True only when neither kind has an unbound occupied level; node mismatches do not count here.
bool occupied_levels_bound(const LevelSummary (&kinds)[2]) {
    return check_levels(kinds[0]).unbound.empty() && check_levels(kinds[1]).unbound.empty();
}

std::vector<std::string> level_check_notices(const LevelSummary (&kinds)[2]) {
    std::vector<std::string> lines;
    // With every occupied level bound no lines come back at all, so node mismatches alone are
    // never noticed here.
    if (occupied_levels_bound(kinds)) return lines;
    const LevelCheck checks[2] = {check_levels(kinds[0]), check_levels(kinds[1])};
    std::string unbound, nodes;
    for (int q = 0; q < 2; ++q) {
        const LevelSummary& s = kinds[q];
        if (!checks[q].unbound.empty()) {
            // The kinds are joined by ';', giving e.g. " proton A B; neutron C" for labels A, B
            // and C.
            unbound += std::string(unbound.empty() ? "" : ";") + " " + kind_names[q];
            for (const int k : checks[q].unbound) unbound += " " + s.levels[k].label;
        }
        if (!checks[q].nodes_unlike_label.empty()) {
            nodes += std::string(nodes.empty() ? "" : ";") + " " + kind_names[q];
            for (const int k : checks[q].nodes_unlike_label) {
                const int n = s.levels[k].nodes;
                nodes += " " + s.levels[k].label + " (" + std::to_string(n) + (n == 1 ? " node)" : " nodes)");
            }
        }
    }
    // This line always comes first, and unbound cannot be empty: the early return above rules that
    // out.
    lines.push_back(" Occupied levels at or above zero energy (unbound):" + unbound);
    if (!nodes.empty()) lines.push_back(" Occupied levels whose orbital has another node count than its label:" + nodes);
    return lines;
}

// Both arrays are written for each kind even when empty, so the keys are always present.
void add_level_check(nlohmann::ordered_json& levels, const LevelSummary (&kinds)[2]) {
    for (int q = 0; q < 2; ++q) {
        const LevelCheck c = check_levels(kinds[q]);
        nlohmann::ordered_json unbound = nlohmann::ordered_json::array(), nodes = nlohmann::ordered_json::array();
        for (const int k : c.unbound) unbound.push_back(kinds[q].levels[k].label);
        for (const int k : c.nodes_unlike_label) nodes.push_back(kinds[q].levels[k].label);
        levels[kind_names[q]]["unbound_occupied"] = std::move(unbound);
        levels[kind_names[q]]["nodes_unlike_label"] = std::move(nodes);
    }
    levels["occupied_bound"] = occupied_levels_bound(kinds);
}
