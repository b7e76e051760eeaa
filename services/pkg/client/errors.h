// The client's sentinel errors and the error of an answer whose envelope carried an
// error object.
#pragma once

#include <optional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "protocol/wire.h"

namespace nv::client {

extern const base::Error ErrNotConnected;       // "not connected"
extern const base::Error ErrMalformedResponse;  // "malformed nv-dpi response"
extern const base::Error ErrUntrustedEndpoint;  // "untrusted nv-dpi endpoint"
extern const base::Error ErrUpdateRequired;     // "nv-cli update required"

class APIError final : public base::ErrorValue {
 public:
  int StatusCode = 0;
  std::string Code;
  std::string Message;
  bool Retryable = false;
  base::RawJson Details;
  std::string OperationCode;
  base::RawJson OperationError;
  std::string Reason;
  base::Duration RetryAfter{0};
  std::string RequestID;
  std::string EngineInstance;

  // The operation's own code when there is one, else the engine's, then the message.
  std::string Error() const;
  std::string message() const override { return Error(); }
  // The policy transaction that the details name, if they are such an object.
  std::optional<protocol::PolicyTransaction> Transaction() const;
};

base::Error make_error(APIError e);

}  // namespace nv::client
