// The nucleus of a run: names, the table row, the occupation rule, the partial waves and the
// smallest basis dimension.
#include "nucleus_choice.hpp"

#include <algorithm>
#include <string>

namespace {

// Only ASCII capitals change, which is all element_number needs for its case-blind comparison.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A whole number of at most four digits; -1 otherwise.
int small_number(std::string_view s) {
    // The four-digit cap keeps v below 10000, so no overflow; an empty text, a sign or a blank
    // gives -1.
    if (s.empty() || s.size() > 4) return -1;
    int v = 0;
    for (const char c : s) {
        if (!is_digit(c)) return -1;
        v = 10 * v + (c - '0');
    }
    return v;
}

// Calls f(orbital) for every orbital of the shells 0 .. last.
template <class F>
void for_shell_orbitals(int last, F f) {
    // The bound on spin_orbit_shell_count makes a `last` past the table take every shell.
    for (int s = 0; s <= last && s < spin_orbit_shell_count; ++s) {
        std::string_view list = spin_orbit_shells[s].orbitals;
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital) f(orb);
    }
}

// The largest block lj = l + (2j+1)/2 among those shells; with last = 2 the largest is 0d5/2, l =
// 2, 2j = 5, so 2 + 3 = 5.
int largest_block_of_shells(int last) {
    int largest = 0;
    for_shell_orbitals(last, [&](const Orbital& orb) { largest = std::max(largest, orb.lj); });
    return largest;
}

// "h11/2" of block lj.
std::string wave_label(int lj) {
    // jmult holds 2j+1 of the block, so one less is the numerator 2j of the label.
    return std::string(1, l_letters[llist[lj - 1]]) + std::to_string(jmult[lj - 1] - 1) + "/2";
}

const char* const name_forms = "a row key of data/nuclei.tsv (Kilvo, 208Pb), an isotope (120Sn, Sn120) or Z,N (50,70)";

}  // namespace

std::string_view element_symbol(int Z) {
    for (const ElementRow& e : element_table)
        if (e.Z == Z) return e.symbol;
    return {};
}

// Sizes are compared first so the letter loop stays within both texts; 0 means unknown to
// read_nucleus_name.
int element_number(std::string_view symbol) {
    for (const ElementRow& e : element_table) {
        if (e.symbol.size() != symbol.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < symbol.size(); ++k) same = same && lower(e.symbol[k]) == lower(symbol[k]);
        if (same) return e.Z;
    }
    return 0;
}

// same_padded_key makes a blank-padded key match too; the energy path passes an empty key and gets
// the message with the full stop.
std::string dimension_message(std::string_view key) {
    // The program of Zemra has always written it without the full stop.
    return same_padded_key(key, "Zemra") ? "Wrong argument. ndim or n" : "Wrong argument. ndim or n.";
}

// Both counts restart at zero; "0s1/2, 0p3/2" gives 2 + 4 = 6. The loop stops at the first
// malformed label, which the compile-time table check rules out.
void row_numbers(const NucleusRow& row, int& Z, int& N) {
    Z = N = 0;
    for (int q = 0; q < 2; ++q) {
        std::string_view list = q == 0 ? row.protons : row.neutrons;
        Orbital orb{};
        while (next_orbital(list, orb) == OrbitalParse::orbital) (q == 0 ? Z : N) += jmult[orb.lj - 1];
    }
}

NucleusChoice nucleus_of_row(const NucleusRow& row) {
    NucleusChoice c;
    c.name = std::string(row.key);
    row_numbers(row, c.Z, c.N);
    c.A = row.A;
    c.row = &row;
    c.occupation = OccupationRule::table;
    const NucleusExtent extent = nucleus_extent(row);
    c.nlj = extent.blocks;
    c.ndim_min = extent.largest_level;
    c.dim_message = dimension_message(row.key);
    return c;
}

// Each kind uses its own last shell: Z = 50 stops at shell 4, N = 70 reaches shell 5, whose 0h11/2
// (l = 5, 2j = 11) gives 11.
int blocks_needed(int Z, int N) {
    return std::max(largest_block_of_shells(shell_of_last(Z)), largest_block_of_shells(shell_of_last(N)));
}

// One shell past the larger last shell: for Z = 50, N = 70 that is shell 6, whose 0i13/2 gives 13,
// then capped at nlj_max.
int blocks_default(int Z, int N) {
    const int next = std::max(shell_of_last(Z), shell_of_last(N)) + 1;
    return std::min(nlj_max, std::max(9, largest_block_of_shells(next)));
}

// Starts at 1 so the dimension is never zero; for shells up to 5, 2s1/2 gives i = 3.
int smallest_ndim_by_shells(int Z, int N) {
    int largest = 1;
    for_shell_orbitals(std::max(shell_of_last(Z), shell_of_last(N)),
                       [&](const Orbital& orb) { largest = std::max(largest, orb.i); });
    return largest;
}

