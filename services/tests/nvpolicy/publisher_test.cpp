#include <gtest/gtest.h>

#include <thread>

#include "client/policy.h"
#include "fake_engine.h"
#include "nvpolicy/publisher.h"

using namespace nv;
using namespace nv::nvpolicy;
using namespace nvtest;

namespace {

const std::string kArtifact = "compiled policy bytes";

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.API = &api;
    p.Store = &store;
    p.Sleep = [this](base::Duration d) {
      ++sleeps;
      last_pause = d;
    };
    p.Now = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797537600500000000LL)); };
    p.MintTransactionID = [this]() -> base::Result<std::string> {
      ++mints;
      return std::string("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    };
  }
  RunResult publish(const std::string& artifact = kArtifact, bool hold = false, StatusCheck check = {}) {
    return p.Publish(ctx, artifact, kNewRevision, "0123456789abcdef", std::move(check), hold);
  }
  static const Error* policy_err(const base::Error& e) { return e.as<Error>(); }
  void expect_error(const base::Error& e, const std::string& code, const Outcome& outcome, const std::string& text) {
    const Error* pe = policy_err(e);
    ASSERT_NE(pe, nullptr) << e.message();
    EXPECT_EQ(pe->Code, code);
    EXPECT_EQ(pe->Outcome, outcome);
    EXPECT_EQ(e.message(), code + ": " + text);
  }
  Receipt pending_receipt(const std::string& digest, const std::string& op = "publish") {
    Receipt r;
    r.Version = 1;
    r.Operation = op;
    r.TransactionID = "0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
    r.State = "pending";
    r.ExpectedETag = kLiveETag;
    if (op == "publish") r.ArtifactSHA256 = digest;
    r.CreatedAt = r.UpdatedAt = "2026-12-17T19:00:00Z";
    return r;
  }
  void store_receipt(const Receipt& r) { store.file = *r.Encode(); }

  FakeAPI api;
  MemoryStore store;
  Publisher p;
  base::Context ctx = base::Context::background();
  int sleeps = 0, mints = 0;
  base::Duration last_pause{0};
  const std::string digest = sha256_hex(kArtifact);
};

TEST_F(PublisherTest, PublishesUntilActivatedAndAcknowledges) {
  std::optional<Receipt> at_send;
  api.on_send = [&] { at_send = store.stored(); };
  api.sends.push_back(accepted(transaction("preparing", "publish", digest)));
  api.reads = {transaction("published", "publish", digest), transaction("activated", "publish", digest)};
  auto [r, err] = publish();
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_TRUE(Succeeded(r->Outcome));
  EXPECT_FALSE(r->Replayed);
  ASSERT_TRUE(r->Status);
  EXPECT_EQ(*r->Status->PolicyETag, kLiveETag);

  // The pending receipt was stored before the send.
  ASSERT_TRUE(at_send);
  EXPECT_EQ(at_send->State, "pending");
  EXPECT_EQ(at_send->TransactionID, kTxID);  // minted in upper case, stored in lower
  EXPECT_EQ(at_send->ExpectedRevision, kLiveRevision);
  EXPECT_EQ(at_send->CreatedAt, "2026-12-17T20:00:00.5Z");
  EXPECT_EQ(api.sent, (std::vector<std::string>{"publish " + kTxID + " " + kLiveETag + " 21"}));
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(last_pause, std::chrono::milliseconds(250));

  auto stored = store.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->State, "activated");
  EXPECT_TRUE(stored->Acknowledged);
  EXPECT_EQ(stored->ResultETag, kNewETag);
  EXPECT_EQ(stored->TargetRevision, kNewRevision);
  EXPECT_EQ(stored->SourceRevision, kNewRevision);
  EXPECT_TRUE(*r->Receipt == *stored);
}

