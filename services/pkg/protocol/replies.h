// The records that the engine's named operations answer with ("show statistics",
// "geoip.lookup" and the rest). JSON rules: base/json_codec.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"

namespace nv::protocol {

struct FlowTableLifetime {
  static constexpr std::string_view json_record = "FlowTableLifetime";
  uint32_t RetiredPendingDepth = 0;
  uint32_t RetiredPendingHighWater = 0;
  uint64_t AllocBackpressureTotal = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("retired_pending_depth", s.RetiredPendingDepth);
    f("retired_pending_high_water", s.RetiredPendingHighWater);
    f("alloc_backpressure_total", s.AllocBackpressureTotal);
  }
};

struct Statistics {
  static constexpr std::string_view json_record = "Statistics";
  uint64_t UptimeSeconds = 0;
  uint64_t RxPackets = 0;
  uint64_t RxBytes = 0;
  uint64_t TxPackets = 0;
  uint64_t TxBytes = 0;
  uint64_t DroppedPackets = 0;
  uint64_t BlockedPackets = 0;
  uint64_t TxShortfallPackets = 0;
  uint64_t TxShortfallEvents = 0;
  uint64_t TxDeferredEnqueued = 0;
  uint64_t TxDeferredDrained = 0;
  uint64_t TxDeferredDropped = 0;
  uint64_t TxDeferredQueueDepth = 0;
  uint64_t TxDeferredQueueHighWater = 0;
  uint64_t FlowsActive = 0;
  uint64_t FlowsCreated = 0;
  uint64_t FlowsExpired = 0;
  uint64_t FlowsIdentified = 0;
  uint16_t Ports = 0;
  std::optional<FlowTableLifetime> Lifetime;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("uptime_seconds", s.UptimeSeconds);
    f("rx_packets", s.RxPackets);
    f("rx_bytes", s.RxBytes);
    f("tx_packets", s.TxPackets);
    f("tx_bytes", s.TxBytes);
    f("dropped_packets", s.DroppedPackets);
    f("blocked_packets", s.BlockedPackets);
    f("tx_shortfall_packets", s.TxShortfallPackets, kOmitEmpty);
    f("tx_shortfall_events", s.TxShortfallEvents, kOmitEmpty);
    f("tx_deferred_enqueued", s.TxDeferredEnqueued, kOmitEmpty);
    f("tx_deferred_drained", s.TxDeferredDrained, kOmitEmpty);
    f("tx_deferred_dropped", s.TxDeferredDropped, kOmitEmpty);
    f("tx_deferred_queue_depth", s.TxDeferredQueueDepth, kOmitEmpty);
    f("tx_deferred_queue_high_water", s.TxDeferredQueueHighWater, kOmitEmpty);
    f("flows_active", s.FlowsActive);
    f("flows_created", s.FlowsCreated);
    f("flows_expired", s.FlowsExpired);
    f("flows_identified", s.FlowsIdentified);
    f("ports", s.Ports, kOmitEmpty);
    f("lifetime", s.Lifetime, kOmitEmpty);
  }
};

struct FlowTable {
  static constexpr std::string_view json_record = "FlowTable";
  uint64_t ActiveFlows = 0;
  uint32_t Capacity = 0;
  uint32_t PctFull = 0;
  uint64_t FlowsCreated = 0;
  uint64_t FlowsExpired = 0;
  uint64_t FlowsIdentified = 0;
  uint64_t Lookups = 0;
  uint64_t Hits = 0;
  uint64_t Misses = 0;
  uint64_t Inserts = 0;
  uint64_t Evictions = 0;
  uint64_t Expirations = 0;
  double HitRatePct = 0;
  std::optional<double> ForecastFullSec;
  std::optional<FlowTableLifetime> Lifetime;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("active_flows", s.ActiveFlows);
    f("capacity", s.Capacity);
    f("pct_full", s.PctFull);
    f("flows_created", s.FlowsCreated);
    f("flows_expired", s.FlowsExpired);
    f("flows_identified", s.FlowsIdentified);
    f("lookups", s.Lookups);
    f("hits", s.Hits);
    f("misses", s.Misses);
    f("inserts", s.Inserts);
    f("evictions", s.Evictions);
    f("expirations", s.Expirations);
    f("hit_rate_pct", s.HitRatePct);
    f("forecast_full_sec", s.ForecastFullSec, kOmitEmpty);
    f("lifetime", s.Lifetime, kOmitEmpty);
  }
};