// A row key is tried first, then "Z,N" when there is a comma, then the isotope forms.
NucleusName read_nucleus_name(std::string_view text) {
    NucleusName r;
    if (text.empty()) {
        r.problem = std::string("no nucleus given; give ") + name_forms;
        return r;
    }
    // same_padded_key ignores trailing blanks, so a text ending in a blank is not taken as a key
    // and is read as the other forms instead.
    if (const NucleusRow* row = find_nucleus(text); row != nullptr && text.back() != ' ') {
        r.row = row;
        row_numbers(*row, r.Z, r.N);
        r.name = std::string(row->key);
        return r;
    }
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    // "50,70" gives Z = 50, N = 70; blanks around either number make small_number reject it.
    const std::size_t comma = text.find(',');
    int A = -1;
    if (comma != std::string_view::npos) {
        r.Z = small_number(text.substr(0, comma));
        r.N = small_number(text.substr(comma + 1));
        if (r.Z < 0 || r.N < 0) {
            r.problem = quoted + " is not " + name_forms;
            return r;
        }
    } else {
        // "120Sn" or "Sn120": the digits on one side, the symbol on the other.
        std::size_t split = 0;
        // The leading character picks the order; split stops at the first character of the other
        // class: "120Sn" splits at 3, "Sn120" at 2, and "12Sn3" leaves "Sn3", which fails the
        // letter test.
        const bool digits_first = is_digit(text.front());
        while (split < text.size() && (digits_first ? is_digit(text[split]) : is_letter(text[split]))) ++split;
        const std::string_view first = text.substr(0, split), second = text.substr(split);
        const std::string_view digits = digits_first ? first : second;
        const std::string_view symbol = digits_first ? second : first;
        bool letters_only = !symbol.empty();
        for (const char c : symbol) letters_only = letters_only && is_letter(c);
        A = small_number(digits);
        // A symbol over three letters is refused before the element lookup.
        if (!letters_only || A < 0 || symbol.size() > 3) {
            r.problem = quoted + " is not " + name_forms;
            return r;
        }
        r.Z = element_number(symbol);
        if (r.Z == 0) {
            r.problem = "unknown element symbol \"" + std::string(symbol) + "\"";
            return r;
        }
        // A must exceed Z so that N is at least 1; "50Sn" gives A = Z = 50 and is refused.
        if (A <= r.Z) {
            r.problem = "mass number " + std::to_string(A) + " is not above Z = " + std::to_string(r.Z) + " of " +
                        std::string(element_symbol(r.Z));
            return r;
        }
        r.N = A - r.Z;
    }
    // These checks cover the "Z,N" form too, whose numbers may be 0 or too large.
    if (r.Z < 1 || r.Z > Z_largest) {
        r.problem = "Z = " + std::to_string(r.Z) + " is outside 1.." + std::to_string(Z_largest);
        return r;
    }
    if (r.N < 1 || r.N > N_largest) {
        r.problem = "N = " + std::to_string(r.N) + " is outside 1.." + std::to_string(N_largest) +
                    " (the partial waves end at k17/2)";
        return r;
    }
    // The name is built anew from A and the symbol as the element table writes it, whatever case
    // was typed.
    r.name = std::to_string(r.Z + r.N) + std::string(element_symbol(r.Z));
    return r;
}

NucleusResolution resolve_nucleus(const NucleusRequest& request) {
    NucleusResolution res;
    const NucleusName name = read_nucleus_name(request.nucleus);
    if (!name.problem.empty()) {
        res.problem = "--nucleus \"" + request.nucleus + "\": " + name.problem;
        return res;
    }
    // A row key defaults to the table, anything else to energy; "energy" wins even for a row key,
    // which then still keeps its row.
    OccupationRule rule = name.row != nullptr ? OccupationRule::table : OccupationRule::energy;
    if (request.occupation == "energy") {
        rule = OccupationRule::energy;
    } else if (request.occupation == "table") {
        if (name.row == nullptr) {
            res.problem = "--occupation table needs a row key of data/nuclei.tsv (\"" + request.nucleus +
                          "\" is not one; its occupations are by energy)";
            return res;
        }
    } else if (!request.occupation.empty()) {
        res.problem = "--occupation \"" + request.occupation + "\": choose energy or table";
        return res;
    }

    NucleusChoice& c = res.choice;
    int needed = 0;
    if (rule == OccupationRule::table) {
        c = nucleus_of_row(*name.row);
        // For table occupation the lower limit on partial waves is the row's own largest block,
        // not the shells' one.
        needed = nucleus_extent(*name.row).largest_block;
    } else {
        c.name = name.name;
        c.Z = name.Z;
        c.N = name.N;
        c.A = name.Z + name.N;
        c.row = name.row;
        c.occupation = OccupationRule::energy;
        c.nlj = blocks_default(c.Z, c.N);
        c.ndim_min = smallest_ndim_by_shells(c.Z, c.N);
        c.dim_message = dimension_message("");
        needed = blocks_needed(c.Z, c.N);
    }
    // Zero keeps the default nlj; any other count must lie between the needed blocks and nlj_max,
    // or the run is refused with both limits named by wave label.
    if (request.partial_waves != 0) {
        const int k = request.partial_waves;
        if (k < needed || k > nlj_max) {
            res.problem = "--partial-waves " + std::to_string(k) + ": " + c.name + " needs from " +
                          std::to_string(needed) + " (up to " + wave_label(needed) + ") to " + std::to_string(nlj_max) +
                          " (up to " + wave_label(nlj_max) + ") partial waves";
            return res;
        }
        c.nlj = k;
    }
    return res;
}