TEST_F(PublisherTest, ArtifactSizeIsCheckedBeforeTheStore) {
  for (size_t size : {size_t{0}, size_t{1048577}}) {
    auto [r, err] = publish(std::string(size, 'x'));
    EXPECT_FALSE(r);
    expect_error(err, "NVPOLICY_CANDIDATE_INVALID", kFailed,
                 "artifact is " + std::to_string(size) + " bytes; it must be 1 to 1048576");
  }
  EXPECT_EQ(store.loads, 0);
  const std::string largest(1048576, 'x');
  api.sends.push_back(accepted(transaction("activated", "publish", sha256_hex(largest)), 200));
  auto [r, err] = publish(largest);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
}

TEST_F(PublisherTest, RunStopsWithoutItsPartsOrAReadableReceipt) {
  Publisher bare;
  auto [none, err] = bare.Publish(ctx, kArtifact, "", "", {}, false);
  EXPECT_FALSE(none);
  expect_error(err, "NVPOLICY_PUBLICATION_FAILED", kFailed, "publisher has no API or receipt store");

  store.file = "{\"version\": 1";
  auto [r, err2] = publish();
  EXPECT_FALSE(r);
  const Error* pe = policy_err(err2);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Code, "NVPOLICY_RECEIPT_INVALID");
  EXPECT_EQ(pe->Message.rfind("read the publication receipt: decode receipt: ", 0), 0u) << pe->Message;
  EXPECT_NE(pe->Message.find("; inspect it, reconcile with GET /v1/policy, then remove it"), std::string::npos);
  EXPECT_EQ(api.status_reads, 0);
  EXPECT_EQ(*store.file, "{\"version\": 1");
}

TEST_F(PublisherTest, GateRows) {
  struct Case {
    std::function<void(protocol::PolicyStatus&)> change;
    Outcome outcome;
    std::string code, text;
  };
  const std::vector<Case> cases = {
      {[](auto& s) { s.PolicyETag.reset(); }, kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE",
       "nv-dpi reported no policy_etag"},
      {[](auto& s) {
         s.Publication.Status = "pending";
         s.Publication.PendingTransactionID = "aa";
         s.Publication.PendingTransactionState = "published";
         s.Publication.Reason = "activation";
       },
       kBusy, "NVPOLICY_PUBLICATION_BUSY", "nv-dpi publication is pending: transaction aa is published (reason activation)"},
      {[](auto& s) {
         s.Publication.Status = "recovering";
         s.Publication.PendingTransactionState = "published";
       },
       kBusy, "NVPOLICY_PUBLICATION_BUSY", "nv-dpi publication is recovering"},
      {[](auto& s) {
         s.Publication.Status = "unavailable";
         s.Publication.Reason = "owner_inactive";
       },
       kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE", "nv-dpi cannot publish policy (reason owner_inactive)"},
      {[](auto& s) { s.Publication.Status = "recovery_required"; }, kRecoveryRequired, "NVPOLICY_RECOVERY_REQUIRED",
       "nv-dpi blocks policy publication until an administrator repairs its policy store; live revision " +
           kLiveRevision},
      {[](auto& s) { s.Publication.Status = "paused"; }, kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE",
       "nv-dpi reported publication status \"paused\""},
  };
  for (const Case& c : cases) {
    protocol::PolicyStatus s = ready_status();
    c.change(s);
    api.status = s;
    auto [r, err] = publish();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Outcome, c.outcome);
    EXPECT_TRUE(r->Status);
    expect_error(err, c.code, c.outcome, c.text);
    EXPECT_FALSE(policy_err(err)->Err);
  }
  EXPECT_TRUE(api.sent.empty());
  EXPECT_FALSE(store.file);
}

