#include "client/errors.h"

namespace nv::client {

const base::Error ErrNotConnected = base::new_error("not connected");
const base::Error ErrMalformedResponse = base::new_error("malformed nv-dpi response");
const base::Error ErrUntrustedEndpoint = base::new_error("untrusted nv-dpi endpoint");
const base::Error ErrUpdateRequired = base::new_error("nv-cli update required");

std::string APIError::Error() const { return (OperationCode.empty() ? Code : OperationCode) + ": " + Message; }

std::optional<protocol::PolicyTransaction> APIError::Transaction() const {
  if (Details.empty()) return std::nullopt;
  protocol::OperationErrorDetails details;
  if (base::unmarshal(Details.text, details)) return std::nullopt;
  return details.Transaction;
}

base::Error make_error(APIError e) { return base::Error(std::make_shared<APIError>(std::move(e))); }

}  // namespace nv::client
