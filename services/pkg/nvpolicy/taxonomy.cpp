#include <set>

#include "nvpolicy/vocabulary.h"

namespace nv::nvpolicy {

base::Result<std::map<std::string, std::string>> Taxonomy::parents() const {
  std::map<std::string, std::string> parent;
  for (const Category& c : *this) {
    if (c.Slug.empty()) return base::new_error("category has an empty slug");
    if (!parent.emplace(c.Slug, c.Parent).second) return base::errorf("category %q is repeated", {c.Slug});
  }
  for (const Category& c : *this) {
    std::string at = c.Slug;
    size_t steps = 0;
    while (!parent[at].empty()) {
      if (steps == size()) return base::errorf("category %q is in a parent cycle", {c.Slug});
      const std::string& up = parent[at];
      if (!parent.count(up)) return base::errorf("category %q has unknown parent %q", {at, up});
      at = up;
      ++steps;
    }
  }
  return parent;
}

base::Error Taxonomy::Validate() const {
  auto p = parents();
  return p ? base::Error() : p.error();
}

base::Result<std::map<std::string, std::string>> Taxonomy::Paths() const {
  auto parent = parents();
  if (!parent) return parent.error();
  std::map<std::string, std::string> paths;
  for (const Category& c : *this) {
    std::vector<std::string> chain;
    for (std::string at = c.Slug; !at.empty(); at = parent->at(at)) chain.push_back(at);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
    paths[c.Slug] = path;
  }
  return paths;
}

std::string Taxonomy::MarshalJSON() const {
  base::JsonWriter w;
  w.put('[');
  for (size_t i = 0; i < size(); ++i) {
    if (i) w.put(',');
    base::encode_json(w, (*this)[i]);
  }
  w.put(']');
  return w.take();
}

base::Error Taxonomy::decode_json(const base::JsonValue& v, std::string_view raw) {
  std::vector<Category> list;
  if (base::Error e = base::JsonDecoder(raw).decode(v, list, "")) return e;
  assign(list.begin(), list.end());
  return {};
}

bool lower_hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool identity(std::string_view s) { return lower_hex(s, 16); }

}  // namespace nv::nvpolicy
