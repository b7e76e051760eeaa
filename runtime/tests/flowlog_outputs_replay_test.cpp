/* One capture replayed into json, csv, toon and nats back ends at once: every record of the
 * CSV file (read by python's csv), of the TOON file and of the NATS subject (decoded by protoc)
 * agrees field by field with the JSON line written for the same record. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture_test_support.h"
#include "nats_test_support.h"
#include "nv/nv_app_registry.h"
#include "support/oracle.h"

using namespace nv_test;

namespace {

using json_ptr = std::unique_ptr<cJSON, void (*)(cJSON *)>;

std::vector<json_ptr> json_lines(const std::string &path) {
    std::vector<json_ptr> out;
    std::stringstream lines(slurp(path));
    for (std::string line; std::getline(lines, line);) out.emplace_back(cJSON_Parse(line.c_str()), cJSON_Delete);
    return out;
}

/* The text a delimited rendering shows for a JSON member: numbers in decimal, strings as they
 * are, objects compact. */
std::string member_text(const cJSON *item) {
    if (cJSON_IsNumber(item)) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.0f", item->valuedouble);
        return digits;
    }
    if (cJSON_IsString(item)) return item->valuestring;
    char *printed = cJSON_PrintUnformatted(item);
    std::string text = printed;
    cJSON_free(printed);
    return text;
}

/* Top-level "name: value" lines of protoc's text form. */
std::map<std::string, std::string> protoc_fields(const std::string &text) {
    std::map<std::string, std::string> out;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (line.empty() || line[0] == ' ' || colon == std::string::npos) continue;
        std::string value = line.substr(colon + 2);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        out[line.substr(0, colon)] = value;
    }
    return out;
}

class FlowlogOutputsReplay : public testing::Test {
protected:
    void SetUp() override { prepare_capture_pipeline(); }
    void TearDown() override {
        reset_capture_state();
        reset_plugin_runtime();
    }
    PrivateDir dir;
};

