// Trust in the engine's local socket: the path is walked from the root without
// following links, every directory on it must be a real directory that only root or
// the engine's service user can write, and after connecting the process at the other
// end must run as that user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "client/unique_fd.h"

namespace nv::client {

// On success: the caller's service user id, or without one, the owner of the
// directory that holds the socket.
base::Result<uint32_t> CheckSocketPath(const std::string& path, std::optional<uint32_t> service_uid);

// The user id the kernel recorded for the peer of a connected Unix stream socket.
base::Result<uint32_t> peerUID(int fd);

base::Error VerifyPeerUID(int fd, uint32_t expected);

// The path and peer checks around one connect: a connected, checked descriptor.
base::Result<UniqueFd> dialUnix(const base::Context& ctx, const std::string& path,
                                std::optional<uint32_t> service_uid);

// The kind of a descriptor as messages name it: "unix socket", "tcp socket", "file".
std::string descriptor_kind(int fd);

}  // namespace nv::client