struct FlowlogStats {
  static constexpr std::string_view json_record = "FlowlogStats";
  uint64_t RecordsEnqueued = 0;
  uint64_t RecordsDropped = 0;
  uint64_t RecordsWritten = 0;
  uint64_t WriteErrors = 0;
  uint64_t BytesWritten = 0;
  double DropRatePct = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("records_enqueued", s.RecordsEnqueued);
    f("records_dropped", s.RecordsDropped);
    f("records_written", s.RecordsWritten);
    f("write_errors", s.WriteErrors);
    f("bytes_written", s.BytesWritten);
    f("drop_rate_pct", s.DropRatePct);
  }
};

struct LcoreStats {
  static constexpr std::string_view json_record = "LcoreStats";
  uint32_t LcoreID = 0;
  uint64_t RxPackets = 0;
  uint64_t RxBytes = 0;
  uint64_t TxPackets = 0;
  uint64_t TxBytes = 0;
  uint64_t DroppedPackets = 0;
  uint64_t TxShortfallPackets = 0;
  uint64_t TxShortfallEvents = 0;
  uint64_t TxDeferredEnqueued = 0;
  uint64_t TxDeferredDrained = 0;
  uint64_t TxDeferredDropped = 0;
  uint64_t TxDeferredQueueDepth = 0;
  uint64_t TxDeferredQueueHighWater = 0;
  uint64_t FlowsCreated = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("lcore_id", s.LcoreID);
    f("rx_packets", s.RxPackets);
    f("rx_bytes", s.RxBytes);
    f("tx_packets", s.TxPackets);
    f("tx_bytes", s.TxBytes);
    f("dropped_packets", s.DroppedPackets);
    f("tx_shortfall_packets", s.TxShortfallPackets, kOmitEmpty);
    f("tx_shortfall_events", s.TxShortfallEvents, kOmitEmpty);
    f("tx_deferred_enqueued", s.TxDeferredEnqueued, kOmitEmpty);
    f("tx_deferred_drained", s.TxDeferredDrained, kOmitEmpty);
    f("tx_deferred_dropped", s.TxDeferredDropped, kOmitEmpty);
    f("tx_deferred_queue_depth", s.TxDeferredQueueDepth, kOmitEmpty);
    f("tx_deferred_queue_high_water", s.TxDeferredQueueHighWater, kOmitEmpty);
    f("flows_created", s.FlowsCreated);
  }
};

struct PortStats {
  static constexpr std::string_view json_record = "PortStats";
  uint16_t PortID = 0;
  uint64_t Ipackets = 0;
  uint64_t Opackets = 0;
  uint64_t Imissed = 0;
  uint64_t RxNombuf = 0;
  uint64_t Ierrors = 0;
  uint64_t Oerrors = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("port_id", s.PortID);
    f("ipackets", s.Ipackets);
    f("opackets", s.Opackets);
    f("imissed", s.Imissed);
    f("rx_nombuf", s.RxNombuf);
    f("ierrors", s.Ierrors);
    f("oerrors", s.Oerrors);
  }
};

struct HealthForecast {
  static constexpr std::string_view json_record = "HealthForecast";
  int64_t MempoolExhaustSec = 0;
  int64_t FlowtableFullSec = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("mempool_exhaust_sec", s.MempoolExhaustSec);
    f("flowtable_full_sec", s.FlowtableFullSec);
  }
};

struct ProcessResources {
  static constexpr std::string_view json_record = "ProcessResources";
  uint32_t CpuPctX100 = 0;
  uint64_t RssBytes = 0;
  uint64_t VszBytes = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("cpu_pct_x100", s.CpuPctX100);
    f("rss_bytes", s.RssBytes);
    f("vsz_bytes", s.VszBytes);
  }
};

struct Health {
  static constexpr std::string_view json_record = "Health";
  std::string HealthStatus;
  uint64_t UptimeSeconds = 0;
  uint32_t MempoolPctFree = 0;
  bool IncidentActive = false;
  bool NicDropsDetected = false;
  std::map<std::string,uint32_t> AnomalyZX100;
  std::optional<HealthForecast> Forecast;
  ProcessResources Process;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("health", s.HealthStatus);
    f("uptime_seconds", s.UptimeSeconds);
    f("mempool_pct_free", s.MempoolPctFree);
    f("incident_active", s.IncidentActive);
    f("nic_drops_detected", s.NicDropsDetected);
    f("anomaly_z_x100", s.AnomalyZX100, kOmitEmpty);
    f("forecast", s.Forecast, kOmitEmpty);
    f("process", s.Process);
  }
};

