// An in-process engine for publisher tests: scripted answers for the policy routes and
// a receipt store in memory that stores what Encode writes and reads it back with
// ParseReceipt, so every stored receipt passes the same checks as a file would.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nvpolicy/publisher.h"

namespace nvtest {

inline const std::string kTxID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline const std::string kLiveETag = "0123456789abcdef0123456789abcdef";
inline const std::string kNewETag = "fedcba9876543210fedcba9876543210";
inline const std::string kLiveRevision = "0000000000000001";
inline const std::string kNewRevision = "00000000000001a2";

nv::protocol::PolicyStatus ready_status();
// A transaction answer for kTxID; activated answers carry their result ETag, target
// revision and (for publish) the digest.
nv::protocol::PolicyTransaction transaction(const std::string& state, const std::string& operation = "publish",
                                            const std::string& digest = "");
// An engine error answer with its code, reason and optionally the transaction it concerns.
nv::base::Error api_error(const std::string& code, const std::string& reason = "",
                          const std::optional<nv::protocol::PolicyTransaction>& tx = std::nullopt);
nv::base::Error transport_error();

class FakeAPI final : public nv::nvpolicy::API {
 public:
  nv::base::Result<nv::protocol::PolicyStatus> status = ready_status();
  // Each send takes the next answer (a transport failure when none is left); each read
  // takes the next answer and the last one repeats.
  std::deque<nv::base::Result<nv::client::PolicyResult>> sends;
  std::deque<nv::base::Result<nv::protocol::PolicyTransaction>> reads;
  std::function<void()> on_send;

  int connects = 0, status_reads = 0, transaction_reads = 0;
  std::vector<std::string> sent;  // "publish <id> <etag> <bytes>" or "rollback <id> <etag>"

  nv::base::Error Connect() override;
  nv::base::Result<nv::protocol::PolicyStatus> Policy(const nv::base::Context& ctx) override;
  nv::base::Result<nv::protocol::PolicyTransaction> PolicyTransaction(const nv::base::Context& ctx,
                                                                      const std::string& id) override;
  nv::base::Result<nv::client::PolicyResult> PublishPolicy(const nv::base::Context& ctx, const std::string& id,
                                                           const std::string& etag,
                                                           const std::string& artifact) override;
  nv::base::Result<nv::client::PolicyResult> RollbackPolicy(const nv::base::Context& ctx, const std::string& id,
                                                            const std::string& etag) override;

 private:
  nv::base::Result<nv::client::PolicyResult> next_send();
};

nv::client::PolicyResult accepted(const nv::protocol::PolicyTransaction& t, int status = 202);

class MemoryStore final : public nv::nvpolicy::ReceiptStore {
 public:
  std::optional<std::string> file;
  nv::base::Error load_error;
  // Errors for the next saves in order; an error wrapping ErrReceiptUncertain still stores.
  std::deque<nv::base::Error> save_errors;
  int loads = 0, saves = 0;

  nv::base::Result<std::optional<nv::nvpolicy::Receipt>> LoadReceipt() override;
  nv::base::Error SaveReceipt(const nv::nvpolicy::Receipt& r) override;
  std::optional<nv::nvpolicy::Receipt> stored() const;
};

}  // namespace nvtest