TEST_F(PublisherTest, StatusFailuresCheckAndAlreadyActive) {
  api.status = api_error("capability_unavailable", "owner_inactive");
  auto [r1, e1] = publish();
  EXPECT_EQ(r1->Outcome, kUnavailable);
  expect_error(e1, "NVPOLICY_PUBLICATION_UNAVAILABLE", kUnavailable,
               "GET /v1/policy: capability_unavailable: capability_unavailable happened (reason owner_inactive)");
  EXPECT_TRUE(policy_err(e1)->Err.as<client::APIError>());

  api.status = transport_error();
  auto [r2, e2] = publish();
  EXPECT_EQ(r2->Outcome, kFailed);
  expect_error(e2, "NVPOLICY_STATUS_UNAVAILABLE", kFailed, "GET /v1/policy: connection reset by peer");

  api.status = ready_status();
  auto [r3, e3] = publish(kArtifact, false, [](const protocol::PolicyStatus&) { return base::new_error("live revision moved"); });
  EXPECT_EQ(r3->Outcome, kStale);
  expect_error(e3, "NVPOLICY_APPLY_STALE", kStale, "live revision moved");

  protocol::PolicyStatus live = ready_status();
  live.ArtifactSHA256 = digest;
  api.status = live;
  auto [r4, e4] = publish();
  EXPECT_FALSE(e4);
  EXPECT_EQ(r4->Outcome, kAlreadyActive);
  EXPECT_EQ(store.saves, 0);
  EXPECT_TRUE(api.sent.empty());

  api.status = ready_status();
  p.MintTransactionID = []() -> base::Result<std::string> { return base::new_error("no entropy"); };
  auto [r5, e5] = publish();
  expect_error(e5, "NVPOLICY_PUBLICATION_FAILED", kFailed, "mint transaction ID: no entropy");

  // A malformed ETag from the engine stops the run before anything is stored.
  protocol::PolicyStatus odd = ready_status();
  odd.PolicyETag = "W/\"x\"";
  api.status = odd;
  p.MintTransactionID = [] { return client::NewTransactionID(); };
  auto [r6, e6] = publish();
  EXPECT_EQ(r6->Outcome, kFailed);
  expect_error(e6, "NVPOLICY_PUBLICATION_FAILED", kFailed, "receipt expected_etag \"W/\\\"x\\\"\" is malformed");
  EXPECT_EQ(store.saves, 0);
  EXPECT_TRUE(api.sent.empty());
}

TEST_F(PublisherTest, UncertainDurability) {
  store.save_errors.push_back(base::errorf("sync directory: %w", {ErrReceiptUncertain}));
  auto [r1, e1] = publish();
  EXPECT_EQ(r1->Outcome, kFailed);
  expect_error(e1, "NVPOLICY_RECEIPT_WRITE_FAILED", kFailed,
               "the pending receipt is not durable, so nothing was sent: sync directory: receipt is visible but its "
               "durability is uncertain");
  EXPECT_TRUE(api.sent.empty());

  store.file.reset();
  store.save_errors = {base::Error(), base::errorf("sync directory: %w", {ErrReceiptUncertain})};
  api.sends.push_back(accepted(transaction("activated", "publish", digest), 200));
  auto [r2, e2] = publish();
  EXPECT_FALSE(e2) << e2.message();
  EXPECT_EQ(r2->Outcome, kActivated);
  EXPECT_FALSE(r2->ReceiptErr);
  EXPECT_TRUE(store.stored()->Acknowledged);
}

TEST_F(PublisherTest, AcknowledgementFailureKeepsTheOutcome) {
  store.save_errors = {base::Error(), base::new_error("disk full")};
  api.sends.push_back(accepted(transaction("activated", "publish", digest), 200));
  auto [r, err] = publish();
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_EQ(r->ReceiptErr.message(), "disk full");
  expect_error(err, "NVPOLICY_RECEIPT_ACK_FAILED", kActivated,
               "transaction " + kTxID + " is activated, but its receipt could not be recorded (disk full); rerun to "
               "reconcile");
  EXPECT_EQ(store.stored()->State, "pending");
}

