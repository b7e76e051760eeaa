#include <gtest/gtest.h>

#include "client/operations.h"
#include "client_fixture.h"

using namespace nv;
using namespace nv::client;
using nv::testing::data_answer;
using nv::testing::error_answer;
using nv::testing::ScriptedServer;
using Json = nlohmann::json;

namespace {

protocol::GeoIPLookupRequest lookup(std::string ip, std::optional<uint32_t> asn) {
  protocol::GeoIPLookupRequest r;
  r.IP = std::move(ip);
  r.ASN = asn;
  return r;
}

class OperationsTest : public nv::testing::ScriptedClientTest {
 protected:
  Json sent(size_t i) const { return Json::parse(ScriptedServer::body(requests()[i])); }
};

TEST_F(OperationsTest, RequestBodies) {
  serve(Json::array({data_answer(R"({"uptime_seconds":1})"), data_answer(R"({"ip":"10.0.0.5","device":"tv"})"),
                     data_answer(R"({"outcome":"found"})"), data_answer("null")}));
  ASSERT_TRUE(client_->GetStatistics().ok());
  ASSERT_TRUE(client_->GetSubscriber("10.0.0.5").ok());
  ASSERT_TRUE(client_->GeoIPLookup(lookup("", 0)).ok());
  ASSERT_FALSE(client_->SetSubscriberName("10.0.0.5", "living room tv"));
  auto reqs = requests();
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["target"], "/v1/operations");
  EXPECT_EQ(ScriptedServer::header(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(ScriptedServer::body(reqs[0]), R"({"cmd":"show statistics"})");
  EXPECT_EQ(ScriptedServer::body(reqs[1]), R"({"cmd":"show subscriber","args":"10.0.0.5"})");
  EXPECT_EQ(ScriptedServer::body(reqs[2]), R"({"cmd":"geoip.lookup","args":{"asn":0}})");
  EXPECT_EQ(ScriptedServer::body(reqs[3]), R"({"cmd":"set subscriber-name","args":"10.0.0.5 living room tv"})");
}

TEST_F(OperationsTest, NullDataByCallKind) {
  serve(Json::array({data_answer("null"), data_answer(" null "), data_answer("null"),
                     data_answer("18446744073709551615"), data_answer(R"({"n":[1.50,-0]})")}));
  auto typed = client_->GetHealth();
  EXPECT_EQ(typed.error().message(), "show health: malformed nv-dpi response: no data");
  EXPECT_TRUE(typed.error().is(ErrMalformedResponse));
  auto generic = client_->Execute("show health", Argument::none());
  ASSERT_TRUE(generic.ok());
  EXPECT_FALSE(generic->has_value());
  auto plain = client_->Operation(ctx_, "show health", Argument::none());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->Data.text, "null");
  auto big = client_->Execute("show counter", Argument::none());
  ASSERT_TRUE(big.ok() && big->has_value());
  EXPECT_EQ((*big)->text, "18446744073709551615");
  auto nested = client_->Execute("show numbers", Argument::none());
  EXPECT_EQ((*nested)->find("n")->items[0].text, "1.50");
}

TEST_F(OperationsTest, AcceptedAnswersAndDecodeFailures) {
  serve(Json::array({data_answer(R"({"outcome":"accepted","reason":""})", 202), data_answer(R"({"ports":70000})"),
                     data_answer(R"([{"name":"show version","description":"d"}])"),
                     error_answer(400, R"({"code":"unknown_operation","message":"no operation has this name"})")}));
  auto reload = client_->GeoIPReload();
  ASSERT_TRUE(reload.ok()) << reload.error().message();
  EXPECT_EQ(reload->Outcome, "accepted");
  auto stats = client_->GetStatistics();
  EXPECT_EQ(stats.error().message(),
            "unmarshal show statistics: json: cannot unmarshal number 70000 into field ports of type uint16");
  EXPECT_FALSE(stats.error().is(ErrMalformedResponse));
  auto commands = client_->GetCommands();
  ASSERT_TRUE(commands.ok());
  EXPECT_EQ((*commands)[0].Name, "show version");
  auto unknown = client_->Execute("no such", Argument::none());
  ASSERT_NE(unknown.error().as<APIError>(), nullptr);
  EXPECT_EQ(unknown.error().message(), "unknown_operation: no operation has this name");
}

TEST_F(OperationsTest, ArgumentChecksSendNothing) {
  serve(Json::array());
  const std::string geo = "GEOIP_INVALID_ARGUMENT: expected exactly one valid ip or uint32 asn";
  EXPECT_EQ(client_->GeoIPLookup(lookup("10.0.0.1", 7)).error().message(), geo);
  EXPECT_EQ(client_->GeoIPLookup(lookup("", std::nullopt)).error().message(), geo);
  EXPECT_EQ(client_->GeoIPLookup(lookup("10.0.0.256", std::nullopt)).error().message(), geo);
  EXPECT_EQ(client_->GeoIPLookup(lookup("fe80::1%eth0", std::nullopt)).error().message(), geo);

  struct Case {
    std::string address, name, want;
  } names[] = {
      {"10.0.0.5", "   ", "subscriber name must not be empty"},
      {"10.0.0.5", "", "subscriber name must not be empty"},
      {"10.0.0.5", " tv", "subscriber name must not have leading or trailing whitespace"},
      {"10.0.0.5", "tv\t", "subscriber name must not have leading or trailing whitespace"},
      // The engine splits at the first space or tab: these would rename 10.0.0.5.
      {"10.0.0.5 evil", "tv", "subscriber address \"10.0.0.5 evil\" is not an IPv4 or IPv6 address"},
      {"10.0.0.5\tevil", "tv", "subscriber address \"10.0.0.5\\tevil\" is not an IPv4 or IPv6 address"},
      {"", "tv", "subscriber address \"\" is not an IPv4 or IPv6 address"},
      {"fe80::1%eth0", "tv", "subscriber address \"fe80::1%eth0\" is not an IPv4 or IPv6 address"},
  };
  for (const auto& c : names) EXPECT_EQ(client_->SetSubscriberName(c.address, c.name).message(), c.want);
  EXPECT_TRUE(requests().empty());
}

TEST_F(OperationsTest, SubscriberDeviceForms) {
  serve(Json::array({data_answer(R"({"ip":"::1","device":{"detected":"phone"}})"), data_answer(R"({"device":null})"),
                     data_answer(R"({"device":{}})")}));
  auto ok = client_->GetSubscriber("::1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Device.Detected, "phone");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(client_->GetSubscriber("::1").error().message(),
              "unmarshal show subscriber: device metadata requires a string-valued detected field");
}

}  // namespace
