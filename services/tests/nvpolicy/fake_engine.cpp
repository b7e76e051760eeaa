#include "fake_engine.h"

#include "base/json_codec.h"

namespace nvtest {

using namespace nv;

protocol::PolicyStatus ready_status() {
  protocol::PolicyStatus s;
  s.PolicyETag = kLiveETag;
  s.PolicyRevision = kLiveRevision;
  s.PolicyBound = true;
  s.Publication.Status = "ready";
  return s;
}

protocol::PolicyTransaction transaction(const std::string& state, const std::string& operation,
                                        const std::string& digest) {
  protocol::PolicyTransaction t;
  t.TransactionID = kTxID;
  t.Operation = operation;
  t.State = state;
  t.Done = state == "activated" || state == "rejected" || state == "rolled_back" || state == "recovery_required";
  t.ExpectedETag = kLiveETag;
  t.ExpectedRevision = kLiveRevision;
  t.ArtifactBytes = "0";
  t.ElapsedMS = "1";
  if (!digest.empty()) t.ArtifactSHA256 = digest;
  if (state == "activated") {
    t.ResultETag = kNewETag;
    t.TargetRevision = kNewRevision;
    t.ActualRevision = kNewRevision;
  }
  return t;
}

base::Error api_error(const std::string& code, const std::string& reason,
                      const std::optional<protocol::PolicyTransaction>& tx) {
  client::APIError e;
  e.StatusCode = 409;
  e.Code = code;
  e.Message = code + " happened";
  e.Reason = reason;
  protocol::OperationErrorDetails details;
  details.Reason = reason;
  details.Transaction = tx;
  e.Details.text = base::marshal(details);
  return client::make_error(std::move(e));
}

base::Error transport_error() { return base::new_error("connection reset by peer"); }

client::PolicyResult accepted(const protocol::PolicyTransaction& t, int status) {
  client::PolicyResult r;
  r.StatusCode = status;
  r.Transaction = t;
  return r;
}

base::Error FakeAPI::Connect() {
  ++connects;
  return {};
}

base::Result<protocol::PolicyStatus> FakeAPI::Policy(const base::Context&) {
  ++status_reads;
  return status;
}

base::Result<protocol::PolicyTransaction> FakeAPI::PolicyTransaction(const base::Context&, const std::string&) {
  ++transaction_reads;
  if (reads.empty()) return transport_error();
  auto r = reads.front();
  if (reads.size() > 1) reads.pop_front();
  return r;
}

base::Result<client::PolicyResult> FakeAPI::next_send() {
  if (on_send) on_send();
  if (sends.empty()) return transport_error();
  auto r = sends.front();
  sends.pop_front();
  return r;
}

base::Result<client::PolicyResult> FakeAPI::PublishPolicy(const base::Context&, const std::string& id,
                                                          const std::string& etag, const std::string& artifact) {
  sent.push_back("publish " + id + " " + etag + " " + std::to_string(artifact.size()));
  return next_send();
}

base::Result<client::PolicyResult> FakeAPI::RollbackPolicy(const base::Context&, const std::string& id,
                                                           const std::string& etag) {
  sent.push_back("rollback " + id + " " + etag);
  return next_send();
}

base::Result<std::optional<nvpolicy::Receipt>> MemoryStore::LoadReceipt() {
  ++loads;
  if (load_error) return load_error;
  if (!file) return std::optional<nvpolicy::Receipt>();
  auto r = nvpolicy::ParseReceipt(*file);
  if (!r) return r.error();
  return std::optional<nvpolicy::Receipt>(*r);
}

base::Error MemoryStore::SaveReceipt(const nvpolicy::Receipt& r) {
  ++saves;
  auto bytes = r.Encode();
  if (!bytes) return bytes.error();
  base::Error e;
  if (!save_errors.empty()) {
    e = save_errors.front();
    save_errors.pop_front();
  }
  if (!e || e.is(nvpolicy::ErrReceiptUncertain)) file = *bytes;
  return e;
}

std::optional<nvpolicy::Receipt> MemoryStore::stored() const {
  if (!file) return std::nullopt;
  auto r = nvpolicy::ParseReceipt(*file);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace nvtest