TEST_F(PublisherTest, RefusalRows) {
  struct Case {
    std::string code, reason;
    Outcome outcome;
    std::string error_code;  // empty: no error
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"busy", "", kBusy, "NVPOLICY_PUBLICATION_BUSY", "busy"},
      {"not_found", "no_predecessor", kNoPredecessor, "NVPOLICY_ROLLBACK_UNAVAILABLE", "not_found/no_predecessor"},
      {"invalid_policy", "invalid_policy", kRejected, "NVPOLICY_ACTIVATION_REJECTED", "invalid_policy"},
      {"invalid_request", "digest_mismatch", kFailed, "NVPOLICY_PUBLICATION_FAILED", "invalid_request/digest_mismatch"},
      {"request_too_large", "too_large", kFailed, "NVPOLICY_PUBLICATION_FAILED", "request_too_large/too_large"},
      {"revision_conflict", "already_active", kAlreadyActive, "", "revision_conflict/already_active"},
      {"revision_conflict", "revision_conflict", kStale, "NVPOLICY_APPLY_STALE", "revision_conflict"},
      {"method_not_allowed", "", kFailed, "NVPOLICY_PUBLICATION_FAILED", "method_not_allowed"},
      {"idempotency_conflict", "", kFailed, "NVPOLICY_PUBLICATION_FAILED", "idempotency_conflict"},
      {"capability_unavailable", "recovery_required", kRecoveryRequired, "NVPOLICY_RECOVERY_REQUIRED",
       "capability_unavailable/recovery_required"},
      {"capability_unavailable", "capability_unavailable", kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE",
       "capability_unavailable"},
      {"unsupported_media_type", "", kFailed, "NVPOLICY_PUBLICATION_FAILED", "unsupported_media_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + "/" + c.reason);
    store.file.reset();
    api.sends = {api_error(c.code, c.reason)};
    auto [r, err] = publish();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Outcome, c.outcome);
    if (c.error_code.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      const Error* pe = policy_err(err);
      ASSERT_NE(pe, nullptr) << err.message();
      EXPECT_EQ(pe->Code, c.error_code);
      EXPECT_TRUE(pe->Err.as<client::APIError>());
    }
    auto stored = store.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->State, "refused");
    EXPECT_TRUE(stored->Acknowledged);
    EXPECT_EQ(stored->Refusal, c.refusal);
  }
  EXPECT_EQ(api.transaction_reads, 0);
}

TEST_F(PublisherTest, BindFailuresLeaveThePendingReceipt) {
  protocol::PolicyTransaction other_id = transaction("activated", "publish", digest);
  other_id.TransactionID = "11111111-1111-4111-8111-111111111111";
  protocol::PolicyTransaction activated_open = transaction("activated", "publish", digest);
  activated_open.Done = false;
  protocol::PolicyTransaction published_done = transaction("published", "publish", digest);
  published_done.Done = true;
  protocol::PolicyTransaction unknown = transaction("stuck", "publish", digest);
  protocol::PolicyTransaction lacking = transaction("activated", "publish", digest);
  lacking.ResultETag.reset();
  const std::vector<std::pair<protocol::PolicyTransaction, std::string>> cases = {
      {other_id, "nv-dpi answered transaction 11111111-1111-4111-8111-111111111111 (publish) for " + kTxID +
                     " (publish)"},
      {transaction("activated", "rollback"), "nv-dpi answered transaction " + kTxID + " (rollback) for " + kTxID +
                                                 " (publish)"},
      {activated_open, "transaction " + kTxID + " has state \"activated\" with done=false"},
      {published_done, "transaction " + kTxID + " has state \"published\" with done=true"},
      {unknown, "transaction " + kTxID + " has state \"stuck\" with done=false"},
      {transaction("activated", "publish", std::string(64, '0')),
       "transaction " + kTxID + " names artifact " + std::string(64, '0') + ", not the " + digest +
           " this receipt sent"},
      {lacking, "activated transaction " + kTxID + " lacks its result ETag, target revision or artifact digest"},
  };
  p.PollAttempts = 1;
  for (const auto& [tx, text] : cases) {
    SCOPED_TRACE(text);
    store.file.reset();
    api.sends = {accepted(tx, 200)};
    api.reads = {tx};
    auto [r, err] = publish();
    EXPECT_EQ(r->Outcome, kFailed);
    expect_error(err, "NVPOLICY_TRANSACTION_MISMATCH", kFailed,
                 text + "; the receipt " + kTxID + " is kept pending for inspection");
    EXPECT_EQ(store.stored()->State, "pending");
    EXPECT_FALSE(store.stored()->Acknowledged);
  }
}

