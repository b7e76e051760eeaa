#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/strict_json.h"
#include "nvpolicy/temp_dir.h"
#include "nvpolicy/vocabulary.h"

namespace nv::nvpolicy {

namespace {

constexpr size_t kMaxArtifactBytes = 1048576;

struct BuildAnswer {
  static constexpr std::string_view json_record = "buildAnswer";
  nvpolicy::Report Report;
  std::optional<std::vector<Diagnostic>> Diagnostics;
  std::string Artifact;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("report", s.Report);
    f("diagnostics", s.Diagnostics);
    f("artifact", s.Artifact);
  }
};

struct VerifierIdentity {
  static constexpr std::string_view json_record = "verifierIdentity";
  std::string BinaryVersion;
  std::string BuildIdentity;
  uint16_t FormatVersion = 0;
  std::string SpecSHA256;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("binary_version", s.BinaryVersion);
    f("build_identity", s.BuildIdentity);
    f("format_version", s.FormatVersion);
    f("spec_sha256", s.SpecSHA256);
  }
};

struct VerifyAnswer {
  static constexpr std::string_view json_record = "verifyAnswer";
  int64_t SchemaVersion = 0;
  std::string State;
  std::optional<ArtifactFault> Fault;
  VerifierIdentity Identity;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("schema_version", s.SchemaVersion);
    f("state", s.State);
    f("fault", s.Fault);
    f("identity", s.Identity);
  }
};

bool nrb_name(const std::string& name) {
  std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot != std::string::npos && base.substr(dot) == ".nrb";
}

// Whole seconds since 1970, rounded down, so times before 1970 count back a full second.
int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool ceilings_echo(const Ceilings& a, const Ceilings& b) {
  Ceilings x = a, y = b;
  x.MaxShapers = y.MaxShapers = 0;
  return x == y;
}

// Checks one diagnostic and names its file by the source it came from.
base::Error settle_diagnostic(Diagnostic& d, const std::string& sources_dir, const std::vector<Source>& sources) {
  if ((d.Severity != "error" && d.Severity != "warning") || d.Code.empty() || d.Message.empty() || d.Line < 0 ||
      d.Column < 0)
    return base::new_error("invalid compiler diagnostic");
  if (d.File.empty()) return {};
  for (const Source& s : sources)
    if (d.File == sources_dir + "/" + s.Name) {
      d.File = s.Name;
      return {};
    }
  return base::new_error("compiler diagnostic names unknown source");
}

std::string header_identity(const std::string& artifact, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(artifact[at + static_cast<size_t>(i)]);
  static const char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = hex[v & 0xf];
  return out;
}

