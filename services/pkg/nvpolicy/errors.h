// The policy package's error records and sentinels. Callers tell them apart by type
// (as<CompilerError>(), as<Error>()) or by sentinel identity (is(ErrCaptureLimit)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace nv::nvpolicy {

extern const base::Error ErrCaptureLimit;      // "compiler output exceeded capture limit"
extern const base::Error ErrReceiptUncertain;  // "receipt is visible but its durability is uncertain"

// Outcome word of a publication or rollback run.
using Outcome = std::string;

// A run of nrc that could not be trusted: it failed, timed out, flooded its output or
// wrote to its standard error.
class CompilerError final : public base::ErrorValue {
 public:
  CompilerError(std::string operation, int exit, std::string stderr_text, base::Error err)
      : Operation(std::move(operation)), Exit(exit), Stderr(std::move(stderr_text)), Err(std::move(err)) {}
  std::string message() const override;
  std::vector<base::Error> causes() const override;

  std::string Operation;
  int Exit;
  std::string Stderr;
  base::Error Err;
};

// The first fault that the compiler's verifier found in an artefact.
class ArtifactFault final : public base::ErrorValue {
 public:
  std::string message() const override;

  std::string Code;
  uint32_t SectionType = 0;
  uint64_t Offset = 0;

  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", s.Code);
    f("section_type", s.SectionType);
    f("offset", s.Offset);
  }
  static constexpr std::string_view json_record = "ArtifactFault";
};

using MigrationErrorCode = std::string;

// A source that the compiler refused to take, with the compiler's code and message.
class MigrationError final : public base::ErrorValue {
 public:
  MigrationError(MigrationErrorCode code, std::string file, std::string text)
      : Code(std::move(code)), File(std::move(file)), Message(std::move(text)) {}
  std::string message() const override;

  MigrationErrorCode Code;
  std::string File;
  std::string Message;
};

// The error of a publication or rollback: an NVPOLICY_ code and the run's outcome.
class Error final : public base::ErrorValue {
 public:
  Error(std::string code, Outcome outcome, std::string text, base::Error err)
      : Code(std::move(code)), Outcome(std::move(outcome)), Message(std::move(text)), Err(std::move(err)) {}
  std::string message() const override { return Code + ": " + Message; }
  std::vector<base::Error> causes() const override;

  std::string Code;
  nvpolicy::Outcome Outcome;
  std::string Message;
  base::Error Err;
};

base::Error compiler_error(std::string operation, int exit, std::string stderr_text, base::Error err);
base::Error policy_error(std::string code, Outcome outcome, std::string text, base::Error cause = {});

// Both errors, one text per line, each reachable as a cause; an absent one drops out.
base::Error join_errors(base::Error first, base::Error second);

}  // namespace nv::nvpolicy
