// The client of the engine's HTTP/JSON API, bound to one endpoint: the engine's local
// Unix socket (trusted only after its path and peer checks) or an engine on a router
// over HTTPS with a client certificate and TLS 1.3. Every request goes through Do,
// which stamps it with a fresh request id, bounds its time and answer size, and
// accepts only a well-formed envelope that echoes that id.
//
// The library has no default socket path and reads no configuration of its own:
// callers find the socket or URL and pass it in.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/json_value.h"
#include "base/result.h"
#include "client/errors.h"
#include "client/transport.h"
#include "protocol/replies.h"
#include "protocol/wire.h"

namespace nv::client {

class HttpsEndpoint;

struct ClientOptions {
  std::string Socket;
  std::optional<uint32_t> ServiceUID;
  std::string APIURL;
  std::string TLSCert;
  std::string TLSKey;
  std::string TLSCA;
  std::string TLSServerName;
  base::Duration Timeout{0};
};

struct Response {
  int StatusCode = 0;
  Headers Header;
  std::string RequestID;
  std::string EngineInstance;
  base::RawJson Data;
};

using Query = std::map<std::string, std::vector<std::string>>;
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// An operation's argument as JSON text, or none.
struct Argument {
  std::optional<std::string> json;
  base::Error error;  // why the value could not be encoded
  static Argument none() { return {}; }
  static Argument text(std::string_view s);
  template <class T>
  static Argument record(const T& r) {
    return {base::marshal(r), {}};
  }
};

struct OperationResult {
  int StatusCode = 0;
  base::RawJson Data;
  std::string RequestID;
  std::string EngineInstance;
};

struct PolicyResult {
  int StatusCode = 0;
  std::string Location;
  std::string ETag;
  protocol::PolicyTransaction Transaction;
};

struct MapPutResult {
  base::RawJson Data;
  std::string RequestID;
  std::string EngineInstance;
};

inline constexpr base::Duration kDefaultTimeout = std::chrono::seconds(15);
inline constexpr size_t kMaxResponseBytes = 1048576;
inline constexpr int64_t kAPIVersion = 1;
inline constexpr int64_t kCatalogueSchemaVersion = 1;
inline constexpr int kCatalogueMaxLimit = 500;
inline constexpr int kCatalogueWalks = 4;
inline constexpr size_t kMaxUploadBytes = 1048576;

class Client {
 public:
  static base::Result<std::unique_ptr<Client>> New(const ClientOptions& opts);
  ~Client();

  base::Error Connect();
  base::Error Close();
  bool IsConnected() const { return connected_.load(); }
  const std::string& SocketPath() const { return socketPath_; }
  const std::string& Endpoint() const { return endpoint_; }

  // One request: path without query; body none or bytes (an empty body is a body);
  // accepted: the statuses that count as success for this call.
  base::Result<Response> Do(const base::Context& ctx, std::string_view method, std::string_view path,
                            const Query& query, const std::optional<std::string>& body,
                            std::string_view content_type, const HeaderFields& headers,
                            std::initializer_list<int> accepted);

  // Operations.
  base::Result<OperationResult> Operation(const base::Context& ctx, std::string_view name, const Argument& arg);
  // The data as a generic value with exact number text; none for empty or null data.
  base::Result<std::optional<base::JsonValue>> Execute(std::string_view name, const Argument& arg);
  base::Result<protocol::Statistics> GetStatistics();
  base::Result<protocol::VersionInfo> GetVersion();
  base::Result<std::vector<protocol::Command>> GetCommands();
  base::Result<protocol::Uptime> GetUptime();
  base::Result<protocol::Health> GetHealth();
  base::Result<std::vector<protocol::LcoreStats>> GetLcoreStats();
  base::Result<protocol::FlowTable> GetFlowTable();
  base::Result<protocol::FlowlogStats> GetFlowlogStats();
  base::Result<std::vector<protocol::PortStats>> GetPorts();
  base::Result<protocol::Incidents> GetIncidents();
  base::Result<protocol::IncidentLatest> GetIncidentLatest();
  base::Result<std::vector<protocol::PluginStats>> GetPluginStats();
  base::Result<protocol::SubscribersSummary> GetSubscribers();
  base::Result<protocol::Subscriber> GetSubscriber(std::string_view address);
  base::Error SetSubscriberName(std::string_view address, std::string_view name);
  base::Error ClearSubscriberName(std::string_view address);
  base::Result<protocol::ClearDHCPLeaseResult> ClearDHCPLease(std::string_view address);
  base::Result<protocol::DHCPLeases> GetDHCPLeases();
  base::Result<protocol::GeoIPStatusResponse> GeoIPStatus();
  base::Result<protocol::GeoIPReloadResponse> GeoIPReload();
  base::Result<protocol::GeoIPLookupResponse> GeoIPLookup(const protocol::GeoIPLookupRequest& req);

  // Capabilities and catalogue.
  base::Result<protocol::Capabilities> Capabilities(const base::Context& ctx);
  base::Result<protocol::CataloguePage> CataloguePage(const base::Context& ctx, int limit, const std::string& cursor);
  base::Result<protocol::CataloguePage> CatalogueAll(const base::Context& ctx, int limit);

  // Policy transactions and maps.
  base::Result<protocol::PolicyStatus> Policy(const base::Context& ctx);
  base::Result<PolicyResult> PublishPolicy(const base::Context& ctx, const std::string& id, const std::string& etag,
                                           const std::string& artifact);
  base::Result<PolicyResult> RollbackPolicy(const base::Context& ctx, const std::string& id, const std::string& etag);
  base::Result<protocol::PolicyTransaction> PolicyTransaction(const base::Context& ctx, const std::string& id);
  base::Result<MapPutResult> PutMap(const base::Context& ctx, const std::string& name, const std::string& version,
                                    const std::string& file);

 private:
  Client() = default;
  base::Result<protocol::CataloguePage> catalogueWalk(const base::Context& ctx, int limit);
  base::Result<PolicyResult> policyTransaction(const base::Context& ctx, std::string_view method,
                                               const std::string& path, std::string body,
                                               std::string_view content_type, const HeaderFields& if_match);

  std::string socketPath_;
  std::string endpoint_;
  std::string base_;  // scheme and host of every request URL
  std::string host_;  // the Host header
  base::Duration timeout_{kDefaultTimeout};
  std::optional<uint32_t> serviceUID_;
  std::shared_ptr<const HttpsEndpoint> https_;
  std::unique_ptr<Transport> transport_;
  std::atomic<bool> connected_{false};
};

// 32 lower-case hex digits from the system's cryptographic random source.
base::Result<std::string> newRequestID();

// The envelope checks, in order; every failure wraps ErrMalformedResponse.
base::Result<protocol::Envelope> decodeEnvelope(int status, const Headers& headers, const std::string& body,
                                                const std::string& request_id);

APIError newAPIError(int status, const Headers& headers, const protocol::Envelope& env);

}  // namespace nv::client
