// What the further runs of nrc answer: the contents of a compiled policy (inspect), the
// formats and source versions the compiler supports (compat), and the identity
// migration that discovery and the version check run (migrate).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "nvpolicy/strict_json.h"

namespace nv::nvpolicy {

// The compiler's own capabilities record (not the engine's).
struct Capabilities {
  static constexpr std::string_view json_record = "Capabilities";
  int64_t SchemaVersion = 0;
  uint16_t NVPCFormatVersion = 0;
  uint16_t NVPCDefaultWriterFormatVersion = 0;
  uint16_t NVPCMaxFormatVersion = 0;
  std::vector<uint16_t> NVPCSupportedFormatVersions;
  std::string LanguageVersion;
  std::vector<std::string> SupportedSourceVersions;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("schema_version", s.SchemaVersion);
    f("nvpc_format_version", s.NVPCFormatVersion);
    f("nvpc_default_writer_format_version", s.NVPCDefaultWriterFormatVersion, base::kOmitEmpty);
    f("nvpc_max_format_version", s.NVPCMaxFormatVersion);
    f("nvpc_supported_format_versions", s.NVPCSupportedFormatVersions);
    f("language_version", s.LanguageVersion);
    f("supported_source_versions", s.SupportedSourceVersions);
  }
};

struct InspectedChain {
  std::string Name;
};

struct InspectedRule {
  std::string Name;
  uint32_t ChainIndex = 0;
  std::string Action;
  std::optional<uint32_t> ShaperIndex;
};

struct InspectedShaper {
  std::string Name;
  uint32_t UpKbit = 0;
  uint32_t DownKbit = 0;
  std::vector<std::string> Per;
};

struct InspectResult {
  std::vector<InspectedChain> Chains;
  std::vector<InspectedRule> Rules;
  std::vector<InspectedShaper> Shapers;
};

// One source as the migrate run answers it; the JSON keys are the field names.
struct MigratedSource {
  static constexpr std::string_view json_record = "MigratedSource";
  std::string Name;
  std::string FromVersion;
  std::string ToVersion;
  bool Changed = false;
  std::optional<std::vector<std::string>> Steps;
  Bytes Data;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("Name", s.Name);
    f("FromVersion", s.FromVersion);
    f("ToVersion", s.ToVersion);
    f("Changed", s.Changed);
    f("Steps", s.Steps);
    f("Data", s.Data);
  }
};

// One line of a migration ledger.
struct MigrationRecord {
  static constexpr std::string_view json_record = "MigrationRecord";
  int64_t SchemaVersion = 0;
  Timestamp Time;
  std::string Tool;
  std::string ToolVersion;
  std::string File;
  std::string FromVersion;
  std::string ToVersion;
  std::vector<std::string> Steps;
  std::string Backup;
  std::string SHA256Before;
  std::string SHA256After;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("schema_version", s.SchemaVersion);
    f("time", s.Time);
    f("tool", s.Tool);
    f("tool_version", s.ToolVersion);
    f("file", s.File);
    f("from_version", s.FromVersion);
    f("to_version", s.ToVersion);
    f("steps", s.Steps);
    f("backup", s.Backup);
    f("sha256_before", s.SHA256Before);
    f("sha256_after", s.SHA256After);
  }
};

struct MigrateResult {
  std::vector<MigratedSource> Sources;
  std::vector<MigrationRecord> Records;
};

// The codes of a refused source, in the order they are recognised.
inline const char* const kMigrationErrorCodes[] = {"NOT_NVPOLICY",        "HEADER_INVALID", "UNSUPPORTED_VERSION",
                                                   "NEWER_THAN_COMPILER", "STEP_FAILED",    "OUTPUT_INVALID"};

}  // namespace nv::nvpolicy
