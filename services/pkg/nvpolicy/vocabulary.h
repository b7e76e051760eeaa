// What a policy build needs of the engine (its applications, category tree and
// ceilings) and what the compiler reports back about a build.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "base/result.h"

namespace nv::nvpolicy {

struct App {
  static constexpr std::string_view json_record = "App";
  uint32_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Category;
  std::string Vendor;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.ID);
    f("name", s.Name);
    f("slug", s.Slug);
    f("category", s.Category);
    f("vendor", s.Vendor, base::kOmitEmpty);
  }
};

struct Ceilings {
  static constexpr std::string_view json_record = "Ceilings";
  uint32_t MaxChains = 0;
  uint32_t MaxRules = 0;
  uint32_t MaxConditionsPerRule = 0;
  uint32_t MaxConditionDepth = 0;
  uint32_t MaxValuesPerLeaf = 0;
  uint32_t MaxRelabels = 0;
  uint32_t MaxShapers = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("max_chains", s.MaxChains);
    f("max_rules", s.MaxRules);
    f("max_conditions_per_rule", s.MaxConditionsPerRule);
    f("max_condition_depth", s.MaxConditionDepth);
    f("max_values_per_leaf", s.MaxValuesPerLeaf);
    f("max_relabels", s.MaxRelabels);
    f("max_shapers", s.MaxShapers, base::kOmitEmpty);
  }
  friend bool operator==(const Ceilings&, const Ceilings&) = default;
};

struct Category {
  static constexpr std::string_view json_record = "Category";
  std::string Slug;
  std::string Parent;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("slug", s.Slug);
    f("parent", s.Parent);
  }
  friend bool operator==(const Category&, const Category&) = default;
};

// The category tree: each category names its parent's slug, a root names none.
class Taxonomy : public std::vector<Category> {
 public:
  using std::vector<Category>::vector;

  base::Error Validate() const;
  base::Result<std::map<std::string, std::string>> parents() const;
  // Each slug's path from its root, slugs joined by "/".
  base::Result<std::map<std::string, std::string>> Paths() const;
  std::string MarshalJSON() const;

  std::string encode_json() const { return MarshalJSON(); }
  base::Error decode_json(const base::JsonValue& v, std::string_view raw);
};

struct Vocabulary {
  static constexpr std::string_view json_record = "Vocabulary";
  std::string SourceBundleID;
  std::vector<App> Apps;
  nvpolicy::Ceilings Ceilings;
  std::optional<Taxonomy> Categories;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("source_bundle_id", s.SourceBundleID);
    f("apps", s.Apps);
    f("ceilings", s.Ceilings);
    f("categories", s.Categories, base::kOmitEmpty);
  }
};

struct Diagnostic {
  static constexpr std::string_view json_record = "Diagnostic";
  std::string Severity;
  std::string Code;
  std::string File;
  int64_t Line = 0;
  int64_t Column = 0;
  std::string Message;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("severity", s.Severity);
    f("code", s.Code);
    f("file", s.File, base::kOmitEmpty);
    f("line", s.Line, base::kOmitEmpty);
    f("column", s.Column, base::kOmitEmpty);
    f("message", s.Message);
  }
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

struct ResolvedApp {
  static constexpr std::string_view json_record = "ResolvedApp";
  std::string SourceToken;
  uint32_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Category;
  std::string Origin;
  std::string Storage;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("source_token", s.SourceToken);
    f("id", s.ID);
    f("name", s.Name);
    f("slug", s.Slug);
    f("category", s.Category);
    f("origin", s.Origin);
    f("storage", s.Storage);
  }
};

struct VendorLabelOverride {
  static constexpr std::string_view json_record = "VendorLabelOverride";
  uint32_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Category;
  std::vector<std::string> Relabels;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.ID);
    f("name", s.Name);
    f("slug", s.Slug);
    f("category", s.Category);
    f("relabels", s.Relabels);
  }
};

struct PolicyNote {
  static constexpr std::string_view json_record = "PolicyNote";
  std::string Policy;
  std::string Text;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("policy", s.Policy);
    f("text", s.Text);
  }
};

// Lists that the compiler may print as null are kept apart from empty ones.
struct Report {
  static constexpr std::string_view json_record = "Report";
  std::string Revision;
  std::string SourceBundleID;
  nvpolicy::Ceilings Ceilings;
  std::optional<std::vector<ResolvedApp>> ResolvedApps;
  std::optional<std::vector<VendorLabelOverride>> VendorLabelsOverridden;
  std::optional<std::vector<PolicyNote>> Notes;
  std::optional<std::vector<Diagnostic>> Warnings;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("revision", s.Revision);
    f("source_bundle_id", s.SourceBundleID);
    f("ceilings", s.Ceilings);
    f("resolved_apps", s.ResolvedApps);
    f("vendor_labels_overridden", s.VendorLabelsOverridden);
    f("notes", s.Notes);
    f("warnings", s.Warnings);
  }
};

// A build's answer: a rejected build has no artefact, empty identities and at least
// one error among its diagnostics.
struct BuildResult {
  std::string Artifact;
  std::string Revision;
  std::string SourceBundleID;
  std::vector<Diagnostic> Diagnostics;
  nvpolicy::Report Report;
};

// Exactly 16 lower-case hexadecimal digits.
bool identity(std::string_view s);
bool lower_hex(std::string_view s, size_t n);

}  // namespace nv::nvpolicy
