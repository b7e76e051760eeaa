#include <gtest/gtest.h>

#include <cstdio>

#include "nvpolicy/receipt.h"
#include "scripted_nrc.h"
#include "support/oracle.h"

using namespace nv;
using namespace nv::nvpolicy;

namespace {

const std::string kID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const std::string kETag = "0123456789abcdef0123456789abcdef";
const std::string kDigest(64, 'd');

Receipt pending_publish() {
  Receipt r;
  r.Version = 1;
  r.Operation = "publish";
  r.TransactionID = kID;
  r.State = "pending";
  r.ExpectedETag = kETag;
  r.ArtifactSHA256 = kDigest;
  r.SourceRevision = "00000000000001a2";
  r.SourceBundleID = "0123456789abcdef";
  r.ExpectedRevision = "0000000000000001";
  r.CreatedAt = r.UpdatedAt = "2026-12-17T20:00:00.5Z";
  return r;
}

std::vector<Receipt> valid_forms() {
  std::vector<Receipt> forms;
  forms.push_back(pending_publish());
  Receipt activated = pending_publish();
  activated.State = "activated";
  activated.Acknowledged = true;
  activated.TargetRevision = "00000000000001a2";
  activated.ActualRevision = "00000000000001a2";
  activated.ResultETag = std::string(32, 'e');
  forms.push_back(activated);
  Receipt refused = pending_publish();
  refused.State = "refused";
  refused.Acknowledged = true;
  refused.Refusal = "revision_conflict/already_active";
  forms.push_back(refused);
  Receipt rollback;
  rollback.Version = 1;
  rollback.Operation = "rollback";
  rollback.TransactionID = kID;
  rollback.State = "rolled_back";
  rollback.ExpectedETag = kETag;
  rollback.ObservedRevision = "0000000000000003";
  rollback.Error = protocol::PolicyTransactionError{"activation_failed", std::nullopt, "rule <7> & \"x\" \u00e9"};
  rollback.CreatedAt = "2026-12-17T20:00:00Z";
  rollback.UpdatedAt = "2026-12-17T20:00:01.123456789Z";
  forms.push_back(rollback);
  Receipt rejected = rollback;
  rejected.State = "rejected";
  rejected.Acknowledged = true;
  rejected.Error = protocol::PolicyTransactionError{"invalid_policy", "E604", std::nullopt};
  forms.push_back(rejected);
  return forms;
}

TEST(Receipt, FileFormAndRoundTrip) {
  auto text = pending_publish().Encode();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({
  "version": 1,
  "operation": "publish",
  "transaction_id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
  "state": "pending",
  "acknowledged": false,
  "expected_etag": "0123456789abcdef0123456789abcdef",
  "source_revision": "00000000000001a2",
  "source_bundle_id": "0123456789abcdef",
  "artifact_sha256": ")" + kDigest + R"(",
  "expected_revision": "0000000000000001",
  "created_at": "2026-12-17T20:00:00.5Z",
  "updated_at": "2026-12-17T20:00:00.5Z"
}
)");
  for (const Receipt& r : valid_forms()) {
    SCOPED_TRACE(r.State);
    auto bytes = r.Encode();
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    EXPECT_EQ(bytes->find('<'), std::string::npos);
    auto back = ParseReceipt(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(*back == r);
  }
}

TEST(Receipt, EncodingMatchesAnIndependentWriter) {
  NV_NEED_ORACLE(nvtest::have_program("python3"), "python3");
  nvtest::temp_dir dir;
  std::vector<std::string> encoded;
  std::string files;
  for (const Receipt& r : valid_forms()) {
    auto bytes = r.Encode();
    ASSERT_TRUE(bytes.ok());
    std::string path = dir / ("receipt" + std::to_string(encoded.size()) + ".json");
    nvtest::write_file(path, *bytes);
    files += " " + path;
    encoded.push_back(*bytes);
  }
  std::string cmd = "python3 -c 'import json,sys\n"
                    "for f in sys.argv[1:]:\n"
                    "  s=json.dumps(json.load(open(f)),indent=2,ensure_ascii=False)\n"
                    "  s=s.replace(\"<\",\"\\\\u003c\").replace(\">\",\"\\\\u003e\").replace(\"&\",\"\\\\u0026\")\n"
                    "  sys.stdout.write(s+\"\\n\\0\")'" +
                    files;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  std::string expected;
  for (const std::string& e : encoded) expected += e + '\0';
  EXPECT_EQ(out, expected);
}

TEST(Receipt, SizeTrailingDataAndKeys) {
  std::string text = *pending_publish().Encode();
  std::string exact = text + std::string(kMaxReceiptBytes - text.size(), ' ');
  EXPECT_TRUE(ParseReceipt(exact).ok());
  auto over = ParseReceipt(exact + " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "receipt is 16385 bytes; maximum is 16384");

  EXPECT_EQ(ParseReceipt(text + text).error().message(), "receipt has trailing data");
  EXPECT_EQ(ParseReceipt(text + "x").error().message(), "receipt has trailing data");

  std::string unknown = text;
  unknown.replace(unknown.find("\"version\""), 9, "\"colour\": 1, \"version\"");
  EXPECT_EQ(ParseReceipt(unknown).error().message(), "decode receipt: json: unknown field \"colour\"");
  EXPECT_EQ(ParseReceipt("").error().message().rfind("decode receipt: ", 0), 0u);

  // Keys match as the standard decoder matches them, and the last of a repeated key wins.
  std::string folded = text;
  folded.replace(folded.find("\"version\": 1"), 12, "\"Version\": 7, \"version\": 1");
  auto r = ParseReceipt(folded);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Version, 1);
}

TEST(Receipt, ValidationRulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(Receipt&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"version", [](Receipt& r) { r.Version = 2; }, "receipt version 2 is not 1"},
      {"operation", [](Receipt& r) { r.Operation = "push"; }, "receipt operation \"push\" is unknown"},
      {"upper-case id", [](Receipt& r) { r.TransactionID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"; },
       "receipt transaction_id \"3F2504E0-4F89-41D3-9A0C-0305E82C3301\" is not a lowercase UUID"},
      {"state", [](Receipt& r) { r.State = "done"; }, "receipt state \"done\" is unknown"},
      {"etag", [](Receipt& r) { r.ExpectedETag = "abc"; }, "receipt expected_etag \"abc\" is malformed"},
      {"publish without digest", [](Receipt& r) { r.ArtifactSHA256.clear(); },
       "publication receipt artifact_sha256 \"\" is malformed"},
      {"pending acknowledged", [](Receipt& r) { r.Acknowledged = true; }, "receipt is acknowledged but pending"},
      {"activated without etag",
       [](Receipt& r) {
         r.State = "activated";
         r.TargetRevision = "00000000000001a2";
       },
       "activated receipt lacks its result ETag or target revision"},
      {"activated with a 15-digit target",
       [](Receipt& r) {
         r.State = "activated";
         r.ResultETag = std::string(32, 'e');
         r.TargetRevision = "0000000000001a2";
       },
       "receipt target_revision \"0000000000001a2\" is malformed"},
      {"timestamps", [](Receipt& r) { r.UpdatedAt.clear(); }, "receipt timestamps are missing"},
      {"source revision", [](Receipt& r) { r.SourceRevision = "00000000000001A2"; },
       "receipt source_revision \"00000000000001A2\" is malformed"},
      {"result etag", [](Receipt& r) { r.ResultETag = "e"; }, "receipt result_etag \"e\" is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receipt r = pending_publish();
    c.change(r);
    EXPECT_EQ(r.validate().message(), c.error);
    EXPECT_FALSE(r.Encode().ok());
    std::string bytes = *pending_publish().Encode();
    EXPECT_EQ(ParseReceipt(bytes).ok(), true);
  }
  Receipt rollback = valid_forms()[3];
  rollback.ArtifactSHA256.clear();
  EXPECT_FALSE(rollback.validate());
  Receipt refused = pending_publish();
  refused.State = "refused";
  refused.Acknowledged = true;
  EXPECT_FALSE(refused.validate());
}

TEST(Receipt, ApplyAndDone) {
  Receipt r = pending_publish();
  r.Refusal = "busy";
  EXPECT_FALSE(r.Done());
  protocol::PolicyTransaction t;
  t.TransactionID = kID;
  t.State = "rolled_back";
  t.Done = true;
  t.ActualRevision = "0000000000000001";
  t.TargetRevision = "00000000000001a2";
  t.Err = protocol::PolicyTransactionError{"activation_failed", std::nullopt, std::nullopt};
  r.apply(t);
  EXPECT_TRUE(r.Done());
  EXPECT_EQ(r.State, "rolled_back");
  EXPECT_EQ(r.Refusal, "");
  EXPECT_EQ(r.ActualRevision, "0000000000000001");
  EXPECT_EQ(r.ExpectedRevision, "0000000000000001");  // kept: the answer named none
  EXPECT_EQ(r.ArtifactSHA256, kDigest);
  ASSERT_TRUE(r.Error);
  t.Err.reset();
  r.apply(t);
  EXPECT_FALSE(r.Error);
  for (const char* s : {"refused", "rejected", "activated", "rolled_back", "recovery_required"}) EXPECT_TRUE(isDoneState(s));
  for (const char* s : {"pending", "preparing", "published", ""}) EXPECT_FALSE(isDoneState(s));
}

}  // namespace
