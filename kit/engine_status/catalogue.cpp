#include "engine_status/catalogue.h"

namespace kit {

Catalogue::Catalogue(CatalogueIdentity identityValue, std::vector<CatalogueEntry> entriesValue,
                     std::vector<std::string> metadata)
    : identity(std::move(identityValue)), entries(std::move(entriesValue)), availableMetadata(std::move(metadata)) {
    for (std::size_t i = 0; i < entries.size(); ++i) index.insert_or_assign(entries[i].key, i);
}

} // namespace kit
