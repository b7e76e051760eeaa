#pragma once

// What insights and live queries group and filter traffic by.

#include <array>
#include <string_view>

#include "base/raw_value.h"

namespace kit {

enum class InsightField {
    app, baseApp, hostname, destinationIP,
    destinationPort, sourceIP, sourcePort, protocol,
    ipVersion, device, subscriber, signature,
    application, process, processID, applicationApp,
    appCategory, classifiers, appVendor, scores
};

template <>
struct EnumCases<InsightField> {
    static constexpr std::array all{
        InsightField::app, InsightField::baseApp, InsightField::hostname,
        InsightField::destinationIP, InsightField::destinationPort, InsightField::sourceIP,
        InsightField::sourcePort, InsightField::protocol, InsightField::ipVersion,
        InsightField::device, InsightField::subscriber, InsightField::signature,
        InsightField::application, InsightField::process, InsightField::processID,
        InsightField::applicationApp, InsightField::appCategory, InsightField::classifiers,
        InsightField::appVendor, InsightField::scores};
};

// The stored value: the case name.
std::string_view rawValue(InsightField value);

} // namespace kit