struct Uptime {
  static constexpr std::string_view json_record = "Uptime";
  uint64_t UptimeSeconds = 0;
  std::string UptimeHuman;
  std::string StartTime;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("uptime_seconds", s.UptimeSeconds);
    f("uptime_human", s.UptimeHuman);
    f("start_time", s.StartTime);
  }
};

struct IncidentCountByType {
  static constexpr std::string_view json_record = "IncidentCountByType";
  uint32_t NicDrop = 0;
  uint32_t MempoolCritical = 0;
  uint32_t FlowTablePressure = 0;
  uint32_t Manual = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("nic_drop", s.NicDrop);
    f("mempool_critical", s.MempoolCritical);
    f("flow_table_pressure", s.FlowTablePressure);
    f("manual", s.Manual);
  }
};

struct IncidentEvent {
  static constexpr std::string_view json_record = "IncidentEvent";
  uint32_t ID = 0;
  std::string Type;
  std::string Severity;
  std::string RootCause;
  double StartMs = 0;
  uint32_t DurationMs = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.ID);
    f("type", s.Type);
    f("severity", s.Severity);
    f("root_cause", s.RootCause);
    f("start_ms", s.StartMs);
    f("duration_ms", s.DurationMs);
  }
};

struct Incidents {
  static constexpr std::string_view json_record = "Incidents";
  uint32_t TotalIncidents = 0;
  bool Active = false;
  uint32_t CooldownSec = 0;
  IncidentCountByType CountByType;
  std::vector<IncidentEvent> Events;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("total_incidents", s.TotalIncidents);
    f("active", s.Active);
    f("cooldown_sec", s.CooldownSec);
    f("count_by_type", s.CountByType);
    f("events", s.Events);
  }
};

struct IncidentSample {
  static constexpr std::string_view json_record = "IncidentSample";
  double Ts = 0;
  uint32_t MempoolPctFree = 0;
  double ImissedDelta = 0;
  uint32_t DroppedDelta = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ts", s.Ts);
    f("mempool_pct_free", s.MempoolPctFree);
    f("imissed_delta", s.ImissedDelta);
    f("dropped_delta", s.DroppedDelta);
  }
};

struct IncidentLatest {
  static constexpr std::string_view json_record = "IncidentLatest";
  uint32_t ID = 0;
  std::string Type;
  std::string Severity;
  std::string RootCause;
  double StartMs = 0;
  double EndMs = 0;
  uint32_t DurationMs = 0;
  double PeakImissedDelta = 0;
  uint32_t MinMempoolPctFree = 0;
  uint32_t MaxFlowTablePctFull = 0;
  uint16_t NSamples = 0;
  uint32_t ZImissedX100 = 0;
  uint32_t ZMempoolX100 = 0;
  uint32_t ZDropRateX100 = 0;
  std::vector<IncidentSample> Samples;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("id", s.ID);
    f("type", s.Type);
    f("severity", s.Severity);
    f("root_cause", s.RootCause);
    f("start_ms", s.StartMs);
    f("end_ms", s.EndMs);
    f("duration_ms", s.DurationMs);
    f("peak_imissed_delta", s.PeakImissedDelta);
    f("min_mempool_pct_free", s.MinMempoolPctFree);
    f("max_flow_table_pct_full", s.MaxFlowTablePctFull);
    f("n_samples", s.NSamples);
    f("z_imissed_x100", s.ZImissedX100);
    f("z_mempool_x100", s.ZMempoolX100);
    f("z_drop_rate_x100", s.ZDropRateX100);
    f("samples", s.Samples, kOmitEmpty);
  }
};

struct PluginStats {
  static constexpr std::string_view json_record = "PluginStats";
  std::string Name;
  std::string MainStage;
  std::vector<std::string> Stages;
  std::string Schema;
  uint64_t PacketsProcessed = 0;
  uint64_t ClassifyMatch = 0;
  uint64_t ClassifyClaim = 0;
  uint64_t ClassifyError = 0;
  uint64_t ClassifyMiss = 0;
  uint64_t FlowsClassified = 0;
  uint64_t PacketPass = 0;
  uint64_t PacketDrop = 0;
  uint64_t PacketConsumed = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("main_stage", s.MainStage);
    f("stages", s.Stages, kOmitEmpty);
    f("schema", s.Schema);
    f("packets_processed", s.PacketsProcessed);
    f("classify_match", s.ClassifyMatch, kOmitEmpty);
    f("classify_claim", s.ClassifyClaim, kOmitEmpty);
    f("classify_error", s.ClassifyError, kOmitEmpty);
    f("classify_miss", s.ClassifyMiss, kOmitEmpty);
    f("flows_classified", s.FlowsClassified, kOmitEmpty);
    f("packet_pass", s.PacketPass, kOmitEmpty);
    f("packet_drop", s.PacketDrop, kOmitEmpty);
    f("packet_consumed", s.PacketConsumed, kOmitEmpty);
  }
};

