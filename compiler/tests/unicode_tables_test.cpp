// Checks the compiled-in Unicode tables against Debian's copy of the Unicode 15.0
// character database, parsed here independently of the table generator.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/ir_arena.h"
#include "frontend/text_helpers.h"
#include "frontend/unicode_tables.h"
#include "frontend/utf8.h"

namespace {

constexpr uint32_t kCodeSpace = 0x110000;
const std::string kUcd = "/usr/share/unicode/";

std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, sep)) out.push_back(field);
    if (!line.empty() && line.back() == sep) out.emplace_back();
    return out;
}

struct Ucd {
    std::vector<bool> printable = std::vector<bool>(kCodeSpace);
    std::vector<bool> space = std::vector<bool>(kCodeSpace);
    std::vector<uint32_t> lower = std::vector<uint32_t>(kCodeSpace);
};

const Ucd &ucd() {
    static const Ucd data = [] {
        Ucd d;
        for (uint32_t c = 0; c < kCodeSpace; ++c) d.lower[c] = c;
        std::ifstream unicode_data(kUcd + "UnicodeData.txt");
        EXPECT_TRUE(unicode_data) << "install unicode-data (scripts/install-deps)";
        std::string line;
        uint32_t range_first = 0;
        while (std::getline(unicode_data, line)) {
            auto f = split(line, ';');
            uint32_t cp = std::stoul(f.at(0), nullptr, 16);
            const std::string &name = f.at(1);
            bool print = std::string("LMNPS").find(f.at(2).at(0)) != std::string::npos || cp == 0x20;
            if (name.ends_with(", First>")) {
                range_first = cp;
                continue;
            }
            uint32_t first = name.ends_with(", Last>") ? range_first : cp;
            for (uint32_t c = first; c <= cp; ++c) d.printable[c] = print;
            if (!f.at(13).empty()) d.lower[cp] = std::stoul(f[13], nullptr, 16);
        }
        std::ifstream prop_list(kUcd + "PropList.txt");
        EXPECT_TRUE(prop_list);
        while (std::getline(prop_list, line)) {
            line = line.substr(0, line.find('#'));
            auto f = split(line, ';');
            if (f.size() < 2) continue;
            std::string prop = f[1];
            prop.erase(0, prop.find_first_not_of(' '));
            prop.erase(prop.find_last_not_of(' ') + 1);
            if (prop != "White_Space") continue;  // not Pattern_White_Space
            auto dots = f[0].find("..");
            uint32_t a = std::stoul(f[0].substr(0, dots), nullptr, 16);
            uint32_t b = dots == std::string::npos ? a : std::stoul(f[0].substr(dots + 2), nullptr, 16);
            for (uint32_t c = a; c <= b; ++c) d.space[c] = true;
        }
        return d;
    }();
    return data;
}

TEST(UnicodeTables, DatabaseIsVersion15) {
    std::ifstream readme(kUcd + "ReadMe.txt");
    std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Version 15.0.0"), std::string::npos);
}

TEST(UnicodeTables, RowsAreSortedAndDisjoint) {
    auto check = [](const nrc_unicode_range *rows, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            EXPECT_LE(rows[i].first, rows[i].last) << i;
            if (i) {
                EXPECT_LT(rows[i - 1].last, rows[i].first) << i;
            }
        }
    };
    check(nrc_unicode_print, NRC_UNICODE_PRINT_ROWS);
    check(nrc_unicode_space, NRC_UNICODE_SPACE_ROWS);
    for (size_t i = 0; i < NRC_UNICODE_LOWER_ROWS; ++i) {
        const auto &r = nrc_unicode_lower[i];
        EXPECT_LE(r.first, r.last) << i;
        EXPECT_EQ(r.stride == 0, r.first == r.last) << i;
        if (r.stride) {
            EXPECT_EQ((r.last - r.first) % r.stride, 0) << i;
        }
        if (i) {
            EXPECT_LT(nrc_unicode_lower[i - 1].last, r.first) << i;
        }
    }
}

TEST(UnicodeTables, EveryCodePointMatchesTheDatabase) {
    const Ucd &d = ucd();
    size_t wrong_print = 0, wrong_space = 0, wrong_lower = 0;
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        if (nrc_unicode_printable(c) != d.printable[c] && wrong_print++ < 5) ADD_FAILURE() << "print U+" << std::hex << c;
        if (nrc_unicode_is_space(c) != d.space[c] && wrong_space++ < 5) ADD_FAILURE() << "space U+" << std::hex << c;
        if (nrc_unicode_to_lower(c) != d.lower[c] && wrong_lower++ < 5) ADD_FAILURE() << "lower U+" << std::hex << c;
    }
    EXPECT_EQ(wrong_print + wrong_space + wrong_lower, 0u);
}

// The whole code space (surrogates excepted) lower-cased in one call: the table
// lookup, the decoder and the encoder together.
TEST(UnicodeTables, LowerCasingTheWholeCodeSpace) {
    const Ucd &d = ucd();
    std::string input, expected;
    char buf[4];
    for (uint32_t c = 0; c < kCodeSpace; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        input.append(buf, nrc_utf8_encode(c, buf));
        expected.append(buf, nrc_utf8_encode(d.lower[c], buf));
    }
    nrc_ir ir{};
    size_t n = 0;
    char *out = nrc_ir_lower_n(&ir, input.data(), input.size(), &n, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(std::string(out, n) == expected);
    nrc_ir_clear(&ir);
}

}  // namespace
