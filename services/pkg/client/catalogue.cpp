#include "client/client.h"

namespace nv::client {

using base::Error;
using base::errorf;

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

base::Result<protocol::Capabilities> Client::Capabilities(const base::Context& ctx) {
  auto r = Do(ctx, "GET", "/v1/capabilities", {}, std::nullopt, "", {}, {200});
  if (!r) return r.error();
  protocol::Capabilities caps;
  if (Error e = base::unmarshal(r->Data.text, caps)) return errorf("%w: capabilities: %v", {ErrMalformedResponse, e});
  if (caps.APIVersion != kAPIVersion)
    return errorf("%w: nv-dpi speaks API version %d, this client version %d", {ErrUpdateRequired, caps.APIVersion, kAPIVersion});
  if (!caps.RequiredFeatures.empty())
    return errorf("%w: nv-dpi requires features %s", {ErrUpdateRequired, join(caps.RequiredFeatures, ", ")});
  return caps;
}

base::Result<protocol::CataloguePage> Client::CataloguePage(const base::Context& ctx, int limit,
                                                            const std::string& cursor) {
  if (limit < 1 || limit > kCatalogueMaxLimit)
    return errorf("catalogue limit %d is outside 1-%d", {limit, kCatalogueMaxLimit});
  Query query{{"limit", {std::to_string(limit)}}};
  if (!cursor.empty()) query["cursor"] = {cursor};
  auto r = Do(ctx, "GET", "/v1/catalogue", query, std::nullopt, "", {}, {200});
  if (!r) return r.error();
  protocol::CataloguePage page;
  if (Error e = base::unmarshal(r->Data.text, page)) return errorf("%w: catalogue page: %v", {ErrMalformedResponse, e});
  if (page.SchemaVersion != kCatalogueSchemaVersion)
    return errorf("%w: catalogue schema version %d, this client version %d",
                  {ErrUpdateRequired, page.SchemaVersion, kCatalogueSchemaVersion});
  if (page.NextCursor && (page.NextCursor->empty() || page.Items.empty()))
    return errorf("%w: catalogue page continues without progress", {ErrMalformedResponse});
  return page;
}

base::Result<protocol::CataloguePage> Client::catalogueWalk(const base::Context& ctx, int limit) {
  auto first = CataloguePage(ctx, limit, "");
  if (!first) return first.error();
  protocol::CataloguePage result = *first;
  std::optional<std::string> cursor = first->NextCursor;
  while (cursor) {
    auto page = CataloguePage(ctx, limit, *cursor);
    if (!page) return page.error();
    if (!first->SameIdentity(*page)) {
      APIError stale;
      stale.StatusCode = 409;
      stale.Code = "stale_catalogue";
      stale.Message = "the catalogue identity changed between pages";
      stale.EngineInstance = page->EngineInstance;
      return make_error(std::move(stale));
    }
    for (auto& item : page->Items) result.Items.push_back(std::move(item));
    cursor = page->NextCursor;
  }
  result.NextCursor.reset();
  return result;
}

base::Result<protocol::CataloguePage> Client::CatalogueAll(const base::Context& ctx, int limit) {
  base::Error last;
  for (int walk = 0; walk < kCatalogueWalks; ++walk) {
    auto result = catalogueWalk(ctx, limit);
    if (result) return result;
    const APIError* api = result.error().as<APIError>();
    if (!api || api->Code != "stale_catalogue") return result.error();
    last = result.error();
  }
  return last;
}

}  // namespace nv::client
