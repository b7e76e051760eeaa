// The records in which the engine's HTTP/JSON API travels: the operation request, the
// answer envelope and its error object, and the control-plane records (capabilities,
// catalogue pages, policy status and transactions). JSON rules: base/json_codec.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"

namespace nv::protocol {

using base::ExactNumber;
using base::kOmitEmpty;
using base::RawJson;

// The body of POST /v1/operations.
struct Request {
  static constexpr std::string_view json_record = "Request";
  std::string Cmd;
  RawJson Args;  // the argument's JSON text; left out when there is none
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("cmd", s.Cmd);
    f("args", s.Args, kOmitEmpty);
  }
};

struct Error {
  static constexpr std::string_view json_record = "Error";
  std::string Code;
  std::string Message;
  bool Retryable = false;
  RawJson Details;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", s.Code);
    f("message", s.Message);
    f("retryable", s.Retryable);
    f("details", s.Details, kOmitEmpty);
  }
};

// Every answer of the engine API; a valid one carries exactly one of data and error.
struct Envelope {
  static constexpr std::string_view json_record = "Envelope";
  std::string RequestID;
  std::string EngineInstance;
  RawJson Data;
  std::optional<Error> Err;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("request_id", s.RequestID);
    f("engine_instance", s.EngineInstance);
    f("data", s.Data, kOmitEmpty);
    f("error", s.Err, kOmitEmpty);
  }
};

struct PolicyTransactionError {
  static constexpr std::string_view json_record = "PolicyTransactionError";
  std::string Code;
  std::optional<std::string> Reason;
  std::optional<std::string> Message;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", s.Code);
    f("reason", s.Reason);
    f("message", s.Message);
  }
};

struct PolicyTransaction {
  static constexpr std::string_view json_record = "PolicyTransaction";
  std::string TransactionID;
  std::string Operation;
  std::string State;
  bool Done = false;
  std::optional<std::string> ExpectedETag;
  std::optional<std::string> ResultETag;
  std::optional<std::string> ExpectedRevision;
  std::optional<std::string> TargetRevision;
  std::optional<std::string> ActualRevision;
  std::optional<std::string> ObservedRevision;
  std::optional<std::string> ArtifactSHA256;
  std::string ArtifactBytes;
  std::optional<std::string> BundleID;
  std::optional<std::string> BundleGeneration;
  std::string ElapsedMS;
  std::optional<PolicyTransactionError> Err;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("transaction_id", s.TransactionID);
    f("operation", s.Operation);
    f("state", s.State);
    f("done", s.Done);
    f("expected_etag", s.ExpectedETag);
    f("result_etag", s.ResultETag);
    f("expected_revision", s.ExpectedRevision);
    f("target_revision", s.TargetRevision);
    f("actual_revision", s.ActualRevision);
    f("observed_revision", s.ObservedRevision);
    f("artifact_sha256", s.ArtifactSHA256);
    f("artifact_bytes", s.ArtifactBytes);
    f("bundle_id", s.BundleID);
    f("bundle_generation", s.BundleGeneration);
    f("elapsed_ms", s.ElapsedMS);
    f("error", s.Err);
  }
};

// How the client reads the details of a failed operation or policy call.
struct OperationErrorDetails {
  static constexpr std::string_view json_record = "OperationErrorDetails";
  std::string OperationCode;
  RawJson OperationError;
  std::string Reason;
  std::optional<PolicyTransaction> Transaction;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("operation_code", s.OperationCode, kOmitEmpty);
    f("operation_error", s.OperationError, kOmitEmpty);
    f("reason", s.Reason, kOmitEmpty);
    f("transaction", s.Transaction, kOmitEmpty);
  }
};

struct OperationCapability {
  static constexpr std::string_view json_record = "OperationCapability";
  std::string Name;
  std::optional<std::string> Owner;
  std::string Class;
  bool Available = false;
  std::optional<std::string> Reason;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("owner", s.Owner);
    f("class", s.Class);
    f("available", s.Available);
    f("reason", s.Reason);
  }
};

struct Availability {
  static constexpr std::string_view json_record = "Availability";
  bool Available = false;
  std::optional<std::string> Reason;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("available", s.Available);
    f("reason", s.Reason);
  }
};

struct LiveCapability {
  static constexpr std::string_view json_record = "LiveCapability";
  Availability Avail;  // its members stand at this object's own level
  std::vector<std::string> Fields;
  std::vector<std::string> Columns;
  std::vector<std::string> Operations;
  std::map<std::string, ExactNumber> Limits;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    Availability::fields(s.Avail, f);
    f("fields", s.Fields, kOmitEmpty);
    f("columns", s.Columns, kOmitEmpty);
    f("operations", s.Operations, kOmitEmpty);
    f("limits", s.Limits, kOmitEmpty);
  }
};

