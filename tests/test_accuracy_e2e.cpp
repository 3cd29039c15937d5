// The accurate setting of the coordinate-space stage, --mesh 8 --quadrature simpson, converged to
// 1e-7 MeV: 16O, Kilvo and 208Pb land within 0.3 keV of the converged energies of the peer code
// (data/peer.tsv, Coulomb direct, no exchange), E and E_functional alike.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

// E of the peer for `key` with Coulomb 1 and exchange 0, from data/peer.tsv.
double peer_energy(const std::string& key) {
    std::ifstream in(std::string(SHF_SOURCE_DIR) + "/data/peer.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string nucleus, force, coulomb, exchange, energy;
        std::getline(fields, nucleus, '\t');
        std::getline(fields, force, '\t');
        std::getline(fields, coulomb, '\t');
        std::getline(fields, exchange, '\t');
        std::getline(fields, energy, '\t');
        if (nucleus == key && force == "SLy4" && coulomb == "1" && exchange == "0") return std::stod(energy);
    }
    ADD_FAILURE() << "no peer energy for " << key;
    return 0.0;
}

struct Nucleus {
    const char* key;
    const char* ndim;
    const char* b;
};

TEST(E2EAccuracy, SimpsonOnTheEightfoldMeshLandsWithinAThirdOfAKeVOfThePeer) {
    for (const Nucleus& n :
         {Nucleus{"16O", "10", "2.0"}, Nucleus{"Kilvo", "12", "2.1"}, Nucleus{"208Pb", "14", "2.3"}}) {
        const e2e::RunResult r = e2e::run_program(std::string(SHF_PROGRAM_DIR) + "/" + n.key,
                                                  {"--mesh", "8", "--quadrature", "simpson", "--tolerance", "1e-7",
                                                   "SLy4", "1", "0", n.ndim, n.b, "100", "1000"});
        ASSERT_EQ(r.status, 0) << n.key << "\n" << r.out;
        const std::string stem = std::string("structure_") + n.key + "_SLy4_Clmb-Dir_ndim" + n.ndim + "_b" +
                                 std::string(n.b).erase(1, 1) + "_HO**_RK**_mesh8_simpson";
        ASSERT_EQ(r.files.count(stem + ".json"), 1u) << r.files.begin()->first;
        const nlohmann::json j = nlohmann::json::parse(r.files.at(stem + ".json"));
        ASSERT_TRUE(j["convergence"]["converged"].get<bool>()) << n.key;
        const double peer = peer_energy(n.key);
        const double E = j["energy"]["E"], E_functional = j["energy"]["E_functional"];
        EXPECT_NEAR(E, peer, 3e-4) << n.key;
        EXPECT_NEAR(E_functional, peer, 3e-4) << n.key;
    }
}

}  // namespace
