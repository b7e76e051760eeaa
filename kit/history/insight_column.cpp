#include "history/insight_column.h"

namespace kit {

std::string_view rawValue(InsightColumn value) {
    switch (value) {
    case InsightColumn::downloadBytes: return "download_bytes";
    case InsightColumn::uploadBytes: return "upload_bytes";
    case InsightColumn::totalBytes: return "total_bytes";
    case InsightColumn::connections: return "connections";
    case InsightColumn::downloadPackets: return "download_packets";
    case InsightColumn::uploadPackets: return "upload_packets";
    case InsightColumn::totalPackets: return "total_packets";
    case InsightColumn::averageThroughput: return "average_throughput";
    case InsightColumn::peakThroughput: return "peak_throughput";
    case InsightColumn::trafficShare: return "traffic_share";
    case InsightColumn::uploadDownloadRatio: return "upload_download_ratio";
    case InsightColumn::apps: return "unique_apps";
    case InsightColumn::hosts: return "unique_hosts";
    case InsightColumn::destinations: return "unique_destinations";
    case InsightColumn::ports: return "unique_ports";
    case InsightColumn::firstRecorded: return "first_recorded";
    case InsightColumn::lastRecorded: return "last_recorded";
    case InsightColumn::activeTimeBuckets: return "active_time_buckets";
    case InsightColumn::trafficChange: return "traffic_change";
    case InsightColumn::connectionChange: return "connection_change";
    case InsightColumn::serverNetworkAverage: return "server_network_average";
    case InsightColumn::serverNetworkMedian: return "server_network_median";
    case InsightColumn::serverNetworkP95: return "server_network_p95";
    case InsightColumn::serverNetworkMaximum: return "server_network_maximum";
    case InsightColumn::serverNetworkCoverage: return "server_network_coverage";
    case InsightColumn::serverNetworkChange: return "server_network_change";
    case InsightColumn::clientNetworkAverage: return "client_network_average";
    case InsightColumn::clientNetworkMedian: return "client_network_median";
    case InsightColumn::clientNetworkP95: return "client_network_p95";
    case InsightColumn::clientNetworkMaximum: return "client_network_maximum";
    case InsightColumn::clientNetworkCoverage: return "client_network_coverage";
    case InsightColumn::clientNetworkChange: return "client_network_change";
    case InsightColumn::serverDataAverage: return "server_data_average";
    case InsightColumn::serverDataMedian: return "server_data_median";
    case InsightColumn::serverDataP95: return "server_data_p95";
    case InsightColumn::serverDataMaximum: return "server_data_maximum";
    case InsightColumn::serverDataCoverage: return "server_data_coverage";
    case InsightColumn::serverDataChange: return "server_data_change";
    case InsightColumn::score1LowestRating: return "score_1_lowest_rating";
    case InsightColumn::score2LowestRating: return "score_2_lowest_rating";
    case InsightColumn::score3LowestRating: return "score_3_lowest_rating";
    case InsightColumn::score4LowestRating: return "score_4_lowest_rating";
    case InsightColumn::score1LoweredFlows: return "score_1_lowered_flows";
    case InsightColumn::score2LoweredFlows: return "score_2_lowered_flows";
    case InsightColumn::score3LoweredFlows: return "score_3_lowered_flows";
    case InsightColumn::score4LoweredFlows: return "score_4_lowered_flows";
    }
    return {};
}

} // namespace kit
