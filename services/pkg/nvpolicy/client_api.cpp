#include "nvpolicy/publisher.h"

namespace nv::nvpolicy {

base::Error ClientAPI::Connect() { return client_.Connect(); }

base::Result<protocol::PolicyStatus> ClientAPI::Policy(const base::Context& ctx) { return client_.Policy(ctx); }

base::Result<protocol::PolicyTransaction> ClientAPI::PolicyTransaction(const base::Context& ctx, const std::string& id) {
  return client_.PolicyTransaction(ctx, id);
}

base::Result<client::PolicyResult> ClientAPI::PublishPolicy(const base::Context& ctx, const std::string& id,
                                                            const std::string& etag, const std::string& artifact) {
  return client_.PublishPolicy(ctx, id, etag, artifact);
}

base::Result<client::PolicyResult> ClientAPI::RollbackPolicy(const base::Context& ctx, const std::string& id,
                                                             const std::string& etag) {
  return client_.RollbackPolicy(ctx, id, etag);
}

}  // namespace nv::nvpolicy
