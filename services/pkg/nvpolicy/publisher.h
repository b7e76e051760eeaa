// The publisher drives one policy transaction (a publication, or a rollback to the
// engine's retained predecessor) to a settled outcome, keeping a receipt so that a run
// that ends before its outcome is known is reconciled by the next run instead of being
// sent again under a new transaction or forgotten. Nothing is sent before the pending
// receipt is stored.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "client/client.h"
#include "nvpolicy/errors.h"
#include "nvpolicy/receipt.h"
#include "protocol/wire.h"

namespace nv::nvpolicy {

// The engine's policy routes as the publisher uses them. Errors the engine answered
// arrive as client::APIError; every other error counts as a transport failure.
class API {
 public:
  virtual ~API() = default;
  virtual base::Error Connect() = 0;
  virtual base::Result<protocol::PolicyStatus> Policy(const base::Context& ctx) = 0;
  virtual base::Result<protocol::PolicyTransaction> PolicyTransaction(const base::Context& ctx,
                                                                      const std::string& id) = 0;
  virtual base::Result<client::PolicyResult> PublishPolicy(const base::Context& ctx, const std::string& id,
                                                           const std::string& etag, const std::string& artifact) = 0;
  virtual base::Result<client::PolicyResult> RollbackPolicy(const base::Context& ctx, const std::string& id,
                                                            const std::string& etag) = 0;
};

// API over one engine client.
class ClientAPI final : public API {
 public:
  explicit ClientAPI(client::Client& c) : client_(c) {}
  base::Error Connect() override;
  base::Result<protocol::PolicyStatus> Policy(const base::Context& ctx) override;
  base::Result<protocol::PolicyTransaction> PolicyTransaction(const base::Context& ctx, const std::string& id) override;
  base::Result<client::PolicyResult> PublishPolicy(const base::Context& ctx, const std::string& id,
                                                   const std::string& etag, const std::string& artifact) override;
  base::Result<client::PolicyResult> RollbackPolicy(const base::Context& ctx, const std::string& id,
                                                    const std::string& etag) override;

 private:
  client::Client& client_;
};

// Where the receipt lives. A save error that wraps ErrReceiptUncertain means the new
// receipt is in place but its durability could not be confirmed.
class ReceiptStore {
 public:
  virtual ~ReceiptStore() = default;
  virtual base::Result<std::optional<Receipt>> LoadReceipt() = 0;
  virtual base::Error SaveReceipt(const Receipt& r) = 0;
};

inline const Outcome kActivated = "activated";
inline const Outcome kAlreadyActive = "already_active";
inline const Outcome kPending = "pending";
inline const Outcome kBusy = "busy";
inline const Outcome kStale = "stale";
inline const Outcome kRejected = "rejected";
inline const Outcome kRolledBack = "rolled_back";
inline const Outcome kUnavailable = "unavailable";
inline const Outcome kNoPredecessor = "no_predecessor";
inline const Outcome kRecoveryRequired = "recovery_required";
inline const Outcome kFailed = "failed";

bool Succeeded(const Outcome& o);
Outcome outcomeOfState(std::string_view state);

struct Result {
  nvpolicy::Outcome Outcome;
  std::optional<protocol::PolicyStatus> Status;
  std::optional<protocol::PolicyTransaction> Transaction;
  std::optional<nvpolicy::Receipt> Receipt;
  std::optional<nvpolicy::Receipt> Recovered;
  bool Replayed = false;
  base::Error ReceiptErr;
};

// A run's result (absent when the run stopped before reading the receipt or at the
// artefact's size) and its error.
using RunResult = std::pair<std::optional<Result>, base::Error>;

using StatusCheck = std::function<base::Error(const protocol::PolicyStatus&)>;

class Publisher {
 public:
  nvpolicy::API* API = nullptr;
  ReceiptStore* Store = nullptr;
  base::Duration PollInterval{0};
  int PollAttempts = 0;
  std::function<void(base::Duration)> Sleep;
  std::function<std::chrono::system_clock::time_point()> Now;
  std::function<base::Result<std::string>()> MintTransactionID;

  RunResult Publish(const base::Context& ctx, const std::string& artifact, const std::string& source_revision,
                    const std::string& source_bundle_id, StatusCheck check, bool hold);
  RunResult Rollback(const base::Context& ctx);
  // Marks a settled receipt as reported to the user; A becomes the stored copy.
  base::Error Acknowledge(std::optional<nvpolicy::Receipt>& A);

  // The current time as RFC 3339 in UTC with up to nine fraction digits.
  std::string stamp() const;

 private:
  struct intent {
    std::string operation;
    std::string artifact;
    std::string digest;
    std::string revision;
    std::string bundle;
    StatusCheck check;
    bool hold = false;
    bool matches(const nvpolicy::Receipt& r) const;
  };
  struct Gate {
    nvpolicy::Outcome outcome;
    std::string code;
    std::string message;
  };

  RunResult run(const base::Context& ctx, const intent& in);
  static Gate gate(const protocol::PolicyStatus& status);
  base::Result<nvpolicy::Receipt> resolve(const base::Context& ctx, const nvpolicy::Receipt& E);
  RunResult redeliver(const nvpolicy::Receipt& E, bool hold);

  RunResult settle(const base::Context& ctx, const intent& in, nvpolicy::Receipt W, bool fresh);
  protocol::PolicyTransaction poll(const base::Context& ctx, const std::string& id, protocol::PolicyTransaction last);
  base::Error wait(const base::Context& ctx);
  static base::Error bind(const intent& in, const protocol::PolicyTransaction& T, const nvpolicy::Receipt& W);
  RunResult refused(const nvpolicy::Outcome& O, nvpolicy::Receipt W, const client::APIError& X,
                    const base::Error& cause, bool hold);
  RunResult finish(const nvpolicy::Outcome& O, const std::optional<protocol::PolicyTransaction>& T,
                   const base::Error& C, const nvpolicy::Receipt& W, bool hold);
  static base::Error outcomeError(const nvpolicy::Outcome& O, const std::optional<protocol::PolicyTransaction>& T,
                                  const base::Error& C, const nvpolicy::Receipt& F);
};

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace nv::nvpolicy
