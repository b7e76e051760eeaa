#pragma once

// The classifier's application catalogue: one generation's identity, its entries and an index
// from entry key to position.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct CatalogueBundle {
    std::string version;
    std::string builder;
    std::uint64_t mappedBytes = 0;
    std::uint64_t arenaBytes = 0;
    friend bool operator==(const CatalogueBundle &, const CatalogueBundle &) = default;
};

struct CatalogueIdentity {
    std::string backendID;
    std::string engineInstance;
    std::string bundleID;
    std::string revision;
    std::string generation;
    std::optional<CatalogueBundle> bundle;
    friend bool operator==(const CatalogueIdentity &, const CatalogueIdentity &) = default;
};

enum class CatalogueOrigin { bundle, custom };
enum class CatalogueEntryState { active, tombstone };

struct CatalogueCategory {
    std::string slug;
    std::optional<std::string> label;
    std::optional<std::string> icon;
    friend bool operator==(const CatalogueCategory &, const CatalogueCategory &) = default;
};

// Facts of an entry; each absent when unknown.
struct CatalogueMetadata {
    std::optional<std::string> vendor;
    std::optional<std::vector<std::string>> country;
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::optional<std::string> imageURL;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> icon;
    std::optional<std::string> vendorIcon;
    friend bool operator==(const CatalogueMetadata &, const CatalogueMetadata &) = default;
};

struct CatalogueEntry {
    struct Key {
        std::string backendID;
        CatalogueOrigin origin = CatalogueOrigin::bundle;
        std::uint32_t appID = 0;
        friend bool operator==(const Key &, const Key &) = default;
        friend auto operator<=>(const Key &, const Key &) = default;
    };
    Key key;
    std::string name;
    std::string slug;
    CatalogueEntryState state = CatalogueEntryState::active;
    std::vector<CatalogueCategory> categories;
    CatalogueMetadata metadata;
    friend bool operator==(const CatalogueEntry &, const CatalogueEntry &) = default;
};

struct Catalogue {
    CatalogueIdentity identity;
    std::vector<CatalogueEntry> entries;
    std::vector<std::string> availableMetadata;
    // Entry key to position in entries; a key that occurs twice maps to its later position.
    std::map<CatalogueEntry::Key, std::size_t> index;

    Catalogue(CatalogueIdentity identity, std::vector<CatalogueEntry> entries, std::vector<std::string> availableMetadata);

    friend bool operator==(const Catalogue &, const Catalogue &) = default;
};

} // namespace kit
