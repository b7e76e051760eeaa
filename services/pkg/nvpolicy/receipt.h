// The publication receipt: the durable record of one policy transaction, written
// before the transaction is sent and rewritten as it settles, so that a later run can
// reconcile one that was interrupted. Stored as nvpolicy-receipt.json.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "protocol/wire.h"

namespace nv::nvpolicy {

inline constexpr size_t kMaxReceiptBytes = 16384;
inline constexpr const char* kReceiptFileName = "nvpolicy-receipt.json";

struct Receipt {
  static constexpr std::string_view json_record = "Receipt";
  int64_t Version = 0;
  std::string Operation;
  std::string TransactionID;
  std::string State;
  bool Acknowledged = false;
  std::string ExpectedETag;
  std::string SourceRevision;
  std::string SourceBundleID;
  std::string ArtifactSHA256;
  std::string ExpectedRevision;
  std::string TargetRevision;
  std::string ActualRevision;
  std::string ObservedRevision;
  std::string ResultETag;
  std::string Refusal;
  std::optional<protocol::PolicyTransactionError> Error;
  std::string CreatedAt;
  std::string UpdatedAt;

  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("version", s.Version);
    f("operation", s.Operation);
    f("transaction_id", s.TransactionID);
    f("state", s.State);
    f("acknowledged", s.Acknowledged);
    f("expected_etag", s.ExpectedETag);
    f("source_revision", s.SourceRevision, base::kOmitEmpty);
    f("source_bundle_id", s.SourceBundleID, base::kOmitEmpty);
    f("artifact_sha256", s.ArtifactSHA256, base::kOmitEmpty);
    f("expected_revision", s.ExpectedRevision, base::kOmitEmpty);
    f("target_revision", s.TargetRevision, base::kOmitEmpty);
    f("actual_revision", s.ActualRevision, base::kOmitEmpty);
    f("observed_revision", s.ObservedRevision, base::kOmitEmpty);
    f("result_etag", s.ResultETag, base::kOmitEmpty);
    f("refusal", s.Refusal, base::kOmitEmpty);
    f("error", s.Error, base::kOmitEmpty);
    f("created_at", s.CreatedAt);
    f("updated_at", s.UpdatedAt);
  }

  // Whether the state is final.
  bool Done() const;
  // Copies the engine's answer into the receipt.
  void apply(const protocol::PolicyTransaction& t);
  base::Error validate() const;
  // The file form: validated, two-space indented, one newline at the end.
  base::Result<std::string> Encode() const;

  friend bool operator==(const Receipt& a, const Receipt& b);
};

base::Result<Receipt> ParseReceipt(std::string_view data);

// The five final state words.
bool isDoneState(std::string_view state);
bool lowerUUID(std::string_view id);

}  // namespace nv::nvpolicy
