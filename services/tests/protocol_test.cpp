#include <gtest/gtest.h>

#include "protocol/replies.h"
#include "protocol/wire.h"

using namespace nv;
using namespace nv::protocol;

namespace {

TEST(Device, ReadsStringOrObjectAndWritesTheObject) {
  Subscriber a, b;
  ASSERT_FALSE(base::unmarshal(R"({"ip":"10.0.0.5","device":"phone"})", a));
  ASSERT_FALSE(base::unmarshal(R"({"ip":"10.0.0.5","device":{"detected":"phone","x":1}})", b));
  EXPECT_EQ(a.Device, b.Device);
  EXPECT_EQ(a.Device.Detected, "phone");
  EXPECT_NE(base::marshal(a).find(R"("device":{"detected":"phone"})"), std::string::npos);

  struct Case {
    const char* json;
    const char* want;
  } bad[] = {
      {R"({"device":null})", "device metadata requires a string-valued detected field"},
      {R"({"device":{}})", "device metadata requires a string-valued detected field"},
      {R"({"device":{"detected":null}})", "device metadata requires a string-valued detected field"},
      {R"({"device":{"detected":5}})", "json: cannot unmarshal number into field detected of type string"},
      {R"({"device":[]})", "json: cannot unmarshal array into value of type Device"},
  };
  for (const auto& c : bad) {
    Subscriber s;
    EXPECT_EQ(base::unmarshal(c.json, s).message(), c.want) << c.json;
  }
}

TEST(Capabilities, OperationFindsTheFirstExactName) {
  Capabilities caps;
  ASSERT_FALSE(base::unmarshal(
      R"({"api_version":1,"operations":[{"name":"show version","class":"read","available":true},)"
      R"({"name":"show version","class":"control"}],"map_upload":{"available":true},)"
      R"("live":{"available":false,"reason":"not_provided","limits":{"max":18446744073709551616}}})",
      caps));
  auto op = caps.Operation("show version");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->Class, "read");
  EXPECT_FALSE(caps.Operation("Show Version").has_value());
  EXPECT_EQ(caps.Live.Avail.Reason.value_or(""), "not_provided");
  EXPECT_EQ(caps.Live.Limits["max"].text, "18446744073709551616");
}

TEST(CataloguePage, IdentityIsTheFiveTexts) {
  CataloguePage base_page{1, "b", "e", "bundle", "r", "g", {CatalogueItem{}}, "cursor", {"vendor"}};
  CataloguePage other = base_page;
  other.SchemaVersion = 2;
  other.Items.clear();
  other.NextCursor.reset();
  other.AvailableMetadata.clear();
  EXPECT_TRUE(base_page.SameIdentity(other));
  std::string CataloguePage::*identity[] = {&CataloguePage::BackendID, &CataloguePage::EngineInstance,
                                            &CataloguePage::BundleID, &CataloguePage::Revision,
                                            &CataloguePage::Generation};
  for (auto member : identity) {
    CataloguePage changed = base_page;
    changed.*member += "x";
    EXPECT_FALSE(base_page.SameIdentity(changed));
  }
}

TEST(PolicyStatus, NullAndAbsentETagAreNone) {
  PolicyStatus with_null, absent;
  ASSERT_FALSE(base::unmarshal(R"({"policy_etag":null,"policy_revision":"0123456789abcdef"})", with_null));
  ASSERT_FALSE(base::unmarshal(R"({"policy_revision":"0123456789abcdef"})", absent));
  EXPECT_FALSE(with_null.PolicyETag.has_value());
  EXPECT_FALSE(absent.PolicyETag.has_value());
}

TEST(Replies, OptionalAndOmittedMembers) {
  Statistics stats;
  ASSERT_FALSE(base::unmarshal(R"({"uptime_seconds":5,"rx_packets":18446744073709551615})", stats));
  EXPECT_EQ(stats.TxDeferredQueueDepth, 0u);
  std::string encoded = base::marshal(stats);
  EXPECT_EQ(encoded.find("tx_deferred"), std::string::npos);
  EXPECT_EQ(encoded.find("lifetime"), std::string::npos);
  EXPECT_NE(encoded.find(R"("rx_packets":18446744073709551615)"), std::string::npos);

  EXPECT_EQ(base::unmarshal(R"({"ports":70000})", stats).message(),
            "json: cannot unmarshal number 70000 into field ports of type uint16");

  GeoIPLookupResponse a, b;
  ASSERT_FALSE(base::unmarshal(R"({"outcome":"found","as_number":null,"db_build":7})", a));
  ASSERT_FALSE(base::unmarshal(R"({"outcome":"found"})", b));
  EXPECT_FALSE(a.ASNumber.has_value());
  EXPECT_FALSE(b.ASNumber.has_value());
  EXPECT_EQ(a.Identity.DBBuild.value_or(0), 7u);

  GeoIPLookupRequest req;
  req.ASN = 0;
  EXPECT_EQ(base::marshal(req), R"({"asn":0})");
}

}  // namespace