// The engine's build identity: the capabilities' build and the answer of "show version".
struct VersionInfo {
  static constexpr std::string_view json_record = "VersionInfo";
  std::string Engine;
  std::string Version;
  std::string BuildDate;
  std::string BuildTime;
  std::string Arch;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("engine", s.Engine);
    f("version", s.Version);
    f("build_date", s.BuildDate);
    f("build_time", s.BuildTime);
    f("arch", s.Arch);
  }
};

struct Capabilities {
  static constexpr std::string_view json_record = "Capabilities";
  int64_t APIVersion = 0;
  std::vector<std::string> RequiredFeatures;
  std::optional<std::string> BackendID;
  std::optional<std::string> BackendIDUnavailable;
  std::string EngineInstance;
  VersionInfo Build;
  std::vector<OperationCapability> Operations;
  Availability Catalogue;
  Availability PolicyPublication;
  LiveCapability Live;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("api_version", s.APIVersion);
    f("required_features", s.RequiredFeatures);
    f("backend_id", s.BackendID);
    f("backend_id_unavailable", s.BackendIDUnavailable);
    f("engine_instance", s.EngineInstance);
    f("build", s.Build);
    f("operations", s.Operations);
    f("catalogue", s.Catalogue);
    f("policy_publication", s.PolicyPublication);
    f("live", s.Live);
  }

  // The first operation whose name equals name byte for byte.
  std::optional<OperationCapability> Operation(std::string_view name) const;
};

struct CatalogueCategory {
  static constexpr std::string_view json_record = "CatalogueCategory";
  std::string Slug;
  std::optional<std::string> Label;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("slug", s.Slug);
    f("label", s.Label);
  }
};

struct CatalogueMetadata {
  static constexpr std::string_view json_record = "CatalogueMetadata";
  std::optional<std::string> Vendor;
  std::vector<std::string> Country;
  std::optional<std::string> Description;
  std::optional<std::string> Homepage;
  std::optional<std::string> ImageURL;
  std::vector<std::string> Tags;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("vendor", s.Vendor, kOmitEmpty);
    f("country", s.Country, kOmitEmpty);
    f("description", s.Description, kOmitEmpty);
    f("homepage", s.Homepage, kOmitEmpty);
    f("image_url", s.ImageURL, kOmitEmpty);
    f("tags", s.Tags, kOmitEmpty);
  }
};

struct CatalogueItem {
  static constexpr std::string_view json_record = "CatalogueItem";
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string Origin;
  std::string State;
  std::vector<CatalogueCategory> Categories;
  CatalogueMetadata Metadata;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.ID);
    f("name", s.Name);
    f("slug", s.Slug);
    f("origin", s.Origin);
    f("state", s.State);
    f("categories", s.Categories);
    f("metadata", s.Metadata);
  }
};

struct CataloguePage {
  static constexpr std::string_view json_record = "CataloguePage";
  int64_t SchemaVersion = 0;
  std::string BackendID;
  std::string EngineInstance;
  std::string BundleID;
  std::string Revision;
  std::string Generation;
  std::vector<CatalogueItem> Items;
  std::optional<std::string> NextCursor;
  std::vector<std::string> AvailableMetadata;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("schema_version", s.SchemaVersion);
    f("backend_id", s.BackendID);
    f("engine_instance", s.EngineInstance);
    f("bundle_id", s.BundleID);
    f("revision", s.Revision);
    f("generation", s.Generation);
    f("items", s.Items);
    f("next_cursor", s.NextCursor);
    f("available_metadata", s.AvailableMetadata);
  }

  // The five identity texts are equal: pages of one consistent catalogue.
  bool SameIdentity(const CataloguePage& other) const;
};

struct PolicyPublication {
  static constexpr std::string_view json_record = "PolicyPublication";
  std::string Status;
  std::optional<std::string> Reason;
  std::optional<std::string> PendingTransactionID;
  std::optional<std::string> PendingTransactionState;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("status", s.Status);
    f("reason", s.Reason);
    f("pending_transaction_id", s.PendingTransactionID);
    f("pending_transaction_state", s.PendingTransactionState);
  }
};

struct PolicyStatus {
  static constexpr std::string_view json_record = "PolicyStatus";
  std::optional<std::string> PolicyETag;
  std::string PolicyRevision;
  std::optional<std::string> ArtifactSHA256;
  std::optional<std::string> BundleID;
  std::optional<std::string> BundleGeneration;
  bool PolicyBound = false;
  PolicyPublication Publication;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("policy_etag", s.PolicyETag);
    f("policy_revision", s.PolicyRevision);
    f("artifact_sha256", s.ArtifactSHA256);
    f("bundle_id", s.BundleID);
    f("bundle_generation", s.BundleGeneration);
    f("policy_bound", s.PolicyBound);
    f("publication", s.Publication);
  }
};

// The detected kind of a subscriber's device. Read from a JSON string or from an
// object whose "detected" member is a string; written as {"detected": <text>}.
struct Device {
  std::string Detected;
  base::Error decode_json(const base::JsonValue& v, std::string_view raw);
  std::string encode_json() const;
  friend bool operator==(const Device&, const Device&) = default;
};

}  // namespace nv::protocol
