// The publisher through a real engine client against the real nv-dpi, whose policy routes
// call the API test plug-in's scripted policy services: a publication the engine answers
// with 202 and that activates later, one that outlasts the poll budget and is resolved by
// the next run, refusals with their reasons, and an earlier transaction the engine no
// longer knows; and a policy compiled by the real nrc. The receipt lives in a file, as
// nv-cli keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "client/client.h"
#include "engine_process.h"
#include "fake_engine.h"
#include "nvpolicy/compiler.h"
#include "nvpolicy/publisher.h"
#include "nvpolicy/vocabulary.h"
#include "one_rule_policy.h"

using namespace nv;
using namespace nv::nvpolicy;
using nv::nvpolicy::fixtures::kOneRule;
using nv::nvpolicy::fixtures::one_rule_vocabulary;

namespace {

using bytes = std::vector<uint8_t>;

const std::string kRollbackTx = "9b2c7d41-0e5f-4a63-8b1d-2c3e4f5a6b7c";
const std::string kArtifact = "compiled policy bytes for the engine";

enum { kPreparing = 1, kPublished = 2, kActivatedState = 3 };

void put_text(bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

void put32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

bytes answer_page(uint8_t kind, const bytes& body, const std::string& message = "") {
  bytes p(16 + message.size() + body.size(), 0);
  put_text(p, 0, "NVPR");
  p[4] = 1;
  p[6] = kind;
  p[8] = uint8_t(message.size());
  p[10] = uint8_t(body.size());
  p[11] = uint8_t(body.size() >> 8);
  put_text(p, 16, message);
  std::copy(body.begin(), body.end(), p.begin() + 16 + long(message.size()));
  return p;
}

bytes status_page() {
  bytes b(236, 0);
  b[0] = 1;     // ready
  b[1] = 0x01;  // the policy etag is present
  put_text(b, 8, nvtest::kLiveETag);
  put_text(b, 40, nvtest::kLiveRevision);
  return answer_page(1, b);
}

bytes transaction_page(const std::string& id, uint8_t operation, uint8_t state,
                       const std::string& artifact = kArtifact, const std::string& target = nvtest::kNewRevision) {
  bytes b(340, 0);
  b[0] = operation;
  b[1] = state;
  b[2] = state >= kActivatedState ? 1 : 0;
  put32(b, 4, 20);
  put32(b, 8, uint32_t(artifact.size()));
  put_text(b, 32, id);
  if (operation == 1) put_text(b, 68, sha256_hex(artifact));
  put_text(b, 132, nvtest::kLiveETag);
  put_text(b, 196, nvtest::kLiveRevision);
  if (state == kActivatedState) {
    put_text(b, 164, nvtest::kNewETag);
    put_text(b, 212, target);
    put_text(b, 244, target);
  }
  return answer_page(2, b);
}

// The receipt as a file, written by Encode and read back by ParseReceipt.
class FileStore final : public ReceiptStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}
  base::Result<std::optional<Receipt>> LoadReceipt() override {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::optional<Receipt>();
    std::stringstream s;
    s << in.rdbuf();
    auto r = ParseReceipt(s.str());
    if (!r) return r.error();
    return std::optional<Receipt>(*r);
  }
  base::Error SaveReceipt(const Receipt& r) override {
    auto text = r.Encode();
    if (!text) return text.error();
    std::ofstream(path_ + ".tmp", std::ios::binary | std::ios::trunc) << *text;
    if (std::rename((path_ + ".tmp").c_str(), path_.c_str()) != 0) return base::errorf("rename the receipt %s", {path_});
    return {};
  }
  std::optional<Receipt> stored() {
    auto r = LoadReceipt();
    return r ? *r : std::nullopt;
  }

 private:
  std::string path_;
};

class PublisherEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!engine_.ready()) GTEST_SKIP() << "no private runtime folder: run as root (/run) or set XDG_RUNTIME_DIR";
    std::string log;
    ASSERT_TRUE(engine_.start(&log)) << log;
    auto c = client::Client::New({.Socket = engine_.socket()});
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = std::move(*c);
    base::Error e = client_->Connect();
    ASSERT_FALSE(e) << e.message();
    api_ = std::make_unique<ClientAPI>(*client_);
    store_ = std::make_unique<FileStore>(engine_.dir() + "/nvpolicy-receipt.json");
    engine_.answer("signatures.policy.status", 0, status_page());
  }

  Publisher publisher(const std::string& id, int attempts = 20) {
    Publisher p;
    p.API = api_.get();
    p.Store = store_.get();
    p.PollInterval = std::chrono::milliseconds(20);
    p.PollAttempts = attempts;
    p.MintTransactionID = [id]() -> base::Result<std::string> { return id; };
    return p;
  }

  // The command pages (not the polls) the engine sent to service.
  std::vector<bytes> commands(const std::string& service) const {
    std::vector<bytes> out;
    for (const bytes& page : engine_.calls(service))
      if (page.size() >= 80 && page[6] == 1) out.push_back(page);
    return out;
  }

  nvtest::EngineProcess engine_;
  std::unique_ptr<client::Client> client_;
  std::unique_ptr<ClientAPI> api_;
  std::unique_ptr<FileStore> store_;
  base::Context ctx_ = base::Context::background();
};

TEST_F(PublisherEngineTest, AcceptedWith202ThenActivatedAndAcknowledged) {
  // The engine's own polls never see the end, so it answers 202 at its route deadline.
  engine_.answer("signatures.policy.publish", 0, transaction_page(nvtest::kTxID, 1, kPreparing));
  engine_.answer("signatures.policy.transaction", 0, transaction_page(nvtest::kTxID, 1, kActivatedState));
  Publisher p = publisher(nvtest::kTxID);
  auto [r, err] = p.Publish(ctx_, kArtifact, nvtest::kNewRevision, "00c0ffee12345678", {}, true);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Outcome, kActivated);
  ASSERT_TRUE(store_->stored());
  EXPECT_FALSE(store_->stored()->Acknowledged) << "held until reported";

  std::optional<Receipt> receipt = r->Receipt;
  ASSERT_FALSE(p.Acknowledge(receipt)) << "acknowledged";
  std::optional<Receipt> file = store_->stored();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Acknowledged);
  EXPECT_EQ(file->State, "activated");
  EXPECT_EQ(file->ResultETag, nvtest::kNewETag);
  EXPECT_EQ(file->TransactionID, nvtest::kTxID);

  std::vector<bytes> sent = commands("signatures.policy.publish");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].begin() + 8, sent[0].begin() + 44), nvtest::kTxID);
  EXPECT_EQ(std::string(sent[0].begin() + 44, sent[0].begin() + 76), nvtest::kLiveETag);
  EXPECT_EQ(std::string(sent[0].begin() + 80, sent[0].end()), kArtifact);
  engine_.answer("signatures.policy.publish", 0, transaction_page(nvtest::kTxID, 1, kActivatedState));
}

