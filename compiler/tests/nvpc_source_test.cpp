// Policy sources compiled end to end: front end, policy build, encoder. The file is compared
// with its golden byte for byte, and the same declarations in another order give the same
// bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "policy/nvpc/encode.h"
#include "policy_source_fixture.h"

namespace {

const std::vector<std::string> kDeclarations = {
    "app \"Home NAS\" do\n  id 4096\n  slug \"home-nas\"\n  category \"storage\"\nend\n",
    "app \"Family Chat\" do\n  id 4200\n  slug \"family-chat\"\n  category \"messaging\"\nend\n",
    "policy_chain \"kids\" do\n  position 20\n  mode :match_all\nend\n",
    "policy_chain \"main\" do\n  position 10\n  mode :first_match\nend\n",
    "policy \"block-telnet\" do\n  chain :main, position: 1\n  where { flow.dst_port == 23 }\n  action :drop\n  all_traffic true\nend\n",
    "policy \"nas-at-home\" do\n  chain :main, position: 2\n"
    "  where { flow.app == \"Home NAS\" && flow.src_ip.in_cidr?(\"192.168.1.0/24\") }\n  action :observe\nend\n",
    "policy \"late-games\" do\n  chain :kids, position: 5\n"
    "  where { flow.hostname.end_with?([\".games.example\", \".play.example\"]) || flow.dst_port.in?([3074, 3478]) }\n"
    "  action :observe\n"
    "  schedule days: [\"fri\", \"sat\"], start: \"21:00\", end: \"06:00\", utc_offset: 1\n"
    "  starts_at '2026-09-03T18:00:00Z'\nend\n",
    "policy \"chat-log\" do\n  chain :kids, position: 1\n"
    "  where { flow.app == \"Family Chat\" && flow.proto == \"udp\" && flow.subscriber_id == \"00:1a:2b:3c:4d:5e\" }\n"
    "  action :observe\n  schedule start: \"08:00\", end: \"20:00\"\n  enabled false\nend\n",
};

std::vector<uint8_t> compile(const std::vector<size_t> &order) {
    std::string body;
    for (size_t i : order) body += kDeclarations[i];
    PolicySource s(body);
    if (!s.build()) {
        ADD_FAILURE() << s.internal() << " " << testing::PrintToString(s.notes());
        return {};
    }
    nrc_nvpc_build_options options{0, s.inputs.ceilings};
    nrc_nvpc_output out{};
    nrc_diag diag{};
    if (!nrc_nvpc_build(&s.result.model, &options, &out, nullptr, &diag)) ADD_FAILURE() << diag.message;
    std::vector<uint8_t> bytes(out.bytes, out.bytes + out.size);
    nrc_nvpc_output_clear(&out);
    nrc_diag_clear(&diag);
    return bytes;
}

TEST(NvpcSource, SourcesCompileToTheirGoldenFileInAnyDeclarationOrder) {
    const std::vector<uint8_t> bytes = compile({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(compile({7, 3, 6, 1, 5, 2, 4, 0}), bytes);
    EXPECT_EQ(compile({2, 6, 0, 4, 7, 1, 3, 5}), bytes);

    const std::string path = std::string(NRC_TEST_SOURCE_DIR) + "/golden/nvpc/from_source.nvpc";
    if (const char *update = std::getenv("NRC_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

    // The test driver compiles the same source file to the same bytes.
    nvtest::temp_dir dir;
    std::ofstream source(dir / "household.nrb");
    source << "norruby 1.4\n";
    for (const std::string &d : kDeclarations) source << d;
    source.close();
    const std::string emitted = dir / "household.nvpc";
    const std::string run = std::string(NRC_FRONTEND_DRIVER) + " --policy --emit '" + emitted + "' '" + (dir / "household.nrb") +
                            "' >/dev/null && cmp '" + emitted + "' '" + path + "'";
    EXPECT_EQ(std::system(run.c_str()), 0) << run;
}

}  // namespace
