/* What the plug-in backed route tests share: the services test plug-in loaded into a real
 * registry, its scripted answers, the calls it logged, and requests with their answers. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/route_families.h"
#include "family_server.h"
#include "support/temp_dir.h"
#include "telemetry_test_support.h"

namespace plugtest {

using bytes = std::vector<uint8_t>;

void put(bytes &b, size_t at, uint64_t v, int width);
void put_text(bytes &b, size_t at, const std::string &s);

/* The scripted answers in NV_FIXTURE_DIR, for the whole process. */
class Script {
public:
    Script();
    ~Script();
    /* Every call of service answers this (until a numbered answer or a new one replaces it). */
    void answer(const std::string &service, int32_t status, const bytes &page, long delay_ms = 0) const;
    void answer_text(const std::string &service, int32_t status, const std::string &text) const;
    /* Only the next call of service answers this. */
    void next_answer(const std::string &service, int32_t status, const bytes &page, long delay_ms = 0) const;
    /* The requests service received so far, oldest first. */
    std::vector<bytes> calls(const std::string &service) const;

private:
    nvtest::temp_dir dir_;
};

/* One answer, its envelope parsed. */
struct outcome {
    int status = 0;
    apitest::Reply reply;
    std::string code, message, details, data;
};

outcome exchange(famtest::Server &server, const std::string &method, const std::string &target,
                 const std::string &headers = "", const std::string &body = "");

/* The services plug-in loaded and started with a registry, and a binding over it. */
class Host : public telemetry_test::TelemetryHost {
protected:
    void SetUp() override;
    nv_api_route_binding binding() const;
};

} // namespace plugtest
