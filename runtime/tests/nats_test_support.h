#pragma once

/* Payloads read back by independent tools: protoc --decode against a hand-written schema,
 * and the lz4 program for frames. */

#include <string>

#include "capture_test_support.h"
#include "config_test_support.h"

namespace nv_test {

inline const std::string kFlowlogProto = std::string(NV_TEST_SOURCE_DIR) + "/flowlog_message.proto";

/* protoc's text form of one FlowLogMessage, or "protoc failed: ..." */
inline std::string protoc_decode(const PrivateDir &dir, const std::string &payload, const std::string &name = "msg") {
    const std::string file = dir / (name + ".bin");
    write_file(file, payload);
    const std::string proto_dir = std::string(NV_TEST_SOURCE_DIR);
    return run_command("protoc --proto_path='" + proto_dir + "' --decode=FlowLogMessage flowlog_message.proto < '" +
                       file + "' 2>&1 || echo 'protoc failed'");
}

inline std::string lz4_decode(const PrivateDir &dir, const std::string &frame, const std::string &name = "frame") {
    const std::string file = dir / (name + ".lz4");
    write_file(file, frame);
    return run_command("lz4 -d -c '" + file + "' 2>/dev/null");
}

}  // namespace nv_test