TEST_F(PublisherTest, SpentPollBudgetStaysPending) {
  p.PollAttempts = 3;
  p.PollInterval = std::chrono::milliseconds(5);
  api.sends.push_back(accepted(transaction("preparing", "publish", digest)));
  api.reads = {transaction("preparing", "publish", digest)};
  auto [r, err] = publish();
  EXPECT_EQ(r->Outcome, kPending);
  EXPECT_EQ(api.transaction_reads, 3);
  EXPECT_EQ(last_pause, std::chrono::milliseconds(5));
  expect_error(err, "NVPOLICY_ACTIVATION_PENDING", kPending,
               "transaction " + kTxID + " is preparing and not yet confirmed; the receipt is kept, rerun to reconcile");
  EXPECT_EQ(store.stored()->State, "preparing");
  EXPECT_FALSE(store.stored()->Acknowledged);

  // The next run of the same artefact continues that transaction.
  api.sends = {api_error("busy", "busy")};
  api.reads = {transaction("activated", "publish", digest)};
  auto [again, err2] = publish();
  EXPECT_FALSE(err2) << err2.message();
  EXPECT_TRUE(again->Replayed);
  EXPECT_EQ(again->Outcome, kActivated);
  EXPECT_EQ(mints, 1);
  EXPECT_EQ(api.sent.size(), 2u);
  EXPECT_EQ(api.sent[1], api.sent[0]);
}

TEST_F(PublisherTest, LostAnswersAreReadAndResentOnce) {
  api.sends = {transport_error(), accepted(transaction("activated", "publish", digest), 200)};
  api.reads = {api_error("transaction_not_found")};
  auto [r, err] = publish();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_EQ(api.sent.size(), 2u);
  EXPECT_EQ(api.connects, 1);

  store.file.reset();
  api.sent.clear();
  api.sends = {transport_error(), base::new_error("broken pipe")};
  api.reads = {api_error("transaction_not_found")};
  auto [r2, err2] = publish();
  EXPECT_EQ(r2->Outcome, kPending);
  EXPECT_EQ(api.sent.size(), 2u);
  const Error* pe = policy_err(err2);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Code, "NVPOLICY_ACTIVATION_PENDING");
  EXPECT_EQ(pe->Message, "transaction " + kTxID +
                             " is pending and not yet confirmed; the receipt is kept, rerun to reconcile; broken "
                             "pipe\ntransaction_not_found: transaction_not_found happened");
  EXPECT_TRUE(err2.as<client::APIError>());
  EXPECT_EQ(store.stored()->State, "pending");

  // An error that carries this transaction is read as its answer.
  store.file.reset();
  api.sends = {api_error("internal_error", "", transaction("rejected", "publish", digest))};
  auto [r3, err3] = publish();
  EXPECT_EQ(r3->Outcome, kRejected);
  expect_error(err3, "NVPOLICY_ACTIVATION_REJECTED", kRejected, "nv-dpi rejected " + digest + " before publishing it");
}

TEST_F(PublisherTest, CancelledContextEndsPending) {
  auto [cctx, cancel] = base::Context::background().with_cancel();
  api.on_send = cancel;
  auto [r, err] = p.Publish(cctx, kArtifact, "", "", {}, false);
  EXPECT_EQ(r->Outcome, kPending);
  EXPECT_EQ(api.transaction_reads, 0);
  expect_error(err, "NVPOLICY_ACTIVATION_PENDING", kPending,
               "transaction " + kTxID + " is pending and not yet confirmed; the receipt is kept, rerun to reconcile; "
               "connection reset by peer");

  // Polling stops at the context's end with the last answer, with or without Sleep.
  store.file.reset();
  api.on_send = {};
  api.sends = {accepted(transaction("preparing", "publish", digest))};
  api.reads = {transaction("published", "publish", digest)};
  p.Sleep = {};
  p.PollInterval = std::chrono::hours(1);
  auto [dctx, cancel2] = base::Context::background().with_cancel();
  std::thread canceller([&] { cancel2(); });
  auto [r2, err2] = p.Publish(dctx, kArtifact, "", "", {}, false);
  canceller.join();
  EXPECT_EQ(r2->Outcome, kPending);
  EXPECT_LE(api.transaction_reads, 1);
}

