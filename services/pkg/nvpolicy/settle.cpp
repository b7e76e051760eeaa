#include <condition_variable>
#include <mutex>

#include "nvpolicy/publisher.h"
#include "nvpolicy/strict_json.h"

namespace nv::nvpolicy {

namespace {

constexpr base::Duration kDefaultPollInterval = std::chrono::milliseconds(250);
constexpr int kDefaultPollAttempts = 140;

struct Refusal {
  Outcome outcome;
  bool refused = false;
};

Refusal refusal(const client::APIError& x, bool fresh) {
  const std::string& c = x.Code;
  if (c == "busy") return {kBusy, fresh};
  if (c == "not_found") return {kNoPredecessor, true};
  if (c == "invalid_policy") return {kRejected, true};
  if (c == "invalid_request" || c == "request_too_large" || c == "method_not_allowed" ||
      c == "idempotency_conflict" || c == "unsupported_media_type")
    return {kFailed, true};
  if (c == "revision_conflict") return {x.Reason == "already_active" ? kAlreadyActive : kStale, true};
  if (c == "capability_unavailable") return {x.Reason == "recovery_required" ? kRecoveryRequired : kUnavailable, true};
  return {};
}

bool final_state(std::string_view s) {
  return s == "activated" || s == "rejected" || s == "rolled_back" || s == "recovery_required";
}

}  // namespace

RunResult Publisher::settle(const base::Context& ctx, const intent& in, nvpolicy::Receipt W, bool fresh) {
  auto send = [&]() -> base::Result<client::PolicyResult> {
    if (W.Operation == "rollback") return API->RollbackPolicy(ctx, W.TransactionID, W.ExpectedETag);
    return API->PublishPolicy(ctx, W.TransactionID, W.ExpectedETag, in.artifact);
  };
  bool resend = true;
  auto sent = send();
  std::optional<protocol::PolicyTransaction> tx;
  for (;;) {
    if (sent) {
      tx = sent->Transaction;
      break;
    }
    const base::Error send_err = sent.error();
    if (const client::APIError* x = send_err.as<client::APIError>()) {
      auto carried = x->Transaction();
      if (carried && strict::fold_equal(carried->TransactionID, W.TransactionID)) {
        tx = *carried;
        break;
      }
      if (Refusal r = refusal(*x, fresh); r.refused) return refused(r.outcome, W, *x, send_err, in.hold);
    }
    if (ctx.err()) return finish(kPending, std::nullopt, send_err, W, in.hold);
    if (!send_err.as<client::APIError>()) API->Connect();
    auto read = API->PolicyTransaction(ctx, W.TransactionID);
    if (read) {
      tx = *read;
      break;
    }
    const client::APIError* rx = read.error().as<client::APIError>();
    if (rx && rx->Code == "transaction_not_found" && resend) {
      resend = false;
      sent = send();
      continue;
    }
    return finish(kPending, std::nullopt, join_errors(send_err, read.error()), W, in.hold);
  }
  *tx = poll(ctx, W.TransactionID, *tx);
  if (base::Error e = bind(in, *tx, W)) {
    Result r;
    r.Outcome = kFailed;
    r.Transaction = tx;
    r.Receipt = W;
    return {r, policy_error("NVPOLICY_TRANSACTION_MISMATCH", kFailed,
                            base::format("%v; the receipt %s is kept pending for inspection", {e, W.TransactionID}), e)};
  }
  return finish(tx->Done ? outcomeOfState(tx->State) : kPending, tx, {}, W, in.hold);
}

protocol::PolicyTransaction Publisher::poll(const base::Context& ctx, const std::string& id,
                                            protocol::PolicyTransaction last) {
  const int attempts = PollAttempts < 1 ? kDefaultPollAttempts : PollAttempts;
  for (int i = 0; i < attempts && !last.Done; ++i) {
    if (wait(ctx)) break;
    auto read = API->PolicyTransaction(ctx, id);
    if (read) last = *read;
    else if (!read.error().as<client::APIError>()) API->Connect();
  }
  return last;
}

base::Error Publisher::wait(const base::Context& ctx) {
  const base::Duration pause = PollInterval > base::Duration::zero() ? PollInterval : kDefaultPollInterval;
  if (Sleep) {
    Sleep(pause);
    return ctx.err();
  }
  std::mutex m;
  std::condition_variable cv;
  bool cancelled = false;
  auto watch = ctx.on_cancel([&] {
    std::lock_guard<std::mutex> lock(m);
    cancelled = true;
    cv.notify_all();
  });
  auto until = std::chrono::steady_clock::now() + pause;
  if (auto d = ctx.deadline(); d && *d < until) until = *d;
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_until(lock, until, [&] { return cancelled; });
  }
  return ctx.err();
}

