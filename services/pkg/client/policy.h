// Policy transaction ids and the checks of ids, ETags, map names and map versions that
// run before any request.
#pragma once

#include <string>

#include "base/result.h"
#include "client/client.h"

namespace nv::client {

// A new random version-4 UUID in lower case.
base::Result<std::string> NewTransactionID();

base::Error checkTransactionID(const std::string& id);
// The If-Match header for a policy ETag of exactly 32 lower-case hex digits.
base::Result<HeaderFields> ifMatch(const std::string& etag);

base::Error CheckMapName(const std::string& name);
base::Error CheckMapVersion(const std::string& version);

}  // namespace nv::client