TEST_F(PublisherTest, EarlierReceiptOfAnotherArtefactIsResolvedFirst) {
  store_receipt(pending_receipt(std::string(64, 'a')));
  protocol::PolicyTransaction earlier = transaction("activated", "publish", std::string(64, 'a'));
  earlier.TransactionID = "0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  api.reads = {earlier};
  api.sends = {accepted(transaction("activated", "publish", digest), 200)};
  auto [r, err] = publish();
  EXPECT_FALSE(err) << err.message();
  ASSERT_TRUE(r->Recovered);
  EXPECT_EQ(r->Recovered->State, "activated");
  EXPECT_TRUE(r->Recovered->Acknowledged);
  EXPECT_FALSE(r->Replayed);
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_EQ(store.stored()->TransactionID, kTxID);

  // Unknown to the engine: recorded as refused; unreadable: the run stops pending.
  store_receipt(pending_receipt(std::string(64, 'a')));
  api.reads = {api_error("transaction_not_found")};
  api.sends = {accepted(transaction("activated", "publish", digest), 200)};
  auto [r2, err2] = publish();
  EXPECT_FALSE(err2);
  EXPECT_EQ(r2->Recovered->State, "refused");
  EXPECT_EQ(r2->Recovered->Refusal, "transaction_not_found");

  store_receipt(pending_receipt(std::string(64, 'a')));
  api.reads = {base::new_error("timeout")};
  api.connects = 0;
  auto [r3, err3] = publish();
  EXPECT_EQ(r3->Outcome, kPending);
  EXPECT_EQ(r3->Receipt->TransactionID, "0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");
  expect_error(err3, "NVPOLICY_PRIOR_TRANSACTION_PENDING", kPending,
               "cannot read earlier transaction 0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d: timeout");
  EXPECT_EQ(api.connects, 1);

  p.PollAttempts = 2;
  protocol::PolicyTransaction still = earlier;
  still.State = "published";
  still.Done = false;
  api.reads = {still};
  auto [r4, err4] = publish();
  expect_error(err4, "NVPOLICY_PRIOR_TRANSACTION_PENDING", kPending,
               "earlier transaction 0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d is still published; rerun once nv-dpi "
               "completes it");
  EXPECT_EQ(store.stored()->State, "pending");
}

TEST_F(PublisherTest, ReplayRefusedAsStaleStartsANewTransaction) {
  Receipt earlier = pending_receipt(digest);
  store_receipt(earlier);
  api.sends = {api_error("revision_conflict", "revision_conflict"),
               accepted(transaction("activated", "publish", digest), 200)};
  auto [r, err] = publish();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_FALSE(r->Replayed);
  ASSERT_TRUE(r->Recovered);
  EXPECT_EQ(r->Recovered->TransactionID, earlier.TransactionID);
  EXPECT_EQ(r->Recovered->State, "refused");
  EXPECT_EQ(api.sent.size(), 2u);
  EXPECT_EQ(mints, 1);
}

