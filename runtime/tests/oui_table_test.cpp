/* The OUI registry loader against Debian's IEEE file (python3 csv as the oracle) and small
 * files that break its line rules. */
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "plugin_test_support.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "devices_test_support.h"

namespace {

const char *const kIeeeFile = "/usr/share/ieee-data/oui.csv";

class Oui : public testing::Test {
protected:
    void TearDown() override { nv_oui_cleanup(); }
    std::string file(const std::string &text) {
        const std::string path = dir.path() + "/oui.csv";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    nvtest::temp_dir dir;
};

uint8_t mac_of(uint32_t oui, uint8_t (&mac)[6]) {
    mac[0] = static_cast<uint8_t>(oui >> 16);
    mac[1] = static_cast<uint8_t>(oui >> 8);
    mac[2] = static_cast<uint8_t>(oui);
    mac[3] = mac[4] = mac[5] = 0x42;
    return mac[0];
}

TEST_F(Oui, RealRegistryAgreesWithPythonCsv) {
    NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
    NV_NEED_ORACLE(std::ifstream(kIeeeFile).good(), kIeeeFile);
    ASSERT_EQ(nv_oui_init(kIeeeFile), 0);
    /* Rows the line rules read the same way: no doubled quotes, no field running over lines;
     * OUIs assigned twice may answer either name. Names keep 47 bytes, whole characters. */
    const std::string expected = plugin_test::run(
        "python3 -c 'import csv,sys,collections\n"
        "raw=open(sys.argv[1],\"rb\").read().decode()\n"
        "rows=list(csv.reader(raw.splitlines(keepends=True)[1:]))\n"
        "seen=collections.Counter(r[1].upper() for r in rows if len(r)>2)\n"
        "for r in rows:\n"
        "  if len(r)<3 or int(r[1],16)==0 or seen[r[1].upper()]!=1 or any(\"\\n\" in f or \"\\\"\" in f for f in r): continue\n"
        "  b=r[2].encode()[:47]\n"
        "  while b:\n"
        "    try: b.decode(); break\n"
        "    except UnicodeDecodeError: b=b[:-1]\n"
        "  if b: print(r[1], b.hex())' " + std::string(kIeeeFile));
    std::istringstream lines(expected);
    size_t checked = 0;
    for (std::string oui, hex; lines >> oui >> hex; checked++) {
        uint8_t mac[6];
        mac_of(static_cast<uint32_t>(std::stoul(oui, nullptr, 16)), mac);
        const char *name = nv_oui_lookup(mac);
        ASSERT_NE(name, nullptr) << oui << " " << hex;
        std::string got_hex;
        for (const unsigned char c : std::string(name)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            got_hex += two;
        }
        ASSERT_EQ(got_hex, hex) << oui;
    }
    EXPECT_GT(checked, 30000u);
    EXPECT_GE(nv_oui_entry_count(), checked);
    /* A name whose 47th byte falls inside a character keeps only whole characters. */
    uint8_t kael[6] = {0x60, 0x89, 0xB7, 1, 2, 3};
    ASSERT_NE(nv_oui_lookup(kael), nullptr);
    EXPECT_EQ(std::string(nv_oui_lookup(kael)), "KAEL MÜHENDİSLİK ELEKTRONİK TİCARET SANAY");
}

TEST_F(Oui, LineRules) {
    const std::string name60(60, 'n');
    const std::string path = file("Registry,Assignment,Organization Name,Organization Address\n"
                                  "MA-L,abcdef,lower case digits,x\n"
                                  "MA-L,ABCDE,five digits,x\n"
                                  "MA-L,ABCDEF0,seven digits,x\n"
                                  "MA-L only one comma\n"
                                  "MA-L,ABC123\n"
                                  "MA-L,000000,zero oui,x\n"
                                  "\r\n"
                                  "MA-L,00AA01,\"Quoted, With Comma\",x\n"
                                  "MA-L,00AA02,,empty name\n"
                                  "MA-L,00AA03," + name60 + ",x\n"
                                  "MA-L,00AA04,crlf name\r\n");
    ASSERT_EQ(nv_oui_init(path.c_str()), 0);
    EXPECT_EQ(nv_oui_entry_count(), 4u);
    const struct {
        uint32_t oui;
        const char *name;
    } rows[] = {{0xABCDEF, "lower case digits"}, {0x00AA01, "Quoted, With Comma"}, {0x00AA02, nullptr},
                {0x00AA04, "crlf name"},         {0x0ABCDE, nullptr},            {0xABC123, nullptr}};
    for (const auto &row : rows) {
        uint8_t mac[6];
        mac_of(row.oui, mac);
        const char *name = nv_oui_lookup(mac);
        if (row.name == nullptr)
            EXPECT_EQ(name, nullptr) << std::hex << row.oui;
        else
            EXPECT_STREQ(name, row.name);
    }
    uint8_t long_name[6];
    mac_of(0x00AA03, long_name);
    EXPECT_EQ(std::string(nv_oui_lookup(long_name)), name60.substr(0, 47));
    EXPECT_EQ(nv_oui_lookup(nullptr), nullptr);
}

TEST_F(Oui, RequiredFileFailuresLeaveNoTable) {
    struct row {
        const char *what;
        std::string text;
        const char *logged;
    } rows[] = {
        {"header only", "Registry,Assignment,Organization Name\n", "oui: required database has no valid entries: "},
        {"no valid line", "h\nMA-L,XYZXYZ,bad\n", "oui: required database has no valid entries: "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        plugin_test::log_capture log;
        EXPECT_EQ(nv_oui_init(file(r.text).c_str()), -1);
        EXPECT_THAT(log.text(), testing::HasSubstr(r.logged));
        EXPECT_EQ(nv_oui_entry_count(), 0u);
    }
    plugin_test::log_capture log;
    EXPECT_EQ(nv_oui_init((dir.path() + "/missing.csv").c_str()), -1);
    const std::string text = log.text();
    EXPECT_THAT(text, testing::HasSubstr("ERR engine: oui: cannot open required database "));
    EXPECT_THAT(text, testing::HasSubstr("No such file or directory"));
    EXPECT_EQ(nv_oui_init(""), 0);
    EXPECT_EQ(nv_oui_init(nullptr), 0);
    EXPECT_EQ(nv_oui_entry_count(), 0u);
}

TEST_F(Oui, FiftyThousandLinesGrowTheTable) {
    std::string text = "Registry,Assignment,Organization Name\n";
    for (uint32_t i = 1; i <= 50000; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "MA-L,%06X,Vendor %u,somewhere\n", i * 7, i);
        text += line;
    }
    ASSERT_EQ(nv_oui_init(file(text).c_str()), 0);
    EXPECT_EQ(nv_oui_entry_count(), 50000u);
    uint8_t mac[6];
    mac_of(49999 * 7, mac);
    EXPECT_STREQ(nv_oui_lookup(mac), "Vendor 49999");
    mac_of(7 * 50000 + 1, mac);
    EXPECT_EQ(nv_oui_lookup(mac), nullptr);
}

} /* namespace */
