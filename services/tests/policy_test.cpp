#include <gtest/gtest.h>

#include "client/policy.h"
#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;
using nv::testing::error_answer;
using nv::testing::ScriptedServer;
using Json = nlohmann::json;

namespace {

class PolicyTest : public nv::testing::ScriptedClientTest {};

const std::string kETag = "0123456789abcdef0123456789abcdef";
const std::string kUUID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

Json with_headers(Json answer, Json headers) {
  answer["headers"] = std::move(headers);
  return answer;
}

const std::string kTx = R"({"transaction_id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","operation":"publish",)"
                        R"("state":"preparing","done":false,"expected_etag":null,"artifact_bytes":"3","elapsed_ms":"1"})";

TEST(PolicyForms, IdsETagsNamesVersions) {
  for (int i = 0; i < 50; ++i) {
    auto id = NewTransactionID();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_FALSE(checkTransactionID(*id));
  }
  for (const std::string bad : {"", "3f2504e0-4f89-41d3-9a0c-0305e82c330", "3f2504e04f8941d39a0c0305e82c3301",
                                "3f2504e0-4f89-41d3-9a0c-0305e82c3301 ", "3g2504e0-4f89-41d3-9a0c-0305e82c3301"})
    EXPECT_EQ(checkTransactionID(bad).message(), base::format("transaction ID %q is not a UUID", {bad}));

  EXPECT_EQ(ifMatch("").error().message(), "policy ETag \"\" is not 32 lowercase hex digits");
  EXPECT_EQ(ifMatch("0123456789ABCDEF0123456789abcdef").error().message(),
            "policy ETag \"0123456789ABCDEF0123456789abcdef\" is not 32 lowercase hex digits");
  ASSERT_TRUE(ifMatch(kETag).ok());
  EXPECT_EQ((*ifMatch(kETag))[0].second, "\"" + kETag + "\"");

  for (const std::string& good : std::vector<std::string>{"a", "_a", std::string(31, 'z'), "blocked_hosts_v4"}) EXPECT_FALSE(CheckMapName(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", "1abc", "Abc", "a-b", std::string(32, 'z')})
    EXPECT_EQ(CheckMapName(bad).message(), base::format("map name %q must be 1-31 characters of [a-z_][a-z0-9_]*", {bad}));
  EXPECT_FALSE(CheckMapVersion("absent"));
  EXPECT_FALSE(CheckMapVersion(std::string(64, 'a')));
  for (const std::string& bad : std::vector<std::string>{"", std::string(64, 'A'), std::string(63, 'a'), "Absent"})
    EXPECT_EQ(CheckMapVersion(bad).message(),
              base::format("expected map version %q must be 64 lowercase hex digits or \"absent\"", {bad}));
}

TEST_F(PolicyTest, PolicyStatusETagMustMatch) {
  std::string status = R"({"policy_etag":")" + kETag + R"(","policy_revision":"0123456789abcdef","policy_bound":true,)"
                       R"("publication":{"status":"ready","reason":null}})";
  std::string null_etag = R"({"policy_etag":null,"policy_revision":"0123456789abcdef"})";
  serve(Json::array({with_headers(data_answer(status), {{"ETag", "\"" + kETag + "\""}}), data_answer(null_etag),
                     with_headers(data_answer(status), {{"ETag", "\"ffffffffffffffffffffffffffffffff\""}}),
                     with_headers(data_answer(null_etag), {{"ETag", "\"" + kETag + "\""}}),
                     with_headers(data_answer(status), {{"ETag", kETag}})}));
  auto ok = client_->Policy(ctx_);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->PolicyETag.value_or(""), kETag);
  EXPECT_EQ(ok->Publication.Status, "ready");
  EXPECT_TRUE(client_->Policy(ctx_).ok()) << "without the header nothing is compared";
  EXPECT_EQ(client_->Policy(ctx_).error().message(),
            "malformed nv-dpi response: ETag \"ffffffffffffffffffffffffffffffff\" does not match policy_etag");
  EXPECT_EQ(client_->Policy(ctx_).error().message(),
            "malformed nv-dpi response: ETag \"" + kETag + "\" does not match policy_etag");
  EXPECT_EQ(client_->Policy(ctx_).error().message(), "malformed nv-dpi response: ETag " + kETag + " does not match policy_etag");
}

TEST_F(PolicyTest, PublishAndRollback) {
  serve(Json::array({with_headers(data_answer(kTx, 202), {{"Location", "/v1/policy/transactions/3f2504e0-4f89-41d3-9a0c-0305e82c3301"}}),
                     with_headers(data_answer(kTx), {{"ETag", "\"" + kETag + "\""}}),
                     with_headers(data_answer(kTx), {{"ETag", "W/\"" + kETag + "\""}}),
                     data_answer(kTx, 202), data_answer(kTx)}));
  std::string artifact(1048576, 'p');
  auto running = client_->PublishPolicy(ctx_, kUUID, kETag, artifact);
  ASSERT_TRUE(running.ok()) << running.error().message();
  EXPECT_EQ(running->StatusCode, 202);
  EXPECT_EQ(running->Location, "/v1/policy/transactions/3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(running->ETag, "");
  EXPECT_EQ(running->Transaction.State, "preparing");
  auto active = client_->PublishPolicy(ctx_, kUUID, kETag, "abc");
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->StatusCode, 200);
  EXPECT_EQ(active->ETag, kETag);
  EXPECT_EQ(client_->PublishPolicy(ctx_, kUUID, kETag, "abc").error().message(),
            "malformed nv-dpi response: ETag W/\"" + kETag + "\"");
  ASSERT_TRUE(client_->RollbackPolicy(ctx_, kUUID, kETag).ok());
  auto tx = client_->PolicyTransaction(ctx_, kUUID);
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx->ArtifactBytes, "3");

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["target"], "/v1/policy/transactions/3f2504e0-4f89-41d3-9a0c-0305e82c3301/artifact");
  EXPECT_EQ(ScriptedServer::header(reqs[0], "If-Match"), "\"" + kETag + "\"");
  EXPECT_EQ(ScriptedServer::header(reqs[0], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(ScriptedServer::body(reqs[0]).size(), 1048576u);
  EXPECT_EQ(reqs[3]["method"], "POST");
  EXPECT_EQ(reqs[3]["target"], "/v1/policy/transactions/3f2504e0-4f89-41d3-9a0c-0305e82c3301/rollback");
  EXPECT_EQ(ScriptedServer::body(reqs[3]), "{}");
  EXPECT_EQ(ScriptedServer::header(reqs[3], "Content-Type"), "application/json");
  EXPECT_EQ(reqs[4]["method"], "GET");
  EXPECT_EQ(reqs[4]["target"], "/v1/policy/transactions/3f2504e0-4f89-41d3-9a0c-0305e82c3301");
}

TEST_F(PolicyTest, ChecksRunBeforeAnyRequestInOrder) {
  serve(Json::array({error_answer(409, R"({"code":"revision_conflict","message":"If-Match does not name the current policy_etag",)"
                                       R"("details":{"reason":"already_active","transaction":)" + kTx + "}}")}));
  std::string over(1048577, 'p');
  EXPECT_EQ(client_->PublishPolicy(ctx_, "nope", "", over).error().message(), "transaction ID \"nope\" is not a UUID");
  EXPECT_EQ(client_->PublishPolicy(ctx_, kUUID, "", over).error().message(),
            "policy artifact is 1048577 bytes, over the 1048576 byte limit");
  EXPECT_EQ(client_->RollbackPolicy(ctx_, kUUID, "BAD").error().message(), "policy ETag \"BAD\" is not 32 lowercase hex digits");
  EXPECT_EQ(client_->PolicyTransaction(ctx_, "x").error().message(), "transaction ID \"x\" is not a UUID");
  EXPECT_EQ(client_->PutMap(ctx_, "Bad", "x", "").error().message(),
            "map name \"Bad\" must be 1-31 characters of [a-z_][a-z0-9_]*");
  EXPECT_EQ(client_->PutMap(ctx_, "hosts", "x", over).error().message(),
            "expected map version \"x\" must be 64 lowercase hex digits or \"absent\"");
  EXPECT_EQ(client_->PutMap(ctx_, "hosts", "absent", over).error().message(),
            "map file is 1048577 bytes, over the 1048576 byte limit");
  EXPECT_TRUE(requests().empty());

  auto refused = client_->PublishPolicy(ctx_, kUUID, kETag, "abc");
  const APIError* e = refused.error().as<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Reason, "already_active");
  ASSERT_TRUE(e->Transaction().has_value());
  EXPECT_EQ(e->Transaction()->TransactionID, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
}

TEST_F(PolicyTest, MapUploads) {
  std::string version(64, 'e');
  serve(Json::array({data_answer(R"({"name":"hosts","version":")" + version + R"("})"), data_answer(" null"),
                     error_answer(422, R"({"code":"invalid_map","message":"bad header"})")}));
  auto put = client_->PutMap(ctx_, "hosts", "absent", "");
  ASSERT_TRUE(put.ok()) << put.error().message();
  EXPECT_EQ(put->Data.text, R"({"name":"hosts","version":")" + version + R"("})");
  EXPECT_EQ(put->RequestID, last_request_id());
  auto null_data = client_->PutMap(ctx_, "hosts", version, "x");
  EXPECT_EQ(null_data.error().message(), "malformed nv-dpi response: PUT /v1/maps/hosts: no data");
  EXPECT_EQ(client_->PutMap(ctx_, "hosts", version, "x").error().message(), "invalid_map: bad header");
  auto reqs = requests();
  EXPECT_EQ(reqs[0]["method"], "PUT");
  EXPECT_EQ(reqs[0]["target"], "/v1/maps/hosts?expected_version=absent");
  EXPECT_EQ(ScriptedServer::header(reqs[0], "Content-Length"), "0") << "an empty file is still a body";
  EXPECT_EQ(ScriptedServer::header(reqs[0], "Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[1]["target"], "/v1/maps/hosts?expected_version=" + version);
}

}  // namespace
