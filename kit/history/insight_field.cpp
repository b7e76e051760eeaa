#include "history/insight_field.h"

namespace kit {

std::string_view rawValue(InsightField value) {
    switch (value) {
    case InsightField::app: return "app";
    case InsightField::baseApp: return "baseApp";
    case InsightField::hostname: return "hostname";
    case InsightField::destinationIP: return "destinationIP";
    case InsightField::destinationPort: return "destinationPort";
    case InsightField::sourceIP: return "sourceIP";
    case InsightField::sourcePort: return "sourcePort";
    case InsightField::protocol: return "protocol";
    case InsightField::ipVersion: return "ipVersion";
    case InsightField::device: return "device";
    case InsightField::subscriber: return "subscriber";
    case InsightField::signature: return "signature";
    case InsightField::application: return "application";
    case InsightField::process: return "process";
    case InsightField::processID: return "processID";
    case InsightField::applicationApp: return "applicationApp";
    case InsightField::appCategory: return "appCategory";
    case InsightField::classifiers: return "classifiers";
    case InsightField::appVendor: return "appVendor";
    case InsightField::scores: return "scores";
    }
    return {};
}

} // namespace kit
