// A one-rule policy and the vocabulary it compiles against, for the tests that run the real nrc.
#pragma once

#include <string>

#include "nvpolicy/vocabulary.h"

namespace nv::nvpolicy::fixtures {

inline const std::string kOneRule = R"(norruby 1.4

policy_chain "edge" do
  position 1
  mode :first_match
end

policy "block-video" do
  chain :edge, position: 1
  where { flow.app == "acme-video" }
  action :drop
end
)";

inline Vocabulary one_rule_vocabulary() {
  Vocabulary v;
  v.SourceBundleID = "00c0ffee12345678";
  v.Apps = {{1, "Acme Video", "acme-video", "video", "Acme"}, {2, "DNS", "dns", "network", ""}};
  v.Ceilings = {32, 512, 16, 4, 256, 256, 8};
  v.Categories = Taxonomy{{"video", ""}, {"network", ""}};
  return v;
}

}  // namespace nv::nvpolicy::fixtures
