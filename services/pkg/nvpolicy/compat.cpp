#include <algorithm>
#include <set>

#include "nvpolicy/compiler.h"
#include "nvpolicy/runs.h"

namespace nv::nvpolicy {

base::Result<Capabilities> Compiler::Compat() const {
  Invocation inv = invoke("compat", {"policy", "compat", "--json"});
  if (inv.Err) return inv.Err;
  if (inv.Exit != 0) return base::new_error("compiler compat failed");
  Capabilities c;
  if (base::Error e = decodeCompiler(inv.Stdout, c)) return e;
  const auto& formats = c.NVPCSupportedFormatVersions;
  if (c.SchemaVersion != 1 || c.NVPCFormatVersion == 0 || c.NVPCMaxFormatVersion < c.NVPCFormatVersion ||
      formats.empty() || c.LanguageVersion.empty() || c.SupportedSourceVersions.empty())
    return base::new_error("invalid compiler capabilities");
  if (c.NVPCDefaultWriterFormatVersion == 0) c.NVPCDefaultWriterFormatVersion = c.NVPCFormatVersion;
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i] == 0 || (i > 0 && formats[i] <= formats[i - 1]))
      return base::new_error("invalid supported format list");
  auto supported = [&](uint16_t v) { return std::find(formats.begin(), formats.end(), v) != formats.end(); };
  if (!supported(c.NVPCFormatVersion) || !supported(c.NVPCDefaultWriterFormatVersion) ||
      formats.back() != c.NVPCMaxFormatVersion)
    return base::new_error("inconsistent compiler formats");
  std::set<std::string> seen;
  for (const std::string& v : c.SupportedSourceVersions)
    if (v.empty() || !seen.insert(v).second) return base::new_error("invalid source version list");
  if (!seen.count(c.LanguageVersion)) return base::new_error("current source version missing");
  return c;
}

}  // namespace nv::nvpolicy
