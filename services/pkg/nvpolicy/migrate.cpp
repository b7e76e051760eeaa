#include <algorithm>
#include <map>

#include "nvpolicy/compiler.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/runs.h"
#include "nvpolicy/temp_dir.h"

namespace nv::nvpolicy {

namespace {

struct MigrateAnswer {
  static constexpr std::string_view json_record = "migrateAnswer";
  std::optional<std::vector<MigratedSource>> Sources;
  std::optional<std::vector<MigrationRecord>> Records;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("sources", s.Sources);
    f("records", s.Records);
  }
};

std::string base_name(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool has_nrb_extension(const std::string& name) {
  std::string base = base_name(name);
  size_t dot = base.rfind('.');
  return dot != std::string::npos && base.substr(dot) == ".nrb";
}

// Reads an unsigned decimal that fits 32 bits and the ':' after it.
bool number_field(std::string_view& text) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > 0xffffffffULL) return false;
    ++i;
  }
  if (i == 0 || i >= text.size() || text[i] != ':') return false;
  text.remove_prefix(i + 1);
  return true;
}

// The compiler's diagnostic line about one of the sources, as a MigrationError.
base::Error diagnostic_error(const std::string& text, const std::vector<Source>& sources) {
  std::vector<const Source*> order;
  for (const Source& s : sources) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(), [](const Source* a, const Source* b) {
    return base_name(a->Name).size() > base_name(b->Name).size();
  });
  for (const Source* s : order) {
    std::string_view rest = text;
    const std::string base = base_name(s->Name) + ":";
    if (rest.substr(0, base.size()) != base) continue;
    rest.remove_prefix(base.size());
    if (!number_field(rest) || !number_field(rest) || rest.substr(0, 7) != " error[") continue;
    rest.remove_prefix(7);
    for (const char* code : kMigrationErrorCodes) {
      const std::string head = std::string(code) + "]: ";
      if (rest.substr(0, head.size()) != head) continue;
      std::string message(rest.substr(head.size()));
      if (!message.empty() && message.back() == '\n') message.pop_back();
      return base::Error(std::make_shared<MigrationError>(code, s->Name, message));
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<MigratedSource>> Compiler::migrationSnapshot(const std::string& path,
                                                                      const std::vector<Source>& expected,
                                                                      bool all) const {
  Invocation inv = invoke("migrate", {"policy", "migrate", "--sources", path, "--json"});
  if (inv.Err) {
    const CompilerError* ce = inv.Err.as<CompilerError>();
    if (ce && ce->Exit == 1)
      if (base::Error e = diagnostic_error(ce->Stderr, expected)) return e;
    return inv.Err;
  }
  if (inv.Exit == 1) return compiler_error("migrate", 1, "migration failed without a diagnostic", {});
  MigrateAnswer answer;
  if (base::Error e = decodeCompiler(inv.Stdout, answer)) return e;
  if (!answer.Sources || !answer.Records || !answer.Records->empty() || (!all && answer.Sources->size() != 1))
    return base::new_error("inconsistent compiler migration envelope");

  std::vector<bool> matched(expected.size(), false);
  std::vector<MigratedSource> out;
  for (MigratedSource m : *answer.Sources) {
    size_t at = expected.size();
    for (size_t i = 0; i < expected.size(); ++i)
      if (base_name(expected[i].Name) == m.Name) {
        at = i;
        break;
      }
    if (at == expected.size() || matched[at] || m.Changed || m.FromVersion.empty() || m.FromVersion != m.ToVersion ||
        m.Steps || m.Data.data != expected[at].Data)
      return base::new_error("inconsistent identity migration");
    matched[at] = true;
    m.Name = expected[at].Name;
    out.push_back(std::move(m));
  }
  if (all)
    for (size_t i = 0; i < expected.size(); ++i)
      if (!matched[i] && has_nrb_extension(expected[i].Name))
        return base::new_error("compiler discovery omitted a required Ruby source");
  std::sort(out.begin(), out.end(), [](const MigratedSource& a, const MigratedSource& b) { return a.Name < b.Name; });
  return out;
}

base::Result<std::vector<Source>> Compiler::Discover(const std::vector<Source>& sources) const {
  if (Path.empty()) return base::new_error("compiler not selected");
  auto snap = snapshot(sources);
  if (!snap) return snap.error();
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{*snap};
  std::map<std::string, std::vector<Source>> groups;
  for (const Source& s : sources) {
    size_t slash = s.Name.rfind('/');
    groups[slash == std::string::npos ? "" : s.Name.substr(0, slash)].push_back(s);
  }
  std::vector<Source> found;
  for (const auto& [dir, group] : groups) {
    const std::string path = *snap + "/sources" + (dir.empty() ? "" : "/" + dir);
    auto answered = migrationSnapshot(path, group, true);
    if (!answered) return answered.error();
    for (const MigratedSource& m : *answered) {
      if (!has_nrb_extension(m.Name))
        return base::errorf("NVPOLICY_SOURCE_FILENAME_UNSUPPORTED: %s: policy source filenames must end in .nrb",
                            {m.Name});
      found.push_back({m.Name, m.Data.data});
    }
  }
  return found;
}

base::Result<MigrateResult> Compiler::Migrate(const std::vector<Source>& sources) const {
  if (Path.empty()) return base::new_error("compiler not selected");
  auto snap = snapshot(sources);
  if (!snap) return snap.error();
  struct Cleanup {
    std::string dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{*snap};
  std::vector<const Source*> order;
  for (const Source& s : sources) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const Source* a, const Source* b) { return a->Name < b->Name; });
  MigrateResult result;
  for (const Source* s : order) {
    auto answered = migrationSnapshot(*snap + "/sources/" + s->Name, {*s}, false);
    if (!answered) return answered.error();
    for (MigratedSource& m : *answered) result.Sources.push_back(std::move(m));
  }
  return result;
}

}  // namespace nv::nvpolicy