TEST_F(FlowlogOutputsReplay, EveryOutputAgreesWithTheJsonLines) {
    NV_NEED_ORACLE(nvtest::have_program("text2pcap") && nvtest::have_program("nats-server") &&
                       nvtest::have_program("protoc") && nvtest::have_program("python3"),
                   "text2pcap, nats-server, protoc and python3");
    nats_server server(dir, {});
    ASSERT_TRUE(server.ready()) << server.log();
    wire_subscriber sub(dir, server.url(), "norvane.flowlog.v1");
    ASSERT_TRUE(sub.ready()) << sub.log();

    const uint32_t a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2), c = v4(10, 0, 0, 3), d = v4(192, 0, 2, 9);
    const std::vector<bytes> frames = {
        tcp4(a, b, 40001, 80, 0x02, 0),
        tcp4(b, a, 80, 40001, 0x12, 0),
        tcp4(a, b, 40001, 80, 0x10, 0),
        udp4(c, d, 5353, 53, 30),
        tcp4(a, b, 40001, 80, 0x18, 120),
        tcp4(b, a, 80, 40001, 0x18, 1400),
        udp4(d, c, 53, 5353, 90),
        tcp4(c, d, 50000, 443, 0x02, 0),
        tcp4(a, b, 40001, 80, 0x11, 0),
        tcp4(b, a, 80, 40001, 0x11, 0),
        tcp4(a, b, 40001, 80, 0x10, 0),
        udp4(a, d, 7000, 7001, 1),
        ethernet(ipv6(1, 201, 17, udp(6000, 53, 40)), 0x86DD),
    };
    const std::string capture = text2pcap(dir, "replay.pcap", 1, frames);
    const std::string json = dir / "flows.jsonl", csv = dir / "flows.csv", toon = dir / "flows.toon";
    const std::string config = R"({"flow_logger": {"backends": {
        "j": {"enabled": true, "type": "json", "path": ")" +
                               json + R"("},
        "c": {"enabled": true, "type": "csv", "path": ")" +
                               csv + R"("},
        "t": {"enabled": true, "type": "toon", "path": ")" +
                               toon + R"("},
        "n": {"enabled": true, "type": "nats", "url": ")" +
                               server.url() + R"(", "source_id": "replay"}}}})";
    json_ptr doc(cJSON_Parse(config.c_str()), cJSON_Delete);
    ASSERT_NE(doc, nullptr);
    nv_app_registry_init(64);
    ASSERT_EQ(start_capture(doc.get()), 0);
    ASSERT_EQ(nv_pcap_add_file(capture.c_str()), 0);
    EXPECT_EQ(nv_pcap_process_all(), 0);
    nv_pcap_cleanup(); /* ends every flow, then stops the logger after its final drain and flush */

    const auto lines = json_lines(json);
    ASSERT_GE(lines.size(), 10u);

    /* CSV: each column named like a JSON member shows that member. */
    const std::string script =
        "import csv,json,sys\n"
        "print(json.dumps(list(csv.DictReader(open(sys.argv[1],newline='',encoding='utf-8')))))\n";
    write_file(dir / "rows.py", script);
    json_ptr rows(cJSON_Parse(run_command("/usr/bin/python3 '" + (dir / "rows.py") + "' '" + csv + "'").c_str()),
                  cJSON_Delete);
    ASSERT_EQ(cJSON_GetArraySize(rows.get()), int(lines.size()));

    std::vector<std::string> toon_lines;
    std::stringstream toon_text(slurp(toon));
    for (std::string line; std::getline(toon_text, line);) toon_lines.push_back(line);
    ASSERT_EQ(toon_lines.size(), lines.size());

    ASSERT_TRUE(wait_until([&] { return sub.messages().size() >= lines.size(); })) << sub.log();
    const auto messages = sub.messages();
    ASSERT_EQ(messages.size(), lines.size());

    static const char *const kTypes[] = {"", "NEW", "UPDATE", "END"};
    /* Members of the JSON object that the TOON layout does not carry. */
    const std::set<std::string> kNotInToon = {
        "base_app_id",    "app_id",        "bytes_blocked",        "first_seen_c2s",       "last_seen_c2s",
        "first_seen_s2c", "last_seen_s2c", "server_network_delay", "client_network_delay", "server_data_delay"};
    for (size_t i = 0; i < lines.size(); i++) {
        const cJSON *line = lines[i].get();
        const cJSON *row = cJSON_GetArrayItem(rows.get(), int(i));
        const auto proto = protoc_fields(protoc_decode(dir, messages[i].payload, "m" + std::to_string(i)));
        size_t compared_csv = 0;
        for (const cJSON *column = row->child; column != nullptr; column = column->next) {
            const cJSON *member = cJSON_GetObjectItemCaseSensitive(line, column->string);
            if (member == nullptr || std::string(column->string) == "classifiers" ||
                std::string(column->string) == "scores")
                continue;
            compared_csv++;
            if (std::string(column->string) == "device") member = cJSON_GetObjectItem(member, "detected");
            EXPECT_EQ(column->valuestring, member_text(member)) << "record " << i << " csv " << column->string;
        }
        EXPECT_GE(compared_csv, 45u);
        for (const cJSON *member = line->child; member != nullptr; member = member->next) {
            const std::string name = member->string;
            if (cJSON_IsNumber(member) && name != "schema_version" && name != "worker_id") {
                const std::string value = member_text(member);
                if (kNotInToon.count(name) == 0) {
                    EXPECT_NE(toon_lines[i].find("," + name + ":" + value + ","), std::string::npos)
                        << "record " << i << " toon " << name;
                }
                const auto found = proto.find(name);
                if (value == "0") {
                    EXPECT_EQ(found, proto.end()) << "record " << i << " nats " << name << " left out when zero";
                } else if (found == proto.end()) {
                    ADD_FAILURE() << "record " << i << " nats lacks " << name;
                } else {
                    EXPECT_EQ(found->second, value) << "record " << i << " nats " << name;
                }
            }
        }
        const std::string type = cJSON_GetStringValue(cJSON_GetObjectItem(line, "type"));
        EXPECT_EQ(kTypes[std::stoi(proto.at("type"))], type) << i;
        EXPECT_NE(toon_lines[i].find(",type:" + type + ","), std::string::npos) << i;
        const std::string id = cJSON_GetStringValue(cJSON_GetObjectItem(line, "flow_id"));
        EXPECT_EQ(std::stoul(proto.at("flow_id"), nullptr, 10), std::stoul(id, nullptr, 16)) << i;
        EXPECT_EQ(messages[i].msg_id.find("replay:"), 0u);
        for (const char *text : {"src_ip", "dst_ip", "proto", "hostname", "app"}) {
            const std::string value = cJSON_GetStringValue(cJSON_GetObjectItem(line, text));
            const bool quoted = toon_lines[i].find("," + std::string(text) + ":\"" + value + "\"") != std::string::npos;
            const bool bare = toon_lines[i].find("," + std::string(text) + ":" + value + ",") != std::string::npos;
            EXPECT_TRUE(quoted || bare) << "record " << i << " toon " << text << " " << value;
        }
    }
}

} /* namespace */
