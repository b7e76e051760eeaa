#include "nvpolicy/errors.h"

#include <memory>

namespace nv::nvpolicy {

const base::Error ErrCaptureLimit = base::new_error("compiler output exceeded capture limit");
const base::Error ErrReceiptUncertain = base::new_error("receipt is visible but its durability is uncertain");

namespace {

std::string trim_space(const std::string& s) {
  const char* space = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

class JoinedError final : public base::ErrorValue {
 public:
  JoinedError(base::Error a, base::Error b) : a_(std::move(a)), b_(std::move(b)) {}
  std::string message() const override { return a_.message() + "\n" + b_.message(); }
  std::vector<base::Error> causes() const override { return {a_, b_}; }

 private:
  base::Error a_, b_;
};

}  // namespace

std::string CompilerError::message() const {
  return base::format("NVPOLICY_COMPILER_FAILED: %s (exit %d): %s", {Operation, Exit, trim_space(Stderr)});
}

std::vector<base::Error> CompilerError::causes() const {
  if (!Err) return {};
  return {Err};
}

std::string ArtifactFault::message() const {
  return base::format("%s: section_type=%d offset=%d", {Code, SectionType, static_cast<unsigned long long>(Offset)});
}

std::string MigrationError::message() const {
  if (File.empty()) return Code + ": " + Message;
  return Code + ": " + File + ": " + Message;
}

std::vector<base::Error> Error::causes() const {
  if (!Err) return {};
  return {Err};
}

base::Error compiler_error(std::string operation, int exit, std::string stderr_text, base::Error err) {
  return base::Error(std::make_shared<CompilerError>(std::move(operation), exit, std::move(stderr_text), std::move(err)));
}

base::Error policy_error(std::string code, Outcome outcome, std::string text, base::Error cause) {
  return base::Error(std::make_shared<Error>(std::move(code), std::move(outcome), std::move(text), std::move(cause)));
}

base::Error join_errors(base::Error first, base::Error second) {
  if (!first) return second;
  if (!second) return first;
  return base::Error(std::make_shared<JoinedError>(std::move(first), std::move(second)));
}

}  // namespace nv::nvpolicy
