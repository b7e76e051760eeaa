#pragma once

// The fixed picture every piece of demo traffic is synthesised from: 19 applications with their
// hosts, endpoints and processes, their icons, vendors and category paths, and the classifier
// catalogue built from them. A synthetic picture, not a statement about this computer.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_status/catalogue.h"

namespace kit {

struct MockHost {
    std::string name; // empty for traffic without a host name
    double weight = 0;
    std::vector<std::string> endpoints; // IPv4 addresses
};

struct MockProcess {
    std::string name;
    std::optional<std::string> bundleID; // absent for daemons and command-line tools
    double weight = 1.0;
};

struct MockApp {
    std::string name;
    std::string baseApp; // tls, quic, ssh, dns or unknown_udp
    std::string category;
    double weight = 0;   // share of all demo traffic
    double inRatio = 0;  // share of bytes received
    std::optional<double> rttMs;
    std::vector<MockHost> hosts;
    std::vector<MockProcess> processes; // empty: unattributed traffic
    double flowsPerMB = 0;
};

struct MockCatalog {
    struct Vendor {
        std::string name;
        std::optional<std::string> icon;
    };
    struct Segment {
        std::string label;
        std::optional<std::string> icon;
    };

    // Built once, on first use; never changed.
    static const std::vector<MockApp> &apps();
    static const std::map<std::string, std::string> &appIcons();
    static const std::map<std::string, Vendor> &vendors();
    static const std::map<std::string, std::vector<Segment>> &categoryPaths();

    // The demo classifier catalogue, built afresh on every call: the 14 rows that are neither
    // protocol-only nor unclassified, with IDs from 1000 in table order.
    static Catalogue catalogue();
};

} // namespace kit