// The artefact file, read without following a link and only when it is a regular file
// within the size limit.
base::Result<std::string> read_artifact(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::errorf("lstat %s: %w", {path, base::sys_error(errno)});
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxArtifactBytes)
    return base::new_error("invalid compiler artifact file");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::errorf("open %s: %w", {path, base::sys_error(errno)});
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return base::errorf("read %s: %w", {path, base::sys_error(code)});
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxArtifactBytes) {
      ::close(fd);
      return base::new_error("invalid compiler artifact file");
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

base::Result<BuildResult> Compiler::Build(const std::vector<Source>& sources, std::chrono::system_clock::time_point now,
                                          const Vocabulary& vocabulary) const {
  for (const Source& s : sources)
    if (!nrb_name(s.Name))
      return base::errorf("NVPOLICY_SOURCE_FILENAME_UNSUPPORTED: %s: policy source filenames must end in .nrb",
                          {s.Name});
  auto snap = snapshot(sources);
  if (!snap) return snap.error();
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{*snap};
  const std::string sources_dir = *snap + "/sources";
  const std::string vocab_path = *snap + "/vocabulary.json";
  const std::string output = *snap + "/output.nvpc";
  if (base::Error e = write_new_file(vocab_path, base::marshal(vocabulary))) return e;

  Invocation inv = invoke("build", {"policy", "build", "--sources", sources_dir, "--vocabulary", vocab_path, "--now",
                                    std::to_string(unix_seconds(now)), "--output", output, "--json"});
  if (inv.Err) return inv.Err;
  BuildAnswer answer;
  if (base::Error e = decodeCompiler(inv.Stdout, answer)) return e;

  Report& report = answer.Report;
  const std::string expected_bundle = identity(vocabulary.SourceBundleID) ? vocabulary.SourceBundleID : "";
  if (report.SourceBundleID != expected_bundle || !ceilings_echo(report.Ceilings, vocabulary.Ceilings))
    return base::new_error("compiler report vocabulary differs");
  if (!answer.Diagnostics || !report.Warnings || !report.ResolvedApps || !report.VendorLabelsOverridden ||
      !report.Notes)
    return base::new_error("invalid compiler report arrays");
  for (auto* list : {&*answer.Diagnostics, &*report.Warnings})
    for (Diagnostic& d : *list)
      if (base::Error e = settle_diagnostic(d, sources_dir, sources)) return e;
  std::vector<Diagnostic> warnings;
  bool has_error = false;
  for (const Diagnostic& d : *answer.Diagnostics) {
    if (d.Severity == "warning") warnings.push_back(d);
    has_error = has_error || d.Severity == "error";
  }
  if (warnings != *report.Warnings) return base::new_error("compiler warning lists disagree");

  BuildResult result;
  if (inv.Exit == 1) {
    if (!has_error || !answer.Artifact.empty() || !report.Revision.empty())
      return base::new_error("inconsistent rejected compiler build");
    struct stat st;
    if (::lstat(output.c_str(), &st) == 0) return base::new_error("rejected compiler published artifact");
    if (errno != ENOENT) return base::errorf("lstat %s: %w", {output, base::sys_error(errno)});
    result.Diagnostics = std::move(*answer.Diagnostics);
    result.Report = std::move(report);
    return result;
  }
  if (has_error || answer.Artifact != output || !identity(report.Revision) || !identity(report.SourceBundleID))
    return base::new_error("inconsistent successful compiler build");
  auto artifact = read_artifact(output);
  if (!artifact) return artifact.error();
  if (base::Error e = Verify(*artifact)) return e;
  if (artifact->size() < 32 || header_identity(*artifact, 16) != report.Revision ||
      header_identity(*artifact, 24) != report.SourceBundleID)
    return base::new_error("compiler artifact identities disagree");
  result.Artifact = std::move(*artifact);
  result.Revision = report.Revision;
  result.SourceBundleID = report.SourceBundleID;
  result.Diagnostics = std::move(*answer.Diagnostics);
  result.Report = std::move(report);
  return result;
}

base::Error Compiler::Verify(const std::string& artifact) const {
  auto dir = TempDir::make("nv-cli-nrc-verify-");
  if (!dir) return dir.error();
  const std::string path = dir->file("artifact.nvpc");
  if (base::Error e = write_new_file(path, artifact)) return e;
  Invocation inv = invoke("verify", {"policy", "verify", "--json", path});
  if (inv.Err) return inv.Err;
  VerifyAnswer answer;
  if (base::Error e = decodeCompiler(inv.Stdout, answer)) return e;
  const VerifierIdentity& id = answer.Identity;
  if (answer.SchemaVersion != 1 || id.BinaryVersion.empty() || id.BuildIdentity.empty() || id.FormatVersion == 0 ||
      id.SpecSHA256.size() != 64)
    return base::new_error("invalid verifier identity");
  if (inv.Exit == 0 && answer.State == "accepted" && !answer.Fault) return {};
  if (inv.Exit == 1 && answer.State == "rejected" && answer.Fault && !answer.Fault->Code.empty())
    return base::Error(std::make_shared<ArtifactFault>(*answer.Fault));
  return base::new_error("inconsistent compiler verifier result");
}

}  // namespace nv::nvpolicy
