#include <gtest/gtest.h>

#include <thread>

#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;
using nv::testing::error_answer;
using nv::testing::ScriptedServer;
using Json = nlohmann::json;

namespace {

class ClientTest : public nv::testing::ScriptedClientTest {
 protected:
  base::Result<Response> get_policy() {
    return client_->Do(ctx_, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  }
};

TEST(ClientNew, ConflictsInOrder) {
  struct Case {
    ClientOptions opts;
    const char* want;
  } cases[] = {
      {{.Socket = "/run/x.sock", .APIURL = "https://127.0.0.1:1", .TLSCert = "c"},
       "choose either a Unix socket path or an HTTPS URL, not both"},
      {{.Socket = "/run/x.sock", .TLSServerName = "engine"}, "TLS settings apply only to an HTTPS URL"},
      {{.ServiceUID = 0u}, "no nv-dpi API endpoint: set a Unix socket path or an HTTPS URL"},
      {{.ServiceUID = 0u, .APIURL = "http://x"}, "the service UID applies only to a Unix socket"},
  };
  for (const auto& c : cases) {
    auto client = Client::New(c.opts);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().message(), c.want);
  }
}

TEST(ClientNew, RequestsBeforeConnectFailBare) {
  auto client = Client::New({.Socket = "/run/nv-missing/api.sock"});
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE((*client)->IsConnected());
  auto r = (*client)->Capabilities(base::Context::background());
  EXPECT_EQ(r.error(), ErrNotConnected);
  EXPECT_EQ(r.error().message(), "not connected");
}

TEST_F(ClientTest, SendsOneCheckedRequest) {
  serve({data_answer("{}"), data_answer("{}")});
  ASSERT_TRUE(get_policy().ok());
  auto posted = client_->Do(ctx_, "POST", "/v1/operations", {{"z", {"1 2"}}, {"a", {"x&y"}}}, std::string(),
                            "application/json", {{"If-Match", "\"e\""}}, {200});
  ASSERT_TRUE(posted.ok()) << posted.error().message();
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& get = reqs[0];
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["target"], "/v1/policy");
  EXPECT_EQ(ScriptedServer::header(get, "Host"), "localhost");
  EXPECT_EQ(ScriptedServer::header(get, "Accept"), "application/json");
  EXPECT_EQ(ScriptedServer::header(get, "Accept-Encoding"), "");
  EXPECT_EQ(ScriptedServer::header(get, "Expect"), "");
  EXPECT_EQ(ScriptedServer::header(get, "Content-Type"), "");
  std::string rid = ScriptedServer::header(get, "X-Request-ID");
  EXPECT_EQ(rid.size(), 32u);
  EXPECT_EQ(rid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(rid, ScriptedServer::header(reqs[1], "X-Request-ID"));

  const Json& post = reqs[1];
  EXPECT_EQ(post["target"], "/v1/operations?a=x%26y&z=1+2");
  EXPECT_EQ(ScriptedServer::header(post, "Content-Type"), "application/json");
  EXPECT_EQ(ScriptedServer::header(post, "Content-Length"), "0") << "an empty body is still a body";
  EXPECT_EQ(ScriptedServer::header(post, "If-Match"), "\"e\"");
  EXPECT_EQ(post["conn"], get["conn"]) << "the idle connection is reused";
}

TEST_F(ClientTest, AnswerSizeLimit) {
  std::string envelope = R"({"request_id":"{rid}","engine_instance":"e","data":{}})";
  serve({{{"body", envelope}, {"pad_to", 1048576}}, {{"body", envelope}, {"pad_to", 1048577}},
         {{"body", envelope}, {"pad_to", 2 * 1048576}}, data_answer("{}")});
  EXPECT_TRUE(get_policy().ok());
  for (int i = 0; i < 2; ++i) {
    auto r = get_policy();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed nv-dpi response: GET /v1/policy answered more than 1048576 bytes");
    EXPECT_TRUE(r.error().is(ErrMalformedResponse));
    EXPECT_TRUE(client_->IsConnected());
  }
  EXPECT_TRUE(get_policy().ok()) << "the cut-off answer's connection is not reused";
}

TEST_F(ClientTest, EnvelopeChecks) {
  const std::string inst = R"("engine_instance":"e")";
  struct Case {
    Json answer;
    std::string want;  // "" when accepted; {rid} stands for the id sent
  } cases[] = {
      {{{"content_type", "application/json; charset=utf-8"}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"data":1})"}}, ""},
      {{{"content_type", "Application/JSON"}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"data":1})"}}, ""},
      {{{"content_type", "text/plain"}, {"body", "{}"}}, "HTTP 200 with content type \"text/plain\""},
      {{{"content_type", "application/json; charset"}, {"body", "{}"}}, "HTTP 200 with content type \"application/json; charset\""},
      {{{"content_type", nullptr}, {"body", "{}"}}, "HTTP 200 with content type \"\""},
      {{{"body", ""}}, "HTTP 200 body is not a JSON object"},
      {{{"body", "null"}}, "HTTP 200 body is not a JSON object"},
      {{{"body", "[1]"}}, "HTTP 200 body is not a JSON object"},
      {{{"body", R"({"request_id":"{rid}")"}}, "HTTP 200 body is not a JSON object"},
      {{{"body", R"({"request_id":"other",)" + inst + R"(,"data":1})"}}, "request_id \"other\" does not match request {rid}"},
      {{{"body", R"({"request_id": 7,)" + inst + R"(,"data":1})"}}, "request_id 7 does not match request {rid}"},
      {{{"body", R"({)" + inst + R"(,"data":1})"}}, "request_id  does not match request {rid}"},
      {{{"body", R"({"request_id":"{rid}","data":1})"}}, "no engine_instance"},
      {{{"body", R"({"request_id":"{rid}","engine_instance":"","data":1})"}}, "no engine_instance"},
      {{{"body", R"({"request_id":"{rid}",)" + inst + R"(,"data":1,"error":{"code":"x"}})"}}, "HTTP 200 must carry exactly one of data and error"},
      {{{"body", R"({"request_id":"{rid}",)" + inst + R"(})"}}, "HTTP 200 must carry exactly one of data and error"},
      {{{"status", 500}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"data":null})"}}, "HTTP 500 does not match its envelope"},
      {{{"status", 200}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"error":{"code":"busy"}})"}}, "HTTP 200 does not match its envelope"},
      {{{"status", 400}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"error":{"code":"","message":"m"}})"}}, "HTTP 400 error object has no code"},
      {{{"status", 400}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"error":null})"}}, "HTTP 400 error object has no code"},
      {{{"status", 400}, {"body", R"({"request_id":"{rid}",)" + inst + R"(,"error":"busy"})"}}, "HTTP 400 error object has no code"},
  };
  Json script = Json::array();
  for (const auto& c : cases) script.push_back(c.answer);
  serve(script);
  for (const auto& c : cases) {
    auto r = get_policy();
    std::string want = c.want;
    if (size_t at = want.find("{rid}"); at != std::string::npos) want.replace(at, 5, last_request_id());
    if (want.empty()) {
      EXPECT_TRUE(r.ok()) << c.answer.dump() << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.answer.dump();
    EXPECT_EQ(r.error().message(), "GET /v1/policy: malformed nv-dpi response: " + want) << c.answer.dump();
    EXPECT_TRUE(r.error().is(ErrMalformedResponse));
  }
  EXPECT_TRUE(client_->IsConnected()) << "envelope failures keep the connected state";
}

TEST_F(ClientTest, NullDataAndStatuses) {
  serve({data_answer("null"), data_answer("{}", 202), data_answer("{}", 204),
         {{"status", 302}, {"headers", {{"Location", "/v1/capabilities"}}},
          {"body", R"({"request_id":"{rid}","engine_instance":"e","data":{}})"}}});
  auto null_data = get_policy();
  ASSERT_TRUE(null_data.ok());
  EXPECT_EQ(null_data->Data.text, "null");
  EXPECT_EQ(null_data->EngineInstance, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(get_policy().error().message(), "malformed nv-dpi response: GET /v1/policy answered HTTP 202");
  // A 204 answer has no content in HTTP, so no envelope can come with it.
  EXPECT_EQ(get_policy().error().message(), "GET /v1/policy: malformed nv-dpi response: HTTP 204 body is not a JSON object");
  EXPECT_EQ(get_policy().error().message(), "GET /v1/policy: malformed nv-dpi response: HTTP 302 does not match its envelope");
  EXPECT_EQ(requests().size(), 4u) << "the redirect is not followed";
}

TEST_F(ClientTest, ErrorAnswersBecomeAPIErrors) {
  std::string busy =
      R"({"code":"busy","message":"the operation executor is full","retryable":true,"details":{"operation_code":5}})";
  serve({
      {{"status", 429}, {"headers", {{"Retry-After", " 1 "}}}, {"body", error_answer(429, busy)["body"]}},
      {{"status", 429}, {"headers", {{"Retry-After", "-5"}}}, {"body", error_answer(429, busy)["body"]}},
      {{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, {"body", error_answer(429, busy)["body"]}},
      error_answer(422, R"({"code":"invalid_argument","message":"bad address","details":)"
                        R"({"operation_code":"GEOIP_INVALID_ARGUMENT","operation_error":{"message":"x"},"reason":"r"}})"),
      error_answer(409, R"({"code":"revision_conflict","message":"m","details":{"reason":"already_active",)"
                        R"("transaction":{"transaction_id":"t","state":"rejected","done":true}}})"),
  });
  auto first = get_policy();
  const APIError* e = first.error().as<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode, 429);
  EXPECT_TRUE(e->Retryable);
  EXPECT_EQ(e->RetryAfter, std::chrono::seconds(1));
  EXPECT_EQ(e->RequestID, last_request_id());
  EXPECT_EQ(first.error().message(), "busy: the operation executor is full") << "a non-text operation_code is ignored";
  EXPECT_EQ(get_policy().error().as<APIError>()->RetryAfter, base::Duration(0));
  EXPECT_EQ(get_policy().error().as<APIError>()->RetryAfter, base::Duration(0));

  auto op = get_policy();
  const APIError* oe = op.error().as<APIError>();
  ASSERT_NE(oe, nullptr);
  EXPECT_EQ(op.error().message(), "GEOIP_INVALID_ARGUMENT: bad address");
  EXPECT_EQ(oe->OperationError.text, R"({"message":"x"})");
  EXPECT_EQ(oe->Reason, "r");
  EXPECT_FALSE(oe->Transaction().has_value());

  auto conflict = get_policy();
  const APIError* ce = conflict.error().as<APIError>();
  EXPECT_EQ(conflict.error().message(), "revision_conflict: m");
  EXPECT_EQ(ce->Reason, "already_active");
  ASSERT_TRUE(ce->Transaction().has_value());
  EXPECT_EQ(ce->Transaction()->State, "rejected");
}

TEST_F(ClientTest, TransportFailureDisconnectsUntilConnect) {
  serve({{{"close", true}}, data_answer("{}"), {{"close_mid_body", true}, {"body", std::string(100, 'x')}},
         data_answer("{}")});
  auto r = get_policy();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("GET /v1/policy: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_EQ(get_policy().error().message(), "not connected");
  ASSERT_FALSE(client_->Connect());
  EXPECT_TRUE(get_policy().ok());

  auto cut = get_policy();
  EXPECT_EQ(cut.error().message().rfind("GET /v1/policy: read response: ", 0), 0u) << cut.error().message();
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(ClientTest, ContextsBoundTheWait) {
  serve({{{"delay_ms", 3000}, {"body", "{}"}}, {{"delay_ms", 3000}, {"body", "{}"}}});
  auto short_ctx = ctx_.with_timeout(std::chrono::milliseconds(100));
  auto late = client_->Do(short_ctx, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  EXPECT_TRUE(late.error().is(base::kDeadlineExceeded)) << late.error().message();
  EXPECT_EQ(late.error().message(), "GET /v1/policy: context deadline exceeded");

  ASSERT_FALSE(client_->Connect());
  auto [ctx, cancel] = ctx_.with_cancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto canceled = client_->Do(ctx, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  canceller.join();
  EXPECT_TRUE(canceled.error().is(base::kCanceled)) << canceled.error().message();
}

TEST_F(ClientTest, ConcurrentCallsShareAtMostTwoConnections) {
  Json script = Json::array();
  for (int i = 0; i < 32; ++i) script.push_back({{"delay_ms", 5}, {"body", data_answer("{}")["body"]}});
  serve(script);
  std::vector<std::thread> tasks;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    tasks.emplace_back([&] {
      for (int i = 0; i < 4; ++i) ok += get_policy().ok();
    });
  for (auto& t : tasks) t.join();
  EXPECT_EQ(ok, 32);
  std::set<int> conns;
  for (const Json& r : requests()) conns.insert(r["conn"].get<int>());
  EXPECT_LE(conns.size(), 2u);
}

TEST_F(ClientTest, CloseDropsIdleConnections) {
  serve({data_answer("{}"), data_answer("{}")});
  ASSERT_TRUE(get_policy().ok());
  EXPECT_FALSE(client_->Close());
  EXPECT_EQ(get_policy().error(), ErrNotConnected);
  ASSERT_FALSE(client_->Connect());
  ASSERT_TRUE(get_policy().ok());
  auto reqs = requests();
  EXPECT_NE(reqs[0]["conn"], reqs[1]["conn"]);
}

}  // namespace
