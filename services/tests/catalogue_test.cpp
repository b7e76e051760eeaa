#include <gtest/gtest.h>

#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;
using nv::testing::error_answer;
using Json = nlohmann::json;

namespace {

class CatalogueTest : public nv::testing::ScriptedClientTest {};

// One catalogue page whose items are named by ids; a null cursor ends the walk.
Json page(std::vector<std::string> ids, Json cursor, const std::string& generation = "7",
          const std::string& instance = "inst-a") {
  Json items = Json::array();
  for (const std::string& id : ids)
    items.push_back({{"id", id}, {"name", "app " + id}, {"slug", "app" + id}, {"origin", "bundle"},
                     {"state", "active"}, {"categories", Json::array({{{"slug", "web"}, {"label", nullptr}}})},
                     {"metadata", {{"vendor", "v"}}}});
  Json data = {{"schema_version", 1},      {"backend_id", "b"},    {"engine_instance", instance},
               {"bundle_id", "bundle"},    {"bundle_version", "1.2.3"}, {"revision", "r"},
               {"generation", generation}, {"items", items},      {"next_cursor", cursor},
               {"available_metadata", {"vendor"}}};
  return data_answer(data.dump());
}

Json caps(const std::string& members) {
  return data_answer(R"({"engine_instance":"e","build":{"engine":"nv-dpi","version":"1.0"},"operations":[],)"
                     R"("catalogue":{"available":true,"reason":null},"map_upload":{"available":true},)" +
                     members + "}");
}

TEST_F(CatalogueTest, CapabilitiesGate) {
  serve(Json::array({caps(R"("api_version":1,"required_features":[])"), caps(R"("api_version":2)"), caps(R"("x":1)"),
                     caps(R"("api_version":1,"required_features":["live2","maps3"])"),
                     caps(R"("api_version":2,"required_features":["live2"])"), caps(R"("api_version":"1")")}));
  auto ok = client_->Capabilities(ctx_);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Build.Engine, "nv-dpi");
  EXPECT_EQ(requests()[0]["target"], "/v1/capabilities");
  const char* want[] = {
      "nv-cli update required: nv-dpi speaks API version 2, this client version 1",
      "nv-cli update required: nv-dpi speaks API version 0, this client version 1",
      "nv-cli update required: nv-dpi requires features live2, maps3",
      "nv-cli update required: nv-dpi speaks API version 2, this client version 1",
  };
  for (const char* w : want) {
    auto r = client_->Capabilities(ctx_);
    EXPECT_EQ(r.error().message(), w);
    EXPECT_TRUE(r.error().is(ErrUpdateRequired));
  }
  auto bad = client_->Capabilities(ctx_);
  EXPECT_EQ(bad.error().message(),
            "malformed nv-dpi response: capabilities: json: cannot unmarshal string into field api_version of type int64");
  EXPECT_TRUE(bad.error().is(ErrMalformedResponse));
}

TEST_F(CatalogueTest, PageLimitsQueryAndProgress) {
  Json no_progress = page({"1"}, "");
  Json empty_with_cursor = page({}, "c2");
  Json schema2 = page({"1"}, nullptr);
  schema2["body"] = std::string(schema2["body"]).replace(std::string(schema2["body"]).find("\"schema_version\":1"),
                                                         18, "\"schema_version\":2");
  serve(Json::array({page({"1"}, "c1"), page({}, nullptr), no_progress, empty_with_cursor, schema2}));
  for (int limit : {0, -1, 501})
    EXPECT_EQ(client_->CataloguePage(ctx_, limit, "").error().message(),
              "catalogue limit " + std::to_string(limit) + " is outside 1-500");
  EXPECT_TRUE(requests().empty());

  auto first = client_->CataloguePage(ctx_, 1, "");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->NextCursor.value_or(""), "c1");
  auto last = client_->CataloguePage(ctx_, 500, "c1+/=");
  ASSERT_TRUE(last.ok()) << "a last page may be empty";
  EXPECT_EQ(requests()[0]["target"], "/v1/catalogue?limit=1");
  EXPECT_EQ(requests()[1]["target"], "/v1/catalogue?cursor=c1%2B%2F%3D&limit=500");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(client_->CataloguePage(ctx_, 10, "").error().message(),
              "malformed nv-dpi response: catalogue page continues without progress");
  EXPECT_EQ(client_->CataloguePage(ctx_, 10, "").error().message(),
            "nv-cli update required: catalogue schema version 2, this client version 1");
}

TEST_F(CatalogueTest, WalkJoinsPagesInOrder) {
  serve(Json::array({page({"1", "2"}, "c1"), page({"3", "4"}, "c2"), page({"5"}, nullptr)}));
  auto all = client_->CatalogueAll(ctx_, 2);
  ASSERT_TRUE(all.ok()) << all.error().message();
  std::vector<std::string> ids;
  for (const auto& item : all->Items) ids.push_back(item.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(all->NextCursor.has_value());
  EXPECT_EQ(all->AvailableMetadata, std::vector<std::string>{"vendor"});
  EXPECT_EQ(all->Items[0].Categories[0].Slug, "web");
}

TEST_F(CatalogueTest, DriftRestartsTheWalkAtMostFourTimes) {
  Json script = Json::array();
  for (int walk = 0; walk < 4; ++walk) {
    script.push_back(page({"1"}, "c1"));
    script.push_back(page({"2"}, "c2"));
    script.push_back(page({"3"}, nullptr, "8", "inst-" + std::to_string(walk)));
  }
  serve(script);
  auto all = client_->CatalogueAll(ctx_, 1);
  ASSERT_FALSE(all.ok());
  const APIError* e = all.error().as<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode, 409);
  EXPECT_EQ(e->Code, "stale_catalogue");
  EXPECT_EQ(all.error().message(), "stale_catalogue: the catalogue identity changed between pages");
  EXPECT_EQ(e->EngineInstance, "inst-3") << "the fourth walk's third page";
  EXPECT_EQ(requests().size(), 12u);
}

TEST_F(CatalogueTest, EngineStaleAnswerRetriesAndBusyEndsTheWalk) {
  std::string stale = R"({"code":"stale_catalogue","message":"the catalogue changed since this cursor was issued; restart from the first page","retryable":false,"details":{}})";
  serve(Json::array({page({"1"}, "c1"), error_answer(409, stale), page({"1"}, "c1"), page({"2"}, nullptr),
                     page({"1"}, "c1"), error_answer(429, R"({"code":"busy","message":"m","retryable":true})"),
                     page({"9"}, nullptr)}));
  auto retried = client_->CatalogueAll(ctx_, 1);
  ASSERT_TRUE(retried.ok()) << retried.error().message();
  EXPECT_EQ(retried->Items.size(), 2u);
  auto busy = client_->CatalogueAll(ctx_, 1);
  ASSERT_NE(busy.error().as<APIError>(), nullptr);
  EXPECT_EQ(busy.error().as<APIError>()->Code, "busy");
  EXPECT_EQ(requests().size(), 6u) << "busy is not retried";
}

}  // namespace