TEST_F(PublisherTest, HeldRollbackIsRedeliveredUntilAcknowledged) {
  api.sends = {accepted(transaction("activated", "rollback"), 200)};
  auto [r, err] = p.Rollback(ctx);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(r->Outcome, kActivated);
  EXPECT_FALSE(store.stored()->Acknowledged);
  EXPECT_EQ(api.sent[0], "rollback " + kTxID + " " + kLiveETag);

  auto [again, err2] = p.Rollback(ctx);
  EXPECT_FALSE(err2);
  EXPECT_EQ(again->Outcome, kActivated);
  EXPECT_TRUE(again->Replayed);
  EXPECT_EQ(api.sent.size(), 1u);
  EXPECT_FALSE(store.stored()->Acknowledged);

  EXPECT_FALSE(p.Acknowledge(again->Receipt));
  EXPECT_TRUE(again->Receipt->Acknowledged);
  EXPECT_TRUE(store.stored()->Acknowledged);
  EXPECT_EQ(store.stored()->UpdatedAt, "2026-12-17T20:00:00.5Z");

  // A publication with hold redelivers an unacknowledged activation, and a rejection is
  // acknowledged regardless.
  store.file.reset();
  api.sends = {accepted(transaction("rejected", "publish", digest), 200)};
  auto [rej, err3] = publish(kArtifact, true);
  EXPECT_EQ(rej->Outcome, kRejected);
  EXPECT_TRUE(store.stored()->Acknowledged);

  api.sends = {api_error("not_found", "no_predecessor")};
  auto [none, err4] = p.Rollback(ctx);
  EXPECT_EQ(none->Outcome, kNoPredecessor);
  expect_error(err4, "NVPOLICY_ROLLBACK_UNAVAILABLE", kNoPredecessor,
               "nv-dpi retains no predecessor policy; not_found: not_found happened");
}

TEST_F(PublisherTest, AcknowledgeRules) {
  std::optional<Receipt> none;
  EXPECT_FALSE(p.Acknowledge(none));
  std::optional<Receipt> open = pending_receipt(digest);
  EXPECT_FALSE(p.Acknowledge(open));
  open->State = "published";
  EXPECT_FALSE(p.Acknowledge(open));
  EXPECT_FALSE(open->Acknowledged);
  EXPECT_EQ(store.saves, 0);

  std::optional<Receipt> done = pending_receipt(digest);
  done->State = "rejected";
  store.save_errors = {base::new_error("read-only file system")};
  base::Error e = p.Acknowledge(done);
  expect_error(e, "NVPOLICY_RECEIPT_ACK_FAILED", kRejected,
               "transaction 0d1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d is rejected, but its receipt could not be "
               "acknowledged: read-only file system");
  EXPECT_FALSE(done->Acknowledged);
  store.save_errors = {base::errorf("fsync: %w", {ErrReceiptUncertain})};
  EXPECT_FALSE(p.Acknowledge(done));
  EXPECT_TRUE(done->Acknowledged);
}

TEST_F(PublisherTest, SettledOutcomeTexts) {
  protocol::PolicyTransaction recovery = transaction("recovery_required", "publish", digest);
  recovery.Err = protocol::PolicyTransactionError{"store_damaged", "checksum", "the policy store is damaged"};
  api.sends = {accepted(recovery, 200)};
  auto [r, err] = publish();
  EXPECT_EQ(r->Outcome, kRecoveryRequired);
  expect_error(err, "NVPOLICY_RECOVERY_REQUIRED", kRecoveryRequired,
               "nv-dpi blocks policy publication until an administrator repairs its policy store; observed revision "
               "unknown; store_damaged checksum: the policy store is damaged");

  store.file.reset();
  protocol::PolicyTransaction rolled = transaction("rolled_back", "publish", digest);
  rolled.TargetRevision = kNewRevision;
  rolled.ActualRevision = kLiveRevision;
  api.sends = {accepted(rolled, 200)};
  auto [r2, err2] = publish();
  EXPECT_EQ(r2->Outcome, kRolledBack);
  expect_error(err2, "NVPOLICY_ACTIVATION_REJECTED", kRolledBack,
               "nv-dpi did not activate " + kNewRevision + " and restored revision " + kLiveRevision);
}

TEST(PublisherStamp, NineOrFewerFractionDigits) {
  Publisher p;
  p.Now = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797537600000000000LL)); };
  EXPECT_EQ(p.stamp(), "2026-12-17T20:00:00Z");
  p.Now = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797537600000000001LL)); };
  EXPECT_EQ(p.stamp(), "2026-12-17T20:00:00.000000001Z");
  p.Now = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1797537600120000000LL)); };
  EXPECT_EQ(p.stamp(), "2026-12-17T20:00:00.12Z");
}

}  // namespace