base::Error Publisher::bind(const intent& in, const protocol::PolicyTransaction& T, const nvpolicy::Receipt& W) {
  if (!strict::fold_equal(T.TransactionID, W.TransactionID) || T.Operation != in.operation)
    return base::errorf("nv-dpi answered transaction %s (%s) for %s (%s)",
                        {T.TransactionID, T.Operation, W.TransactionID, in.operation});
  bool known = final_state(T.State) || T.State == "preparing" || T.State == "published";
  if (!known || T.Done != final_state(T.State))
    return base::errorf("transaction %s has state %q with done=%v",
                        {T.TransactionID, T.State, T.Done ? "true" : "false"});
  if (in.operation == "publish" && T.ArtifactSHA256 && *T.ArtifactSHA256 != in.digest)
    return base::errorf("transaction %s names artifact %s, not the %s this receipt sent",
                        {T.TransactionID, *T.ArtifactSHA256, in.digest});
  if (T.State == "activated" && (!T.ResultETag || T.ResultETag->empty() || !T.TargetRevision ||
                                 T.TargetRevision->empty() ||
                                 (in.operation == "publish" && (!T.ArtifactSHA256 || T.ArtifactSHA256->empty()))))
    return base::errorf("activated transaction %s lacks its result ETag, target revision or artifact digest",
                        {T.TransactionID});
  return {};
}

RunResult Publisher::refused(const nvpolicy::Outcome& O, nvpolicy::Receipt W, const client::APIError& X,
                             const base::Error& cause, bool hold) {
  W.State = "refused";
  W.Refusal = !X.Reason.empty() && X.Reason != X.Code ? X.Code + "/" + X.Reason : X.Code;
  return finish(O, std::nullopt, cause, W, hold);
}

RunResult Publisher::finish(const nvpolicy::Outcome& O, const std::optional<protocol::PolicyTransaction>& T,
                            const base::Error& C, const nvpolicy::Receipt& W, bool hold) {
  nvpolicy::Receipt copy = W;
  if (T) copy.apply(*T);
  if (copy.Done() && !(hold && (O == kActivated || O == kAlreadyActive))) copy.Acknowledged = true;
  copy.UpdatedAt = stamp();
  Result r;
  r.Outcome = O;
  r.Transaction = T;
  r.Receipt = copy;
  base::Error err = outcomeError(O, T, C, copy);
  if (base::Error e = Store->SaveReceipt(copy); e && !e.is(ErrReceiptUncertain)) {
    r.ReceiptErr = e;
    err = join_errors(err, policy_error("NVPOLICY_RECEIPT_ACK_FAILED", O,
                                        base::format("transaction %s is %s, but its receipt could not be recorded "
                                                     "(%v); rerun to reconcile",
                                                     {copy.TransactionID, copy.State, e}),
                                        e));
  }
  return {r, err};
}

base::Error Publisher::outcomeError(const nvpolicy::Outcome& O, const std::optional<protocol::PolicyTransaction>& T,
                                    const base::Error& C, const nvpolicy::Receipt& F) {
  std::string D;
  if (T && T->Err) {
    D = "; " + T->Err->Code;
    if (T->Err->Reason && !T->Err->Reason->empty()) D += " " + *T->Err->Reason;
    if (T->Err->Message && !T->Err->Message->empty()) D += ": " + *T->Err->Message;
  } else if (C) {
    D = "; " + C.message();
  }
  const std::string revision = F.TargetRevision.empty() ? F.ArtifactSHA256 : F.TargetRevision;
  auto make = [&](const char* code, const nvpolicy::Outcome& o, std::string text) {
    return policy_error(code, o, std::move(text), C);
  };
  if (O == kActivated || O == kAlreadyActive) return {};
  if (O == kBusy) return make("NVPOLICY_PUBLICATION_BUSY", kBusy, "another publication is in progress" + D);
  if (O == kStale) return make("NVPOLICY_APPLY_STALE", kStale, "the live policy changed after its ETag was read" + D);
  if (O == kPending)
    return make("NVPOLICY_ACTIVATION_PENDING", kPending,
                base::format("transaction %s is %s and not yet confirmed; the receipt is kept, rerun to reconcile%s",
                             {F.TransactionID, F.State, D}));
  if (O == kRejected)
    return make("NVPOLICY_ACTIVATION_REJECTED", kRejected,
                base::format("nv-dpi rejected %s before publishing it%s", {revision, D}));
  if (O == kRolledBack)
    return make("NVPOLICY_ACTIVATION_REJECTED", kRolledBack,
                base::format("nv-dpi did not activate %s and restored revision %s%s", {revision, F.ActualRevision, D}));
  if (O == kUnavailable) return make("NVPOLICY_PUBLICATION_UNAVAILABLE", kUnavailable, "nv-dpi cannot publish policy" + D);
  if (O == kNoPredecessor)
    return make("NVPOLICY_ROLLBACK_UNAVAILABLE", kNoPredecessor, "nv-dpi retains no predecessor policy" + D);
  if (O == kRecoveryRequired)
    return make("NVPOLICY_RECOVERY_REQUIRED", kRecoveryRequired,
                base::format("nv-dpi blocks policy publication until an administrator repairs its policy store; "
                             "observed revision %s%s",
                             {F.ObservedRevision.empty() ? std::string("unknown") : F.ObservedRevision, D}));
  return make("NVPOLICY_PUBLICATION_FAILED", kFailed, "publication failed" + D);
}

}  // namespace nv::nvpolicy
