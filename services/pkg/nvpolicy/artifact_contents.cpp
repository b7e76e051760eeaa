#include "nvpolicy/compiler.h"
#include "nvpolicy/runs.h"
#include "nvpolicy/temp_dir.h"

namespace nv::nvpolicy {

namespace {

struct ChainAnswer {
  static constexpr std::string_view json_record = "chain";
  std::string Name;
  int64_t Position = 0;
  std::string Mode;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("position", s.Position);
    f("mode", s.Mode);
  }
};

struct RuleAnswer {
  static constexpr std::string_view json_record = "rule";
  std::string Name;
  uint32_t ChainIndex = 0;
  int64_t Position = 0;
  std::string Action;
  bool Enabled = false;
  std::optional<uint32_t> ScheduleIndex;
  std::optional<uint64_t> StartsAt;
  std::optional<uint64_t> ExpiresAt;
  uint32_t ConditionRoot = 0;
  std::optional<uint32_t> ShaperIndex;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("chain_index", s.ChainIndex);
    f("position", s.Position);
    f("action", s.Action);
    f("enabled", s.Enabled);
    f("schedule_index", s.ScheduleIndex, base::kOmitEmpty);
    f("starts_at", s.StartsAt, base::kOmitEmpty);
    f("expires_at", s.ExpiresAt, base::kOmitEmpty);
    f("condition_root", s.ConditionRoot);
    f("shaper_index", s.ShaperIndex, base::kOmitEmpty);
  }
};

struct ShaperAnswer {
  static constexpr std::string_view json_record = "shaper";
  std::string Name;
  uint32_t UpKbit = 0;
  uint32_t DownKbit = 0;
  uint32_t BurstBytes = 0;
  uint8_t PerMask = 0;
  std::vector<std::string> Per;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("up_kbit", s.UpKbit);
    f("down_kbit", s.DownKbit);
    f("burst_bytes", s.BurstBytes);
    f("per_mask", s.PerMask);
    f("per", s.Per);
  }
};

struct ClassifierValueAnswer {
  static constexpr std::string_view json_record = "classifierValue";
  std::string Name;
  uint32_t ConditionRoot = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("condition_root", s.ConditionRoot);
  }
};

struct ClassifierAnswer {
  static constexpr std::string_view json_record = "classifier";
  std::string Name;
  std::string Mode;
  std::vector<ClassifierValueAnswer> Values;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("mode", s.Mode);
    f("values", s.Values);
  }
};

struct BandAnswer {
  static constexpr std::string_view json_record = "band";
  std::string Rating;
  uint32_t Threshold = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("rating", s.Rating);
    f("threshold", s.Threshold);
  }
};

struct TermAnswer {
  static constexpr std::string_view json_record = "term";
  std::string Name;
  std::string Label;
  std::string Measure;
  std::optional<uint32_t> WindowSeconds;
  std::string DistinctField;
  std::optional<uint32_t> DistinctLimit;
  uint32_t Weight = 0;
  uint32_t Max = 0;
  uint32_t ConditionRoot = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("label", s.Label);
    f("measure", s.Measure);
    f("window_seconds", s.WindowSeconds, base::kOmitEmpty);
    f("distinct_field", s.DistinctField, base::kOmitEmpty);
    f("distinct_limit", s.DistinctLimit, base::kOmitEmpty);
    f("weight", s.Weight);
    f("max", s.Max);
    f("condition_root", s.ConditionRoot);
  }
};

struct ScoreAnswer {
  static constexpr std::string_view json_record = "score";
  std::string Name;
  std::string Title;
  uint32_t ScaleMin = 0;
  uint32_t ScaleMax = 0;
  std::vector<BandAnswer> Bands;
  uint32_t WindowSeconds = 0;
  std::string Per;
  uint32_t Capacity = 0;
  std::string Eviction;
  std::vector<TermAnswer> Terms;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("title", s.Title);
    f("scale_min", s.ScaleMin);
    f("scale_max", s.ScaleMax);
    f("bands", s.Bands);
    f("window_seconds", s.WindowSeconds);
    f("per", s.Per);
    f("capacity", s.Capacity);
    f("eviction", s.Eviction);
    f("terms", s.Terms);
  }
};

struct InspectAnswer {
  static constexpr std::string_view json_record = "inspectAnswer";
  base::RawJson Apps, Relabels, Conditions, Sets, Schedules, Maps;
  std::vector<ChainAnswer> Chains;
  std::vector<RuleAnswer> Rules;
  std::vector<ShaperAnswer> Shapers;
  std::vector<ClassifierAnswer> Classifiers;
  std::vector<ScoreAnswer> Scores;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("apps", s.Apps);
    f("relabels", s.Relabels);
    f("conditions", s.Conditions);
    f("sets", s.Sets);
    f("schedules", s.Schedules);
    f("maps", s.Maps, base::kOmitEmpty);
    f("chains", s.Chains);
    f("rules", s.Rules);
    f("shapers", s.Shapers, base::kOmitEmpty);
    f("classifiers", s.Classifiers, base::kOmitEmpty);
    f("scores", s.Scores, base::kOmitEmpty);
  }
};

}  // namespace

base::Result<InspectResult> Compiler::Inspect(const std::string& artifact) const {
  auto dir = TempDir::make("nv-cli-nrc-inspect-");
  if (!dir) return dir.error();
  const std::string path = dir->file("artifact.nvpc");
  if (base::Error e = write_new_file(path, artifact)) return e;
  Invocation inv = invoke("inspect", {"inspect", "--json", path});
  if (inv.Err) return inv.Err;
  if (inv.Exit != 0) return base::new_error("compiler inspect failed");
  InspectAnswer answer;
  if (base::Error e = decodeCompiler(inv.Stdout, answer)) return e;

  InspectResult result;
  for (const ChainAnswer& c : answer.Chains) result.Chains.push_back({c.Name});
  for (const ShaperAnswer& s : answer.Shapers) result.Shapers.push_back({s.Name, s.UpKbit, s.DownKbit, s.Per});
  for (const RuleAnswer& r : answer.Rules) {
    if (r.ChainIndex >= result.Chains.size() || (r.ShaperIndex && *r.ShaperIndex >= result.Shapers.size()))
      return base::new_error("compiler inspect index out of range");
    result.Rules.push_back({r.Name, r.ChainIndex, r.Action, r.ShaperIndex});
  }
  return result;
}

}  // namespace nv::nvpolicy