TEST_F(PublisherEngineTest, AnActivationLongerThanThePollBudgetIsResolvedByTheNextRun) {
  engine_.answer("signatures.policy.publish", 0, transaction_page(nvtest::kTxID, 1, kPreparing));
  engine_.answer("signatures.policy.transaction", 0, transaction_page(nvtest::kTxID, 1, kPublished));
  Publisher p = publisher(nvtest::kTxID, 3);
  auto [r, err] = p.Publish(ctx_, kArtifact, nvtest::kNewRevision, "00c0ffee12345678", {}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Outcome, kPending) << err.message();
  ASSERT_TRUE(store_->stored());
  EXPECT_FALSE(store_->stored()->Done());

  // The engine's job ends, and later the engine no longer knows the transaction: a rollback
  // run records that and goes on.
  engine_.answer("signatures.policy.publish", 0, transaction_page(nvtest::kTxID, 1, kActivatedState));
  engine_.answer("signatures.policy.transaction", 15, answer_page(0, {}));
  engine_.answer("signatures.policy.rollback", 0, transaction_page(kRollbackTx, 2, kActivatedState));
  Publisher q = publisher(kRollbackTx);
  auto [back, back_err] = q.Rollback(ctx_);
  ASSERT_TRUE(back);
  ASSERT_FALSE(back_err) << back_err.message();
  EXPECT_TRUE(Succeeded(back->Outcome)) << back->Outcome;
  ASSERT_TRUE(back->Recovered);
  EXPECT_EQ(back->Recovered->Refusal, "transaction_not_found");
  EXPECT_EQ(back->Recovered->TransactionID, nvtest::kTxID);
  std::vector<bytes> sent = commands("signatures.policy.rollback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 80u) << "a rollback carries no artefact";
  EXPECT_EQ(std::string(sent[0].begin() + 8, sent[0].begin() + 44), kRollbackTx);
}

TEST_F(PublisherEngineTest, RefusalsArriveWithTheirReasons) {
  const struct {
    int32_t result;
    Outcome outcome;
    const char* refusal;
  } cases[] = {
      {6, kAlreadyActive, "revision_conflict/already_active"},
      {5, kStale, "revision_conflict"},
      {8, kRejected, "invalid_policy"},
      {12, kBusy, "busy"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    store_ = std::make_unique<FileStore>(engine_.dir() + "/receipt-" + std::to_string(++n) + ".json");
    engine_.answer("signatures.policy.publish", c.result, answer_page(0, {}, "refused by the scripted publisher"));
    std::string id = nvtest::kTxID.substr(0, 35) + std::to_string(n);
    Publisher p = publisher(id);
    auto [r, err] = p.Publish(ctx_, kArtifact, nvtest::kNewRevision, "00c0ffee12345678", {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Outcome, c.outcome) << err.message();
    EXPECT_EQ(bool(err), !Succeeded(c.outcome)) << err.message();
    ASSERT_TRUE(store_->stored());
    EXPECT_EQ(store_->stored()->Refusal, c.refusal);
  }

  engine_.answer("signatures.policy.rollback", 11, answer_page(0, {}));
  store_ = std::make_unique<FileStore>(engine_.dir() + "/receipt-rollback.json");
  Publisher p = publisher(kRollbackTx);
  auto [r, err] = p.Rollback(ctx_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Outcome, kNoPredecessor);
  const Error* pe = err.as<Error>();
  ASSERT_NE(pe, nullptr) << err.message();
  EXPECT_EQ(pe->Code, "NVPOLICY_ROLLBACK_UNAVAILABLE");
  EXPECT_EQ(store_->stored()->Refusal, "not_found/no_predecessor");
}

// The whole road: a NorRuby policy compiled and verified by the real nrc, published until
// the engine reports it activated, with the receipt acknowledged in its file.
TEST_F(PublisherEngineTest, ACompiledPolicyIsPublishedUntilActivated) {
  Compiler nrc;
  nrc.Path = NV_NRC_PATH;
  auto built = nrc.Build({{"main.nrb", kOneRule}}, std::chrono::system_clock::now(), one_rule_vocabulary());
  ASSERT_TRUE(built.ok()) << built.error().message();
  ASSERT_FALSE(nrc.Verify(built->Artifact));

  engine_.answer("signatures.policy.publish", 0,
                 transaction_page(nvtest::kTxID, 1, kActivatedState, built->Artifact, built->Revision));
  Publisher p = publisher(nvtest::kTxID);
  auto [r, err] = p.Publish(ctx_, built->Artifact, built->Revision, built->SourceBundleID, {}, false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
  std::optional<Receipt> file = store_->stored();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Acknowledged);
  EXPECT_EQ(file->State, "activated");
  EXPECT_EQ(file->ArtifactSHA256, sha256_hex(built->Artifact));
  EXPECT_EQ(file->SourceRevision, built->Revision);
  std::vector<bytes> sent = commands("signatures.policy.publish");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].begin() + 80, sent[0].end()), built->Artifact) << "the artefact reaches the plug-in";
}

}  // namespace
