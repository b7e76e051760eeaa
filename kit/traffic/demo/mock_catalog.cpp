#include "traffic/demo/mock_catalog.h"

namespace kit {

namespace {

MockProcess bundled(const char *name, const char *bundleID) { return {name, std::string(bundleID), 1.0}; }
MockProcess tool(const char *name) { return {name, std::nullopt, 1.0}; }

} // namespace

const std::vector<MockApp> &MockCatalog::apps() {
    static const std::vector<MockApp> table = [] {
        const MockProcess arc = bundled("Arc", "company.thebrowser.Browser");
        const MockProcess safari = bundled("Safari", "com.apple.Safari");
        const MockProcess terminal = bundled("Terminal", "com.apple.Terminal");
        const MockProcess slack = bundled("Slack", "com.tinyspeck.slackmacgap");
        return std::vector<MockApp>{
            {"ChatGPT", "tls", "AI", 0.26, 0.82, 35,
             {{"chatgpt.com", 0.9, {"104.18.32.47", "172.64.155.209"}}, {"ab.chatgpt.com", 0.1, {"104.18.37.228"}}},
             {arc, safari}, 4.6},
            {"tls1.3", "tls", "Unclassified", 0.18, 0.9, 129,
             {{"", 1.0, {"142.250.72.14", "151.101.1.140", "52.84.150.39", "13.107.42.14"}}},
             {arc, tool("node"), tool("cloudd")}, 0.3},
            {"Anthropic", "tls", "AI", 0.09, 0.55, 30,
             {{"api.anthropic.com", 0.85, {"160.79.104.10"}}, {"claude.ai", 0.15, {"160.79.104.20"}}},
             {bundled("Claude", "com.anthropic.claudefordesktop"), terminal}, 40},
            {"GitHub", "tls", "Developer", 0.08, 0.7, 83,
             {{"github.com", 0.5, {"140.82.112.3"}}, {"api.github.com", 0.3, {"140.82.112.6"}},
              {"objects.githubusercontent.com", 0.2, {"185.199.108.133"}}},
             {terminal, arc, tool("node")}, 25},
            {"http/3", "quic", "Unclassified", 0.07, 0.88, std::nullopt,
             {{"", 1.0, {"142.250.80.46", "172.217.12.110"}}}, {arc}, 10},
            {"ssh", "ssh", "Developer", 0.05, 0.4, 80, {{"", 1.0, {"100.64.12.7", "192.168.1.20", "10.0.0.5"}}},
             {tool("ssh"), terminal}, 26},
            {"Apple", "tls", "System", 0.05, 0.95, 22,
             {{"swscan.apple.com", 0.6, {"17.253.144.10"}}, {"gdmf.apple.com", 0.4, {"17.32.194.2"}}},
             {tool("softwareupdated"), tool("cloudd")}, 7},
            {"WhatsApp", "tls", "Messaging", 0.04, 0.75, 61,
             {{"web.whatsapp.com", 0.7, {"157.240.22.60"}}, {"mmg.whatsapp.net", 0.3, {"157.240.22.53"}}},
             {bundled("WhatsApp", "net.whatsapp.WhatsApp")}, 12},
            {"iCloud", "quic", "System", 0.03, 0.5, std::nullopt, {{"p123-quota.icloud.com", 1.0, {"17.248.150.110"}}},
             {tool("cloudd")}, 30},
            {"Microsoft 365", "tls", "Productivity", 0.03, 0.7, 44,
             {{"outlook.office365.com", 1.0, {"52.96.166.130"}}}, {bundled("Mail", "com.apple.mail")}, 11},
            {"Slack", "tls", "Messaging", 0.03, 0.65, 39,
             {{"app.slack.com", 0.6, {"34.195.120.117"}}, {"wss-primary.slack.com", 0.4, {"3.224.145.164"}}}, {slack}, 9},
            {"Google Calendar", "quic", "Productivity", 0.02, 0.8, std::nullopt,
             {{"calendar.google.com", 1.0, {"142.250.190.46"}}}, {arc}, 55},
            {"Docker Hub", "tls", "Developer", 0.02, 0.98, 71, {{"registry-1.docker.io", 1.0, {"54.236.113.205"}}},
             {bundled("Docker", "com.docker.docker")}, 1},
            {"Datadog", "tls", "Telemetry", 0.015, 0.2, 48, {{"browser-intake-datadoghq.com", 1.0, {"3.233.158.40"}}},
             {arc}, 14},
            {"LaunchDarkly", "tls", "Telemetry", 0.01, 0.3, 52, {{"app.launchdarkly.com", 1.0, {"52.71.176.50"}}},
             {arc, slack}, 15},
            {"Notion", "tls", "Productivity", 0.01, 0.7, 41, {{"www.notion.so", 1.0, {"104.18.22.110"}}}, {arc}, 18},
            {"Fastly", "tls", "CDN", 0.01, 0.92, 12, {{"global.ssl.fastly.net", 1.0, {"151.101.65.69"}}}, {arc}, 3},
            {"dns", "dns", "System", 0.01, 0.6, 9, {{"", 1.0, {"1.1.1.1", "192.168.1.1"}}}, {}, 1200},
            {"unknown_udp", "unknown_udp", "Unclassified", 0.005, 0.5, std::nullopt,
             {{"", 1.0, {"224.0.0.251", "192.168.1.23"}}}, {}, 280},
        };
    }();
    return table;
}

const std::map<std::string, std::string> &MockCatalog::appIcons() {
    static const std::map<std::string, std::string> table{
        {"ChatGPT", "openai"},         {"Anthropic", "anthropic"},
        {"GitHub", "github"},          {"Apple", "apple"},
        {"WhatsApp", "whatsapp"},      {"Microsoft 365", "microsoft-office"},
        {"Slack", "slack"},            {"Google Calendar", "google-calendar"},
        {"Docker Hub", "docker"},      {"Datadog", "datadog"},
        {"LaunchDarkly", "launchdarkly"}, {"Notion", "notion"},
    };
    return table;
}

const std::map<std::string, MockCatalog::Vendor> &MockCatalog::vendors() {
    static const std::map<std::string, Vendor> table{
        {"ChatGPT", {"OpenAI", "openai"}},
        {"Apple", {"Apple", "apple"}},
        {"iCloud", {"Apple", "apple"}},
        {"Slack", {"Salesforce", std::nullopt}},
    };
    return table;
}

const std::map<std::string, std::vector<MockCatalog::Segment>> &MockCatalog::categoryPaths() {
    static const std::map<std::string, std::vector<Segment>> table{
        {"AI", {{"AI", "brain-circuit"}}},
        {"Developer", {{"Developer", "code-xml"}}},
        {"System", {{"System", "app-window"}}},
        {"Messaging", {{"Messaging", "message-circle"}}},
        {"Productivity", {{"Productivity", "briefcase"}}},
        {"Telemetry", {{"Telemetry", "chart-line"}}},
        {"CDN", {{"Infrastructure", "server"}, {"CDN", std::nullopt}}},
    };
    return table;
}

namespace {

std::string lowered(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

Catalogue MockCatalog::catalogue() {
    std::vector<CatalogueEntry> entries;
    for (const MockApp &app : apps()) {
        if (app.name == app.baseApp || app.category == "Unclassified") continue;
        CatalogueEntry entry;
        entry.key = {"demo", CatalogueOrigin::bundle, static_cast<std::uint32_t>(1000 + entries.size())};
        entry.name = app.name;
        entry.slug = lowered(app.name);
        for (char &c : entry.slug)
            if (c == ' ') c = '-';
        entry.state = CatalogueEntryState::active;
        if (const auto path = categoryPaths().find(app.category); path != categoryPaths().end())
            for (const Segment &segment : path->second)
                entry.categories.push_back({lowered(segment.label), segment.label, segment.icon});
        if (const auto vendor = vendors().find(app.name); vendor != vendors().end()) {
            entry.metadata.vendor = vendor->second.name;
            entry.metadata.vendorIcon = vendor->second.icon;
        }
        if (const auto icon = appIcons().find(app.name); icon != appIcons().end()) entry.metadata.icon = icon->second;
        entries.push_back(std::move(entry));
    }
    CatalogueIdentity identity{"demo", "demo", "00000000000000d0", "0000000000000000", "demo",
                               CatalogueBundle{"2026.10.16", "nrc-1.0.0", 9437184, 25165824}};
    return Catalogue(std::move(identity), std::move(entries), {"vendor", "icon", "vendor_icon"});
}

} // namespace kit
