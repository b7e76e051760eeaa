#include "client/policy.h"

#include <sys/random.h>

#include <cerrno>

#include "base/sys_error.h"
#include "client/operations.h"

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

bool is_hex(char c, bool upper_ok) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_ok && c >= 'A' && c <= 'F');
}

bool lower_hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!is_hex(c, false)) return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The digits of a strong quoted ETag ("<32 lower-case hex>"), or none.
std::optional<std::string> quoted_etag(const std::string& header) {
  if (header.size() != 34 || header.front() != '"' || header.back() != '"') return std::nullopt;
  std::string digits = header.substr(1, 32);
  if (!lower_hex(digits, 32)) return std::nullopt;
  return digits;
}

}  // namespace

base::Result<std::string> NewTransactionID() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::sys_error(errno);
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 0xF];
  }
  return id;
}

Error checkTransactionID(const std::string& id) {
  static const size_t groups[] = {8, 4, 4, 4, 12};
  size_t pos = 0;
  bool ok = true;
  for (size_t g = 0; g < 5 && ok; ++g) {
    for (size_t i = 0; i < groups[g] && ok; ++i, ++pos) ok = pos < id.size() && is_hex(id[pos], true);
    if (g < 4 && ok) ok = pos < id.size() && id[pos++] == '-';
  }
  if (!ok || pos != id.size()) return errorf("transaction ID %q is not a UUID", {id});
  return {};
}

base::Result<HeaderFields> ifMatch(const std::string& etag) {
  if (!lower_hex(etag, 32)) return errorf("policy ETag %q is not 32 lowercase hex digits", {etag});
  return HeaderFields{{"If-Match", "\"" + etag + "\""}};
}

Error CheckMapName(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 31 && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) return errorf("map name %q must be 1-31 characters of [a-z_][a-z0-9_]*", {name});
  return {};
}

Error CheckMapVersion(const std::string& version) {
  if (version != "absent" && !lower_hex(version, 64))
    return errorf("expected map version %q must be 64 lowercase hex digits or %q", {version, "absent"});
  return {};
}

base::Result<protocol::PolicyStatus> Client::Policy(const base::Context& ctx) {
  auto r = Do(ctx, "GET", "/v1/policy", {}, std::nullopt, "", {}, {200});
  if (!r) return r.error();
  protocol::PolicyStatus status;
  if (Error e = base::unmarshal(r->Data.text, status)) return errorf("%w: policy status: %v", {ErrMalformedResponse, e});
  if (auto header = r->Header.get("ETag")) {
    auto digits = quoted_etag(*header);
    if (!digits || !status.PolicyETag || *digits != *status.PolicyETag)
      return errorf("%w: ETag %s does not match policy_etag", {ErrMalformedResponse, *header});
  }
  return status;
}

base::Result<PolicyResult> Client::PublishPolicy(const base::Context& ctx, const std::string& id,
                                                 const std::string& etag, const std::string& artifact) {
  if (Error e = checkTransactionID(id)) return e;
  if (artifact.size() > kMaxUploadBytes)
    return errorf("policy artifact is %d bytes, over the %d byte limit", {artifact.size(), kMaxUploadBytes});
  auto header = ifMatch(etag);
  if (!header) return header.error();
  return policyTransaction(ctx, "PUT", "/v1/policy/transactions/" + lower(id) + "/artifact", artifact,
                           "application/octet-stream", *header);
}

base::Result<PolicyResult> Client::RollbackPolicy(const base::Context& ctx, const std::string& id,
                                                  const std::string& etag) {
  if (Error e = checkTransactionID(id)) return e;
  auto header = ifMatch(etag);
  if (!header) return header.error();
  return policyTransaction(ctx, "POST", "/v1/policy/transactions/" + lower(id) + "/rollback", "{}",
                           "application/json", *header);
}

base::Result<PolicyResult> Client::policyTransaction(const base::Context& ctx, std::string_view method,
                                                     const std::string& path, std::string body,
                                                     std::string_view content_type, const HeaderFields& if_match) {
  auto r = Do(ctx, method, path, {}, std::move(body), content_type, if_match, {200, 202});
  if (!r) return r.error();
  PolicyResult result;
  result.StatusCode = r->StatusCode;
  result.Location = r->Header.get("Location").value_or("");
  if (Error e = base::unmarshal(r->Data.text, result.Transaction))
    return errorf("%w: policy transaction: %v", {ErrMalformedResponse, e});
  if (auto header = r->Header.get("ETag")) {
    auto digits = quoted_etag(*header);
    if (!digits) return errorf("%w: ETag %s", {ErrMalformedResponse, *header});
    result.ETag = *digits;
  }
  return result;
}

base::Result<protocol::PolicyTransaction> Client::PolicyTransaction(const base::Context& ctx, const std::string& id) {
  if (Error e = checkTransactionID(id)) return e;
  auto r = Do(ctx, "GET", "/v1/policy/transactions/" + lower(id), {}, std::nullopt, "", {}, {200});
  if (!r) return r.error();
  protocol::PolicyTransaction tx;
  if (Error e = base::unmarshal(r->Data.text, tx)) return errorf("%w: policy transaction: %v", {ErrMalformedResponse, e});
  return tx;
}

base::Result<MapPutResult> Client::PutMap(const base::Context& ctx, const std::string& name, const std::string& version,
                                          const std::string& file) {
  if (Error e = CheckMapName(name)) return e;
  if (Error e = CheckMapVersion(version)) return e;
  if (file.size() > kMaxUploadBytes)
    return errorf("map file is %d bytes, over the %d byte limit", {file.size(), kMaxUploadBytes});
  auto r = Do(ctx, "PUT", "/v1/maps/" + name, {{"expected_version", {version}}}, file, "application/octet-stream", {},
              {200});
  if (!r) return r.error();
  if (isNull(r->Data)) return errorf("%w: PUT /v1/maps/%s: no data", {ErrMalformedResponse, name});
  return MapPutResult{std::move(r->Data), r->RequestID, r->EngineInstance};
}

}  // namespace nv::client
