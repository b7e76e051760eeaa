// The generic typed operation call, open to callers for their own record types.
#pragma once

#include "client/client.h"

namespace nv::client {

// True when the data is empty or exactly null once surrounding white space is removed.
bool isNull(const base::RawJson& data);

template <class T>
base::Result<T> Call(const base::Context& ctx, Client& c, std::string_view name, const Argument& arg) {
  auto result = c.Operation(ctx, name, arg);
  if (!result) return result.error();
  if (isNull(result->Data)) return base::errorf("%s: %w: no data", {name, ErrMalformedResponse});
  T record{};
  if (base::Error e = base::unmarshal(result->Data.text, record)) return base::errorf("unmarshal %s: %w", {name, e});
  return record;
}

}  // namespace nv::client
