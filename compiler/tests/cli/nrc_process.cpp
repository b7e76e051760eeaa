#include "cli/nrc_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace nrc::testcli {

const std::string kNrc = NRC_BINARY;
const std::string kExamples = NRC_EXAMPLES_DIR;
const std::string kTests = NRC_TEST_SOURCE_DIR;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

Run run_nrc(const std::vector<std::string> &args, const std::string &cwd, Stdout mode, const std::string &as_user) {
    nvtest::temp_dir capture;
    const std::string out_path = capture / "stdout";
    const std::string err_path = capture / "stderr";
    std::vector<std::string> command;
    if (!as_user.empty())
        command = {"/usr/bin/setpriv", "--reuid=" + as_user, "--regid=" + as_user, "--clear-groups", "--"};
    command.push_back(kNrc);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : command) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        if (mode == Stdout::closed) {
            close(1);
        } else {
            int out = mode == Stdout::captured ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                               : open("/dev/null", O_RDONLY);
            if (out < 0 || dup2(out, 1) < 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

std::string answer_problem(const std::string &kind, const Run &run) {
    nvtest::temp_dir dir;
    write_file(dir / "out", run.out);
    write_file(dir / "err", run.err);
    const std::string command = "/usr/bin/python3 " + kTests + "/cli/answer_check.py " + kind + " " +
                                std::to_string(run.status) + " " + (dir / "out") + " " + (dir / "err") + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return "cannot run the checker";
    std::string said;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
    int rc = pclose(p);
    return rc == 0 ? "" : said.empty() ? "checker failed" : said;
}

}  // namespace nrc::testcli
