// Readable names for the cases of parameterised tests. A case is named by the text it prints as
// (its PrintTo, or gtest's own printer for numbers, texts and tuples), with the characters a test
// name cannot hold replaced: a decimal point by 'p', a minus sign by 'm', signs, quotes and
// parentheses dropped, any other run of them by one '_'.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

inline std::string readable_name(const std::string& text) {
    std::string name;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        const bool digit_follows = k + 1 < text.size() && text[k + 1] >= '0' && text[k + 1] <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            name.push_back(c);
        else if (c == '.' && digit_follows)
            name.push_back('p');
        else if (c == '-' && digit_follows)
            name.push_back('m');
        else if (c != '+' && c != '"' && c != '(' && c != ')' && !name.empty() && name.back() != '_')
            name.push_back('_');
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "blank" : name;
}

// Generator of a case's name from its printed text.
struct NamedByText {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return readable_name(::testing::PrintToString(info.param));
    }
};

// Generator of a case's name from its field `name`.
struct NamedByField {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return readable_name(info.param.name);
    }
};

// A text whose every character counts (a captured argument field): letters and digits kept, each
// blank "_", each other character a word of its own ("comma", "slash", ...); "empty" for none.
inline std::string spelled_name(const std::string& text) {
    std::string name;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name.push_back(c);
            continue;
        }
        switch (c) {
            case ' ': name += "_"; break;
            case '\t': name += "tab"; break;
            case ',': name += "comma"; break;
            case '/': name += "slash"; break;
            case '*': name += "star"; break;
            case '+': name += "plus"; break;
            case '-': name += "minus"; break;
            case '.': name += "dot"; break;
            default: name += "char" + std::to_string(static_cast<unsigned char>(c)); break;
        }
    }
    return name.empty() ? "empty" : name;
}

// Generator of a case's name from its field `field`, spelled out.
struct NamedBySpelling {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return spelled_name(info.param.field);
    }
};
