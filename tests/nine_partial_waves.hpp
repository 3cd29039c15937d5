// Most unit tests work with the nine partial waves s1/2 .. g9/2 of the programs up to 90Zr,
// Kilvo and Zemra; tests of the heavier nuclei name their 13 blocks themselves.
#pragma once

inline constexpr int nlj = 9;
