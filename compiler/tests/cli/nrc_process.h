// Runs the real nrc as a child process the way the programs that call it do: a private
// empty working directory, stdout and stderr captured whole, the exit status; and checks
// an answer with the runner-style checker.
#pragma once

#include <string>
#include <vector>

namespace nrc::testcli {

enum class Stdout { captured, closed, read_only };

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs nrc with args in cwd; `as_user` runs it under that user (setpriv) when not empty.
Run run_nrc(const std::vector<std::string> &args, const std::string &cwd, Stdout mode = Stdout::captured,
            const std::string &as_user = "");

// "" when the answer passes the checker for that kind, else the checker's complaint.
std::string answer_problem(const std::string &kind, const Run &run);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);

extern const std::string kNrc;
extern const std::string kExamples;
extern const std::string kTests;

}  // namespace nrc::testcli