struct Subscriber {
  static constexpr std::string_view json_record = "Subscriber";
  std::string IP;
  std::string MAC;
  std::string Name;
  protocol::Device Device;
  std::string Source;
  uint64_t FirstSeen = 0;
  uint64_t LastSeen = 0;
  uint64_t ActiveFlows = 0;
  uint32_t Generation = 0;
  bool NameIsUserSet = false;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ip", s.IP);
    f("mac", s.MAC);
    f("name", s.Name);
    f("device", s.Device);
    f("source", s.Source);
    f("first_seen", s.FirstSeen);
    f("last_seen", s.LastSeen);
    f("active_flows", s.ActiveFlows);
    f("generation", s.Generation);
    f("name_is_user_set", s.NameIsUserSet);
  }
};

struct SubscriberSources {
  static constexpr std::string_view json_record = "SubscriberSources";
  uint32_t DHCP = 0;
  uint32_t Radius = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("dhcp", s.DHCP);
    f("radius", s.Radius);
  }
};

struct SubscriberDHCPStats {
  static constexpr std::string_view json_record = "SubscriberDHCPStats";
  uint32_t LeasesActive = 0;
  uint32_t LeasesBound = 0;
  uint32_t LeasesOffered = 0;
  uint32_t LeasesMax = 0;
  uint64_t Discovers = 0;
  uint64_t Offers = 0;
  uint64_t Requests = 0;
  uint64_t Acks = 0;
  uint64_t Naks = 0;
  uint64_t Releases = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("leases_active", s.LeasesActive);
    f("leases_bound", s.LeasesBound);
    f("leases_offered", s.LeasesOffered);
    f("leases_max", s.LeasesMax);
    f("discovers", s.Discovers);
    f("offers", s.Offers);
    f("requests", s.Requests);
    f("acks", s.Acks);
    f("naks", s.Naks);
    f("releases", s.Releases);
  }
};

struct SubscriberEnrichment {
  static constexpr std::string_view json_record = "SubscriberEnrichment";
  uint64_t Hits = 0;
  uint64_t Misses = 0;
  double HitRatePct = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("hits", s.Hits);
    f("misses", s.Misses);
    f("hit_rate_pct", s.HitRatePct);
  }
};

struct SubscribersSummary {
  static constexpr std::string_view json_record = "SubscribersSummary";
  uint32_t Active = 0;
  uint32_t Max = 0;
  uint32_t PctFull = 0;
  SubscriberSources BySource;
  uint32_t OuiEntries = 0;
  SubscriberDHCPStats DHCP;
  SubscriberEnrichment Enrichment;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("active", s.Active);
    f("max", s.Max);
    f("pct_full", s.PctFull);
    f("by_source", s.BySource);
    f("oui_entries", s.OuiEntries);
    f("dhcp", s.DHCP);
    f("enrichment", s.Enrichment);
  }
};

struct DHCPLease {
  static constexpr std::string_view json_record = "DHCPLease";
  std::string IP;
  std::string MAC;
  std::string State;
  uint32_t LeaseTime = 0;
  double RemainingSec = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ip", s.IP);
    f("mac", s.MAC);
    f("state", s.State);
    f("lease_time", s.LeaseTime);
    f("remaining_sec", s.RemainingSec);
  }
};

struct DHCPLeases {
  static constexpr std::string_view json_record = "DHCPLeases";
  std::string PoolStart;
  std::string PoolEnd;
  uint32_t MaxLeases = 0;
  uint32_t ActiveCount = 0;
  std::vector<DHCPLease> Leases;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("pool_start", s.PoolStart);
    f("pool_end", s.PoolEnd);
    f("max_leases", s.MaxLeases);
    f("active_count", s.ActiveCount);
    f("leases", s.Leases);
  }
};

struct ClearDHCPLeaseResult {
  static constexpr std::string_view json_record = "ClearDHCPLeaseResult";
  std::string IP;
  std::string MAC;
  std::string Message;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ip", s.IP);
    f("mac", s.MAC);
    f("message", s.Message);
  }
};

struct Command {
  static constexpr std::string_view json_record = "Command";
  std::string Name;
  std::string Description;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", s.Name);
    f("description", s.Description);
  }
};

