#include "nvpolicy/receipt.h"

#include "base/json_codec.h"
#include "nvpolicy/strict_json.h"
#include "nvpolicy/vocabulary.h"

namespace nv::nvpolicy {

namespace {

bool known_state(std::string_view s) {
  return s == "pending" || s == "refused" || s == "preparing" || s == "published" || s == "activated" ||
         s == "rejected" || s == "rolled_back" || s == "recovery_required";
}

// The receipt's own form of JSON text: < > & written as escapes, so a receipt shown in
// a web page or a log stays inert.
void put_string(std::string& out, std::string_view s) {
  base::JsonWriter w;
  w.string(s);
  for (char c : w.take()) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
}

void put_optional(std::string& out, const std::optional<std::string>& s) {
  if (s) put_string(out, *s);
  else out += "null";
}

}  // namespace

bool isDoneState(std::string_view s) {
  return s == "refused" || s == "rejected" || s == "activated" || s == "rolled_back" || s == "recovery_required";
}

bool lowerUUID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (id[i] != '-') return false;
    } else if (!lower_hex(id.substr(i, 1), 1)) {
      return false;
    }
  }
  return true;
}

bool Receipt::Done() const { return isDoneState(State); }

void Receipt::apply(const protocol::PolicyTransaction& t) {
  State = t.State;
  Refusal.clear();
  auto take = [](std::string& mine, const std::optional<std::string>& theirs) {
    if (theirs) mine = *theirs;
  };
  take(ExpectedRevision, t.ExpectedRevision);
  take(TargetRevision, t.TargetRevision);
  take(ActualRevision, t.ActualRevision);
  take(ObservedRevision, t.ObservedRevision);
  take(ResultETag, t.ResultETag);
  take(ArtifactSHA256, t.ArtifactSHA256);
  Error = t.Err;
}

base::Error Receipt::validate() const {
  if (Version != 1) return base::errorf("receipt version %d is not %d", {static_cast<long long>(Version), 1});
  if (Operation != "publish" && Operation != "rollback") return base::errorf("receipt operation %q is unknown", {Operation});
  if (!lowerUUID(TransactionID)) return base::errorf("receipt transaction_id %q is not a lowercase UUID", {TransactionID});
  if (!known_state(State)) return base::errorf("receipt state %q is unknown", {State});
  if (!lower_hex(ExpectedETag, 32)) return base::errorf("receipt expected_etag %q is malformed", {ExpectedETag});
  if (Operation == "publish" && !lower_hex(ArtifactSHA256, 64))
    return base::errorf("publication receipt artifact_sha256 %q is malformed", {ArtifactSHA256});
  if (Acknowledged && !Done()) return base::errorf("receipt is acknowledged but %s", {State});
  if (State == "activated" && (ResultETag.empty() || TargetRevision.empty()))
    return base::new_error("activated receipt lacks its result ETag or target revision");
  if (CreatedAt.empty() || UpdatedAt.empty()) return base::new_error("receipt timestamps are missing");
  const struct {
    const char* key;
    const std::string& value;
    size_t digits;
  } forms[] = {{"artifact_sha256", ArtifactSHA256, 64},  {"source_revision", SourceRevision, 16},
               {"source_bundle_id", SourceBundleID, 16}, {"expected_revision", ExpectedRevision, 16},
               {"target_revision", TargetRevision, 16},  {"actual_revision", ActualRevision, 16},
               {"observed_revision", ObservedRevision, 16}, {"result_etag", ResultETag, 32}};
  for (const auto& form : forms)
    if (!form.value.empty() && !lower_hex(form.value, form.digits))
      return base::errorf("receipt %s %q is malformed", {form.key, form.value});
  return {};
}

base::Result<std::string> Receipt::Encode() const {
  if (base::Error e = validate()) return e;
  std::string out = "{";
  bool first = true;
  auto key = [&](std::string_view name) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    put_string(out, name);
    out += ": ";
  };
  fields(*this, [&](std::string_view name, const auto& value, int flags = 0) {
    using T = std::decay_t<decltype(value)>;
    if ((flags & base::kOmitEmpty) && base::json_empty(value)) return;
    key(name);
    if constexpr (std::is_same_v<T, std::string>) {
      put_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, int64_t>) {
      out += std::to_string(value);
    } else {
      out += "{\n    \"code\": ";
      put_string(out, value->Code);
      out += ",\n    \"reason\": ";
      put_optional(out, value->Reason);
      out += ",\n    \"message\": ";
      put_optional(out, value->Message);
      out += "\n  }";
    }
  });
  out += "\n}\n";
  return out;
}

bool operator==(const Receipt& a, const Receipt& b) {
  auto same_error = [](const std::optional<protocol::PolicyTransactionError>& x,
                       const std::optional<protocol::PolicyTransactionError>& y) {
    if (!x || !y) return !x && !y;
    return x->Code == y->Code && x->Reason == y->Reason && x->Message == y->Message;
  };
  return a.Version == b.Version && a.Operation == b.Operation && a.TransactionID == b.TransactionID &&
         a.State == b.State && a.Acknowledged == b.Acknowledged && a.ExpectedETag == b.ExpectedETag &&
         a.SourceRevision == b.SourceRevision && a.SourceBundleID == b.SourceBundleID &&
         a.ArtifactSHA256 == b.ArtifactSHA256 && a.ExpectedRevision == b.ExpectedRevision &&
         a.TargetRevision == b.TargetRevision && a.ActualRevision == b.ActualRevision &&
         a.ObservedRevision == b.ObservedRevision && a.ResultETag == b.ResultETag && a.Refusal == b.Refusal &&
         same_error(a.Error, b.Error) && a.CreatedAt == b.CreatedAt && a.UpdatedAt == b.UpdatedAt;
}

base::Result<Receipt> ParseReceipt(std::string_view data) {
  if (data.size() > kMaxReceiptBytes)
    return base::errorf("receipt is %d bytes; maximum is %d",
                        {static_cast<unsigned long long>(data.size()), static_cast<unsigned long long>(kMaxReceiptBytes)});
  size_t end = strict::first_value_end(data);
  auto parsed = base::parse_json(data.substr(0, end));
  if (!parsed) return base::errorf("decode receipt: %w", {parsed.error()});
  Receipt r;
  if (base::Error e = strict::decode(*parsed, r, "")) return base::errorf("decode receipt: %w", {e});
  for (size_t i = end; i < data.size(); ++i)
    if (data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r')
      return base::new_error("receipt has trailing data");
  if (base::Error e = r.validate()) return e;
  return r;
}

}  // namespace nv::nvpolicy
