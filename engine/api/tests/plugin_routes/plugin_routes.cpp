#include "plugin_routes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace plugtest {

void put(bytes &b, size_t at, uint64_t v, int width)
{
    if (b.size() < at + width) b.resize(at + width);
    for (int i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void put_text(bytes &b, size_t at, const std::string &s)
{
    if (b.size() < at + s.size()) b.resize(at + s.size());
    memcpy(b.data() + at, s.data(), s.size());
}

namespace {

void write_answer(const std::string &path, int32_t status, const char *data, size_t length, long delay_ms)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << status << ' ' << delay_ms << '\n';
        out.write(data, std::streamsize(length));
    }
    /* the plug-in may read on another thread: it sees the old answer or the new one, whole */
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

bytes unhex(const std::string &text)
{
    bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

Script::Script() { setenv("NV_FIXTURE_DIR", dir_.path().c_str(), 1); }

Script::~Script() { unsetenv("NV_FIXTURE_DIR"); }

void Script::answer(const std::string &service, int32_t status, const bytes &page, long delay_ms) const
{
    write_answer(dir_ / service, status, reinterpret_cast<const char *>(page.data()), page.size(), delay_ms);
}

void Script::answer_text(const std::string &service, int32_t status, const std::string &text) const
{
    write_answer(dir_ / service, status, text.data(), text.size(), 0);
}

void Script::next_answer(const std::string &service, int32_t status, const bytes &page, long delay_ms) const
{
    std::string numbered = service + "." + std::to_string(calls(service).size() + 1);
    write_answer(dir_ / numbered, status, reinterpret_cast<const char *>(page.data()), page.size(), delay_ms);
}

std::vector<bytes> Script::calls(const std::string &service) const
{
    std::vector<bytes> out;
    std::ifstream log(dir_ / "calls.log");
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string name, hex;
        size_t length = 0;
        fields >> name >> length;
        if (name != service) continue;
        fields >> hex;
        out.push_back(unhex(hex));
    }
    return out;
}

outcome exchange(famtest::Server &server, const std::string &method, const std::string &target,
                 const std::string &headers, const std::string &body)
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers;
    if (method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    outcome o;
    o.reply = server.exchange(request);
    o.status = o.reply.status;
    famtest::envelope env(o.reply.body);
    const cJSON *error = cJSON_GetObjectItemCaseSensitive(env.root, "error");
    o.code = env.code();
    o.message = env.message();
    o.details = famtest::print(cJSON_GetObjectItemCaseSensitive(error, "details"));
    o.data = famtest::print(env.data());
    return o;
}

void Host::SetUp()
{
    TelemetryHost::SetUp();
    bundle("signatures", NV_API_FIXTURE_SIGNATURES);
    ASSERT_EQ(discover(), 0);
    ASSERT_EQ(start_with_registry(), 0);
}

nv_api_route_binding Host::binding() const
{
    static const char kBackendId[] = "4f1c2a9e-7b3d-4e8a-9c21-5d6e7f8a9b0c";
    nv_api_route_binding b{};
    b.telemetry = registry;
    b.executor = famtest::current_executor;
    b.backend_id_state = 1;
    memcpy(b.backend_id, kBackendId, sizeof kBackendId);
    return b;
}

} // namespace plugtest
