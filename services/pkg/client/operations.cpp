#include "client/operations.h"

#include <arpa/inet.h>

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

template <class T>
base::Result<T> get(Client& c, std::string_view name, const Argument& arg = Argument::none()) {
  return Call<T>(base::Context::background(), c, name, arg);
}

template <class T>
base::Result<std::vector<T>> getSlice(Client& c, std::string_view name) {
  return get<std::vector<T>>(c, name);
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A textual IPv4 or IPv6 address without a zone.
bool is_ip(std::string_view text) {
  std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

bool isNull(const base::RawJson& data) {
  std::string_view t = trim_space(data.text);
  return t.empty() || t == "null";
}

base::Result<OperationResult> Client::Operation(const base::Context& ctx, std::string_view name, const Argument& arg) {
  if (arg.error) return errorf("encode %s: %w", {name, arg.error});
  protocol::Request req;
  req.Cmd = std::string(name);
  if (arg.json) req.Args.text = *arg.json;
  auto r = Do(ctx, "POST", "/v1/operations", {}, base::marshal(req), "application/json", {}, {200, 202});
  if (!r) return r.error();
  return OperationResult{r->StatusCode, std::move(r->Data), r->RequestID, r->EngineInstance};
}

base::Result<std::optional<base::JsonValue>> Client::Execute(std::string_view name, const Argument& arg) {
  auto r = Operation(base::Context::background(), name, arg);
  if (!r) return r.error();
  if (isNull(r->Data)) return std::optional<base::JsonValue>();
  auto value = base::parse_json(r->Data.text);
  if (!value) return errorf("unmarshal %s: %w", {name, value.error()});
  return std::optional<base::JsonValue>(std::move(*value));
}

base::Result<protocol::Statistics> Client::GetStatistics() { return get<protocol::Statistics>(*this, "show statistics"); }
base::Result<protocol::VersionInfo> Client::GetVersion() { return get<protocol::VersionInfo>(*this, "show version"); }
base::Result<std::vector<protocol::Command>> Client::GetCommands() {
  return getSlice<protocol::Command>(*this, "show commands");
}
base::Result<protocol::Uptime> Client::GetUptime() { return get<protocol::Uptime>(*this, "show uptime"); }
base::Result<protocol::Health> Client::GetHealth() { return get<protocol::Health>(*this, "show health"); }
base::Result<std::vector<protocol::LcoreStats>> Client::GetLcoreStats() {
  return getSlice<protocol::LcoreStats>(*this, "show per-lcore-stats");
}
base::Result<protocol::FlowTable> Client::GetFlowTable() { return get<protocol::FlowTable>(*this, "show flow-table"); }
base::Result<protocol::FlowlogStats> Client::GetFlowlogStats() {
  return get<protocol::FlowlogStats>(*this, "show flowlog-stats");
}
base::Result<std::vector<protocol::PortStats>> Client::GetPorts() {
  return getSlice<protocol::PortStats>(*this, "show ports");
}
base::Result<protocol::Incidents> Client::GetIncidents() { return get<protocol::Incidents>(*this, "show incidents"); }
base::Result<protocol::IncidentLatest> Client::GetIncidentLatest() {
  return get<protocol::IncidentLatest>(*this, "show incident-latest");
}
base::Result<std::vector<protocol::PluginStats>> Client::GetPluginStats() {
  return getSlice<protocol::PluginStats>(*this, "show plugin-stats");
}
base::Result<protocol::SubscribersSummary> Client::GetSubscribers() {
  return get<protocol::SubscribersSummary>(*this, "show subscribers");
}
base::Result<protocol::Subscriber> Client::GetSubscriber(std::string_view address) {
  return get<protocol::Subscriber>(*this, "show subscriber", Argument::text(address));
}

base::Error Client::SetSubscriberName(std::string_view address, std::string_view name) {
  if (trim_space(name).empty()) return base::new_error("subscriber name must not be empty");
  if (trim_space(name) != name) return base::new_error("subscriber name must not have leading or trailing whitespace");
  // The engine splits its one argument at the first space or tab, so an address that
  // is not exactly an address would move part of itself into the name.
  if (!is_ip(address)) return errorf("subscriber address %q is not an IPv4 or IPv6 address", {address});
  std::string arg = std::string(address) + " " + std::string(name);
  auto r = Operation(base::Context::background(), "set subscriber-name", Argument::text(arg));
  return r ? Error() : r.error();
}

base::Error Client::ClearSubscriberName(std::string_view address) {
  auto r = Operation(base::Context::background(), "clear subscriber-name", Argument::text(address));
  return r ? Error() : r.error();
}

base::Result<protocol::ClearDHCPLeaseResult> Client::ClearDHCPLease(std::string_view address) {
  return get<protocol::ClearDHCPLeaseResult>(*this, "clear dhcp-lease", Argument::text(address));
}
base::Result<protocol::DHCPLeases> Client::GetDHCPLeases() { return get<protocol::DHCPLeases>(*this, "show dhcp-leases"); }
base::Result<protocol::GeoIPStatusResponse> Client::GeoIPStatus() {
  return get<protocol::GeoIPStatusResponse>(*this, "geoip.status");
}
base::Result<protocol::GeoIPReloadResponse> Client::GeoIPReload() {
  return get<protocol::GeoIPReloadResponse>(*this, "geoip.reload");
}

base::Result<protocol::GeoIPLookupResponse> Client::GeoIPLookup(const protocol::GeoIPLookupRequest& req) {
  bool has_ip = !req.IP.empty();
  bool has_asn = req.ASN.has_value();
  if (has_ip == has_asn || (has_ip && !is_ip(req.IP)))
    return base::new_error("GEOIP_INVALID_ARGUMENT: expected exactly one valid ip or uint32 asn");
  return get<protocol::GeoIPLookupResponse>(*this, "geoip.lookup", Argument::record(req));
}

}  // namespace nv::client
