#include "nvpolicy/publisher.h"

#include <openssl/evp.h>

#include <ctime>

#include "client/policy.h"

namespace nv::nvpolicy {

namespace {

constexpr size_t kMaxArtifactBytes = 1048576;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string reason_suffix(const std::optional<std::string>& reason) {
  return reason && !reason->empty() ? " (reason " + *reason + ")" : "";
}

}  // namespace

bool Succeeded(const Outcome& o) { return o == kActivated || o == kAlreadyActive; }

Outcome outcomeOfState(std::string_view state) {
  if (state == "rejected" || state == "activated" || state == "rolled_back" || state == "recovery_required")
    return Outcome(state);
  return kPending;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

bool Publisher::intent::matches(const nvpolicy::Receipt& r) const {
  if (r.Operation != operation) return false;
  return operation == "rollback" || r.ArtifactSHA256 == digest;
}

std::string Publisher::stamp() const {
  auto now = Now ? Now() : std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long long frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) {
    std::string digits = std::to_string(frac);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

RunResult Publisher::Publish(const base::Context& ctx, const std::string& artifact, const std::string& source_revision,
                             const std::string& source_bundle_id, StatusCheck check, bool hold) {
  if (artifact.empty() || artifact.size() > kMaxArtifactBytes)
    return {std::nullopt, policy_error("NVPOLICY_CANDIDATE_INVALID", kFailed,
                                       base::format("artifact is %d bytes; it must be 1 to %d",
                                                    {static_cast<unsigned long long>(artifact.size()),
                                                     static_cast<unsigned long long>(kMaxArtifactBytes)}))};
  intent in{"publish", artifact, sha256_hex(artifact), source_revision, source_bundle_id, std::move(check), hold};
  return run(ctx, in);
}

RunResult Publisher::Rollback(const base::Context& ctx) { return run(ctx, intent{"rollback", "", "", "", "", {}, true}); }

RunResult Publisher::run(const base::Context& ctx, const intent& in) {
  if (!API || !Store)
    return {std::nullopt, policy_error("NVPOLICY_PUBLICATION_FAILED", kFailed, "publisher has no API or receipt store")};
  auto loaded = Store->LoadReceipt();
  if (!loaded)
    return {std::nullopt,
            policy_error("NVPOLICY_RECEIPT_INVALID", kFailed,
                         base::format("read the publication receipt: %v; inspect it, reconcile with GET /v1/policy, "
                                      "then remove it",
                                      {loaded.error()}),
                         loaded.error())};

  std::optional<nvpolicy::Receipt> recovered;
  if (const std::optional<nvpolicy::Receipt>& E = *loaded) {
    if (!E->Done() && in.matches(*E)) {
      auto [res, err] = settle(ctx, in, *E, false);
      res->Replayed = true;
      if (!(res->Outcome == kStale && !res->Transaction)) return {std::move(res), err};
      recovered = res->Receipt;
    } else if (!E->Done()) {
      auto resolved = resolve(ctx, *E);
      if (!resolved) {
        Result r;
        r.Outcome = kPending;
        r.Receipt = *E;
        return {r, resolved.error()};
      }
      recovered = *resolved;
    } else if (!E->Acknowledged && E->State == "activated" && in.matches(*E)) {
      return redeliver(*E, in.hold);
    }
  }

  Result r;
  r.Recovered = recovered;
  auto status = API->Policy(ctx);
  if (!status) {
    const client::APIError* x = status.error().as<client::APIError>();
    bool unavailable = x && x->Code == "capability_unavailable";
    r.Outcome = unavailable ? kUnavailable : kFailed;
    std::string reason = x && !x->Reason.empty() ? " (reason " + x->Reason + ")" : "";
    return {r, policy_error(unavailable ? "NVPOLICY_PUBLICATION_UNAVAILABLE" : "NVPOLICY_STATUS_UNAVAILABLE",
                            r.Outcome, base::format("GET /v1/policy: %v%s", {status.error(), reason}), status.error())};
  }
  r.Status = *status;
  Gate g = gate(*status);
  if (!g.outcome.empty()) {
    r.Outcome = g.outcome;
    return {r, policy_error(g.code, g.outcome, g.message)};
  }
  if (in.check) {
    if (base::Error e = in.check(*status)) {
      r.Outcome = kStale;
      return {r, policy_error("NVPOLICY_APPLY_STALE", kStale, e.message(), e)};
    }
  }
  if (in.operation == "publish" && status->ArtifactSHA256 && *status->ArtifactSHA256 == in.digest) {
    r.Outcome = kAlreadyActive;
    return {r, {}};
  }
  auto id = MintTransactionID ? MintTransactionID() : client::NewTransactionID();
  if (!id) {
    r.Outcome = kFailed;
    return {r, policy_error("NVPOLICY_PUBLICATION_FAILED", kFailed,
                            base::format("mint transaction ID: %v", {id.error()}), id.error())};
  }
  nvpolicy::Receipt W;
  W.Version = 1;
  W.Operation = in.operation;
  W.TransactionID = lower(*id);
  W.State = "pending";
  W.ExpectedETag = status->PolicyETag.value_or("");
  W.ExpectedRevision = status->PolicyRevision;
  W.SourceRevision = in.revision;
  W.SourceBundleID = in.bundle;
  if (in.operation == "publish") W.ArtifactSHA256 = in.digest;
  W.CreatedAt = W.UpdatedAt = stamp();
  if (base::Error e = W.validate()) {
    r.Outcome = kFailed;
    return {r, policy_error("NVPOLICY_PUBLICATION_FAILED", kFailed, e.message(), e)};
  }
  if (base::Error e = Store->SaveReceipt(W)) {
    r.Outcome = kFailed;
    return {r, policy_error("NVPOLICY_RECEIPT_WRITE_FAILED", kFailed,
                            base::format("the pending receipt is not durable, so nothing was sent: %v", {e}), e)};
  }
  auto [res, err] = settle(ctx, in, W, true);
  res->Status = *status;
  res->Recovered = recovered;
  return {std::move(res), err};
}

Publisher::Gate Publisher::gate(const protocol::PolicyStatus& status) {
  const protocol::PolicyPublication& p = status.Publication;
  const std::string R = reason_suffix(p.Reason);
  if (p.Status == "ready") {
    if (status.PolicyETag && !status.PolicyETag->empty()) return {};
    return {kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE", "nv-dpi reported no policy_etag"};
  }
  if (p.Status == "pending" || p.Status == "recovering") {
    std::string T;
    if (p.PendingTransactionID && !p.PendingTransactionID->empty()) {
      T = ": transaction " + *p.PendingTransactionID;
      if (p.PendingTransactionState && !p.PendingTransactionState->empty()) T += " is " + *p.PendingTransactionState;
    }
    return {kBusy, "NVPOLICY_PUBLICATION_BUSY", "nv-dpi publication is " + p.Status + T + R};
  }
  if (p.Status == "unavailable") return {kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE", "nv-dpi cannot publish policy" + R};
  if (p.Status == "recovery_required")
    return {kRecoveryRequired, "NVPOLICY_RECOVERY_REQUIRED",
            base::format("nv-dpi blocks policy publication until an administrator repairs its policy store%s; live "
                         "revision %s",
                         {R, status.PolicyRevision})};
  return {kUnavailable, "NVPOLICY_PUBLICATION_UNAVAILABLE",
          base::format("nv-dpi reported publication status %q%s", {p.Status, R})};
}

base::Result<nvpolicy::Receipt> Publisher::resolve(const base::Context& ctx, const nvpolicy::Receipt& E) {
  nvpolicy::Receipt copy = E;
  auto read = API->PolicyTransaction(ctx, E.TransactionID);
  if (!read && !read.error().as<client::APIError>() && !API->Connect()) read = API->PolicyTransaction(ctx, E.TransactionID);
  if (!read) {
    const client::APIError* x = read.error().as<client::APIError>();
    if (!x || x->Code != "transaction_not_found")
      return policy_error("NVPOLICY_PRIOR_TRANSACTION_PENDING", kPending,
                          base::format("cannot read earlier transaction %s: %v", {E.TransactionID, read.error()}),
                          read.error());
    copy.State = "refused";
    copy.Refusal = "transaction_not_found";
  } else {
    protocol::PolicyTransaction t = poll(ctx, E.TransactionID, *read);
    if (!t.Done || lower(t.TransactionID) != lower(E.TransactionID))
      return policy_error("NVPOLICY_PRIOR_TRANSACTION_PENDING", kPending,
                          base::format("earlier transaction %s is still %s; rerun once nv-dpi completes it",
                                       {E.TransactionID, t.State}));
    copy.apply(t);
  }
  copy.Acknowledged = true;
  copy.UpdatedAt = stamp();
  if (base::Error e = Store->SaveReceipt(copy); e && !e.is(ErrReceiptUncertain))
    return policy_error("NVPOLICY_RECEIPT_WRITE_FAILED", kFailed,
                        base::format("record earlier transaction %s as %s: %v", {E.TransactionID, copy.State, e}), e);
  return copy;
}

RunResult Publisher::redeliver(const nvpolicy::Receipt& E, bool hold) {
  Result r;
  r.Outcome = kActivated;
  r.Receipt = E;
  r.Replayed = true;
  if (hold) return {r, {}};
  if (base::Error e = Acknowledge(r.Receipt)) {
    r.ReceiptErr = e;
    return {r, e};
  }
  return {r, {}};
}

base::Error Publisher::Acknowledge(std::optional<nvpolicy::Receipt>& A) {
  if (!A || A->Acknowledged || !A->Done()) return {};
  nvpolicy::Receipt copy = *A;
  copy.Acknowledged = true;
  copy.UpdatedAt = stamp();
  if (base::Error e = Store ? Store->SaveReceipt(copy) : base::new_error("publisher has no receipt store");
      e && !e.is(ErrReceiptUncertain))
    return policy_error("NVPOLICY_RECEIPT_ACK_FAILED", outcomeOfState(A->State),
                        base::format("transaction %s is %s, but its receipt could not be acknowledged: %v",
                                     {A->TransactionID, A->State, e}),
                        e);
  A = copy;
  return {};
}

}  // namespace nv::nvpolicy