struct GeoIPLookupRequest {
  static constexpr std::string_view json_record = "GeoIPLookupRequest";
  std::string IP;
  std::optional<uint32_t> ASN;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("ip", s.IP, kOmitEmpty);
    f("asn", s.ASN, kOmitEmpty);
  }
};

struct GeoIPSource {
  static constexpr std::string_view json_record = "GeoIPSource";
  std::string Provider;
  std::string Attribution;
  std::string License;
  std::string URI;
  uint32_t UpstreamEpoch = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("provider", s.Provider);
    f("attribution", s.Attribution);
    f("license", s.License);
    f("uri", s.URI);
    f("upstream_epoch", s.UpstreamEpoch);
  }
};

struct GeoIPIdentity {
  static constexpr std::string_view json_record = "GeoIPIdentity";
  std::optional<uint32_t> DBBuild;
  std::string ContentID;
  std::vector<GeoIPSource> Sources;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("db_build", s.DBBuild, kOmitEmpty);
    f("content_id", s.ContentID, kOmitEmpty);
    f("sources", s.Sources, kOmitEmpty);
  }
};

struct GeoIPLookupResponse {
  static constexpr std::string_view json_record = "GeoIPLookupResponse";
  GeoIPIdentity Identity;  // its members stand at this object's own level
  std::string Outcome;
  std::string IP;
  std::optional<std::string> CountryISOCode;
  std::optional<std::string> ContinentCode;
  std::optional<uint32_t> ASNumber;
  std::optional<std::string> ASName;
  std::optional<std::string> ASDomain;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    GeoIPIdentity::fields(s.Identity, f);
    f("outcome", s.Outcome);
    f("ip", s.IP, kOmitEmpty);
    f("country_iso_code", s.CountryISOCode, kOmitEmpty);
    f("continent_code", s.ContinentCode, kOmitEmpty);
    f("as_number", s.ASNumber, kOmitEmpty);
    f("as_name", s.ASName, kOmitEmpty);
    f("as_domain", s.ASDomain, kOmitEmpty);
  }
};

struct GeoIPReloadResult {
  static constexpr std::string_view json_record = "GeoIPReloadResult";
  std::string Result;
  std::string Reason;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("result", s.Result);
    f("reason", s.Reason);
  }
};

struct GeoIPReloadCounters {
  static constexpr std::string_view json_record = "GeoIPReloadCounters";
  uint64_t Attempts = 0;
  uint64_t Successes = 0;
  uint64_t Failures = 0;
  uint64_t Noops = 0;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("attempts", s.Attempts);
    f("successes", s.Successes);
    f("failures", s.Failures);
    f("noops", s.Noops);
  }
};

struct GeoIPStatusResponse {
  static constexpr std::string_view json_record = "GeoIPStatusResponse";
  GeoIPIdentity Identity;  // its members stand at this object's own level
  std::string Outcome;
  uint64_t LoadedAt = 0;
  GeoIPReloadResult LastReload;
  GeoIPReloadCounters Reload;
  std::optional<uint32_t> CalendarDate;
  std::optional<uint32_t> RecordCount;
  std::optional<uint32_t> ASNCount;
  std::optional<uint32_t> SourceCount;
  std::optional<uint32_t> IPv4Prefixes;
  std::optional<uint32_t> IPv6Prefixes;
  std::optional<uint32_t> FileBytes;
  std::string Residency;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    GeoIPIdentity::fields(s.Identity, f);
    f("outcome", s.Outcome);
    f("loaded_at", s.LoadedAt);
    f("last_reload", s.LastReload);
    f("reload", s.Reload);
    f("calendar_date", s.CalendarDate, kOmitEmpty);
    f("record_count", s.RecordCount, kOmitEmpty);
    f("asn_count", s.ASNCount, kOmitEmpty);
    f("source_count", s.SourceCount, kOmitEmpty);
    f("ipv4_prefixes", s.IPv4Prefixes, kOmitEmpty);
    f("ipv6_prefixes", s.IPv6Prefixes, kOmitEmpty);
    f("file_bytes", s.FileBytes, kOmitEmpty);
    f("residency", s.Residency, kOmitEmpty);
  }
};

struct GeoIPReloadResponse {
  static constexpr std::string_view json_record = "GeoIPReloadResponse";
  GeoIPIdentity Identity;  // its members stand at this object's own level
  std::string Outcome;
  std::string Reason;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    GeoIPIdentity::fields(s.Identity, f);
    f("outcome", s.Outcome);
    f("reason", s.Reason);
  }
};

}  // namespace nv::protocol
