#pragma once

// The metric columns of insights and live tables; the last eight are the live score columns.

#include <array>
#include <string_view>

#include "base/raw_value.h"

namespace kit {

enum class InsightColumn {
    downloadBytes, uploadBytes, totalBytes, connections,
    downloadPackets, uploadPackets, totalPackets, averageThroughput,
    peakThroughput, trafficShare, uploadDownloadRatio, apps,
    hosts, destinations, ports, firstRecorded,
    lastRecorded, activeTimeBuckets, trafficChange, connectionChange,
    serverNetworkAverage, serverNetworkMedian, serverNetworkP95, serverNetworkMaximum,
    serverNetworkCoverage, serverNetworkChange, clientNetworkAverage, clientNetworkMedian,
    clientNetworkP95, clientNetworkMaximum, clientNetworkCoverage, clientNetworkChange,
    serverDataAverage, serverDataMedian, serverDataP95, serverDataMaximum,
    serverDataCoverage, serverDataChange, score1LowestRating, score2LowestRating,
    score3LowestRating, score4LowestRating, score1LoweredFlows, score2LoweredFlows,
    score3LoweredFlows, score4LoweredFlows
};

template <>
struct EnumCases<InsightColumn> {
    static constexpr std::array all{
        InsightColumn::downloadBytes, InsightColumn::uploadBytes, InsightColumn::totalBytes,
        InsightColumn::connections, InsightColumn::downloadPackets, InsightColumn::uploadPackets,
        InsightColumn::totalPackets, InsightColumn::averageThroughput, InsightColumn::peakThroughput,
        InsightColumn::trafficShare, InsightColumn::uploadDownloadRatio, InsightColumn::apps,
        InsightColumn::hosts, InsightColumn::destinations, InsightColumn::ports,
        InsightColumn::firstRecorded, InsightColumn::lastRecorded, InsightColumn::activeTimeBuckets,
        InsightColumn::trafficChange, InsightColumn::connectionChange, InsightColumn::serverNetworkAverage,
        InsightColumn::serverNetworkMedian, InsightColumn::serverNetworkP95, InsightColumn::serverNetworkMaximum,
        InsightColumn::serverNetworkCoverage, InsightColumn::serverNetworkChange, InsightColumn::clientNetworkAverage,
        InsightColumn::clientNetworkMedian, InsightColumn::clientNetworkP95, InsightColumn::clientNetworkMaximum,
        InsightColumn::clientNetworkCoverage, InsightColumn::clientNetworkChange, InsightColumn::serverDataAverage,
        InsightColumn::serverDataMedian, InsightColumn::serverDataP95, InsightColumn::serverDataMaximum,
        InsightColumn::serverDataCoverage, InsightColumn::serverDataChange, InsightColumn::score1LowestRating,
        InsightColumn::score2LowestRating, InsightColumn::score3LowestRating, InsightColumn::score4LowestRating,
        InsightColumn::score1LoweredFlows, InsightColumn::score2LoweredFlows, InsightColumn::score3LoweredFlows,
        InsightColumn::score4LoweredFlows};
};

// The stored value (snake case, such as "total_bytes").
std::string_view rawValue(InsightColumn value);

} // namespace kit
