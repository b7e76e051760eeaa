/* Independent checks of a rendered metrics page (see prom_page_check.h). */
#include "prom_page_check.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/oracle.h"
#include "support/temp_dir.h"

namespace nv_test {

namespace {

/* Runs command with the page on standard input; its output and exit status. */
std::pair<std::string, int> run_with_input(const std::string &command, const std::string &input) {
    nvtest::temp_dir dir;
    const std::string in = dir.path() + "/page.txt";
    std::ofstream(in) << input;
    std::string out;
    FILE *p = popen((command + " < '" + in + "' 2>&1").c_str(), "r");
    if (p == nullptr) return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string sample_name_of(const std::string &line) {
    const size_t end = line.find_first_of("{ ");
    return line.substr(0, end);
}

std::string label_value(const std::string &line, const std::string &label) {
    const size_t at = line.find(label + "=\"");
    if (at == std::string::npos) return "";
    const size_t start = at + label.size() + 2;
    return line.substr(start, line.find('"', start) - start);
}

double value_of(const std::string &line) { return std::stod(line.substr(line.rfind(' ') + 1)); }

bool ends_with(const std::string &s, const std::string &suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/* The family of a sample: a histogram's _bucket, _sum and _count samples belong to it. */
std::string family_of(const std::string &name, const std::set<std::string> &histograms) {
    for (const char *suffix : {"_bucket", "_sum", "_count"}) {
        if (!ends_with(name, suffix)) continue;
        const std::string base = name.substr(0, name.size() - std::string(suffix).size());
        if (histograms.count(base)) return base;
    }
    return name;
}

void check_lines(const std::string &page) {
    std::map<std::string, int> types;
    std::set<std::string> histograms;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) != 0) continue;
        const std::string family = line.substr(7, line.find(' ', 7) - 7);
        types[family]++;
        if (ends_with(line, " histogram")) histograms.insert(family);
    }
    for (const auto &[family, count] : types) EXPECT_EQ(count, 1) << "TYPE lines of " << family;

    std::map<std::string, double> last_bucket, inf_bucket, counts;
    std::istringstream again(page);
    while (std::getline(again, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = sample_name_of(line);
        const std::string base = family_of(name, histograms);
        EXPECT_EQ(types.count(base), 1u) << "sample without a TYPE line: " << line;
        if (!histograms.count(base)) continue;
        if (ends_with(name, "_bucket")) {
            const double v = value_of(line);
            if (last_bucket.count(base)) EXPECT_GE(v, last_bucket[base]) << "falling bucket: " << line;
            last_bucket[base] = v;
            if (label_value(line, "le") == "+Inf") inf_bucket[base] = v;
        } else if (ends_with(name, "_count")) {
            counts[base] = value_of(line);
        }
    }
    for (const auto &[family, inf] : inf_bucket) EXPECT_EQ(inf, counts[family]) << "+Inf and _count of " << family;
}

} /* namespace */

std::map<std::string, double> check_prometheus_page(const std::string &page) {
    check_lines(page);
    std::map<std::string, double> samples;
    const std::string promtool = NV_PROMTOOL;
    if (access(promtool.c_str(), X_OK) != 0 && nvtest::oracles_required())
        ADD_FAILURE() << "oracle missing where oracles are required: " << promtool;
    if (access(promtool.c_str(), X_OK) == 0) {
        const auto [out, rc] = run_with_input("'" + promtool + "' check metrics", page);
        /* 3 means lint remarks only (fixed names such as _ms draw them); 1 is a parse error. */
        EXPECT_TRUE(rc == 0 || rc == 3) << "promtool exit " << rc << ":\n" << out;
    }
    const auto [parsed, rc] = run_with_input(std::string("/usr/bin/python3 '") + NV_TEST_SOURCE_DIR + "/prom_page_parse.py'", page);
    EXPECT_EQ(rc, 0) << parsed;
    std::istringstream lines(parsed);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        try {
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        } catch (const std::exception &) {
            ADD_FAILURE() << "unreadable parser line: " << line;
        }
    }
    return samples;
}

} /* namespace nv_test */
