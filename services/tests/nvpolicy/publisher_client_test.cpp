#include <gtest/gtest.h>

#include "client_fixture.h"
#include "fake_engine.h"
#include "nvpolicy/publisher.h"

using namespace nv;
using namespace nv::nvpolicy;
using nv::testing::data_answer;
using nv::testing::error_answer;
using nv::testing::ScriptedServer;
using Json = nlohmann::json;

namespace {

// The publisher through a real engine client, against the scripted stand-in of the
// engine's HTTP API on a private Unix socket.
class PublisherClientTest : public nv::testing::ScriptedClientTest {
 protected:
  Publisher publisher(client::Client& c) {
    api_ = std::make_unique<ClientAPI>(c);
    Publisher p;
    p.API = api_.get();
    p.Store = &store_;
    p.Sleep = [](base::Duration) {};
    p.MintTransactionID = []() -> base::Result<std::string> { return nvtest::kTxID; };
    return p;
  }
  std::unique_ptr<ClientAPI> api_;
  nvtest::MemoryStore store_;
};

std::string status_json() {
  return R"({"policy_etag":")" + nvtest::kLiveETag + R"(","policy_revision":")" + nvtest::kLiveRevision +
         R"(","artifact_sha256":null,"bundle_id":null,"bundle_generation":null,"policy_bound":true,)"
         R"("publication":{"status":"ready","reason":null,"pending_transaction_id":null,"pending_transaction_state":null}})";
}

std::string tx_json(const std::string& state, bool done, const std::string& digest, bool activated = false) {
  std::string result = activated ? "\"" + nvtest::kNewETag + "\"" : "null";
  std::string target = activated ? "\"" + nvtest::kNewRevision + "\"" : "null";
  return R"({"transaction_id":")" + nvtest::kTxID + R"(","operation":"publish","state":")" + state +
         R"(","done":)" + (done ? "true" : "false") + R"(,"expected_etag":")" + nvtest::kLiveETag +
         R"(","result_etag":)" + result + R"(,"expected_revision":")" + nvtest::kLiveRevision +
         R"(","target_revision":)" + target + R"(,"actual_revision":)" + target +
         R"(,"observed_revision":null,"artifact_sha256":")" + digest +
         R"(","artifact_bytes":"21","bundle_id":null,"bundle_generation":null,"elapsed_ms":"3","error":null})";
}

TEST_F(PublisherClientTest, PublishesThroughTheClientUntilActivated) {
  const std::string artifact = "compiled policy bytes";
  const std::string digest = sha256_hex(artifact);
  Json activated = data_answer(tx_json("activated", true, digest, true));
  activated["headers"] = Json::array({Json::array({"ETag", "\"" + nvtest::kNewETag + "\""})});
  client::Client& c = serve(Json::array({data_answer(status_json()), data_answer(tx_json("preparing", false, digest), 202),
                                         data_answer(tx_json("published", false, digest)), activated}));
  Publisher p = publisher(c);
  auto [r, err] = p.Publish(ctx_, artifact, nvtest::kNewRevision, "00c0ffee12345678", {}, false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_TRUE(store_.stored()->Acknowledged);
  EXPECT_EQ(store_.stored()->ResultETag, nvtest::kNewETag);

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["target"], "/v1/policy");
  EXPECT_EQ(reqs[1]["method"], "PUT");
  EXPECT_EQ(reqs[1]["target"], "/v1/policy/transactions/" + nvtest::kTxID + "/artifact");
  EXPECT_EQ(ScriptedServer::header(reqs[1], "If-Match"), "\"" + nvtest::kLiveETag + "\"");
  EXPECT_EQ(reqs[1]["body_b64"], "Y29tcGlsZWQgcG9saWN5IGJ5dGVz");
  EXPECT_EQ(reqs[2]["target"], "/v1/policy/transactions/" + nvtest::kTxID);
}

TEST_F(PublisherClientTest, EngineRefusalsArriveAsTheirOutcome) {
  client::Client& c = serve(Json::array(
      {data_answer(status_json()),
       error_answer(404, R"({"code":"not_found","message":"no retained predecessor","retryable":false,"details":{"reason":"no_predecessor"}})")}));
  Publisher p = publisher(c);
  auto [r, err] = p.Rollback(ctx_);
  EXPECT_EQ(r->Outcome, kNoPredecessor);
  const Error* pe = err.as<Error>();
  ASSERT_NE(pe, nullptr) << err.message();
  EXPECT_EQ(pe->Code, "NVPOLICY_ROLLBACK_UNAVAILABLE");
  EXPECT_EQ(store_.stored()->Refusal, "not_found/no_predecessor");
  EXPECT_EQ(requests()[1]["target"], "/v1/policy/transactions/" + nvtest::kTxID + "/rollback");
}

}  // namespace
