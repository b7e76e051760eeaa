#include "traffic/local_api.h"

#include <cstring>

namespace kit {

LocalAPISection LocalAPISection::read(const json5::Decoder &api) {
    LocalAPISection section;
    try {
        API value;
        value.enabled = api.decodeIfPresent("enabled", [](const json5::Decoder &d) { return d.decodeBool(); });
        value.local = api.decodeIfPresent("local", [](const json5::Decoder &d) {
            API::Local local;
            local.socket_path = d.decodeIfPresent("socket_path", [](const json5::Decoder &p) { return p.decodeString(); });
            local.owner = d.decodeIfPresent("owner", [](const json5::Decoder &o) { return o.decodeInt64(); });
            return local;
        });
        section.value = std::move(value);
    } catch (const json5::DecodeError &e) {
        std::string path;
        for (const std::string &component : e.codingPath()) path += (path.empty() ? "" : ".") + component;
        const bool located = e.kind() == json5::DecodeError::Kind::typeMismatch ||
                             e.kind() == json5::DecodeError::Kind::dataCorrupted;
        section.problem = located && !path.empty() ? path : "api";
    }
    return section;
}

std::optional<LocalAPISection> LocalAPISection::fromDocument(const json5::Value &document) {
    const json5::Object *top = document.object();
    const json5::Value *api = top ? top->find("api") : nullptr;
    if (!api || api->isNull()) return std::nullopt;
    return read(json5::Decoder(*api, {"api"}));
}

namespace {

// Absolute, no NUL, at least one component, and no empty, "." or ".." component.
bool isCleanAbsolutePath(const std::string &path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

} // namespace

LocalAPIEndpoint::Result LocalAPIEndpoint::resolve(const std::optional<LocalAPISection> &section,
                                                   std::uint32_t userID) {
    using Error = ConfigurationError;
    if (!section) return Error("The nv-dpi configuration has no api section, so the local API is unavailable.");
    if (!section->value)
        return Error("The nv-dpi api section is not valid (" + section->problem.value_or("unreadable") +
                     "), so the local API is unavailable.");
    const LocalAPISection::API &api = *section->value;
    if (api.enabled == false) return Error("The nv-dpi local API is disabled (api.enabled is false).");
    if (!api.local || !api.local->socket_path)
        return Error("The nv-dpi configuration has no api.local.socket_path, so the local API is unavailable.");
    const std::string &path = *api.local->socket_path;
    if (!isCleanAbsolutePath(path))
        return Error("api.local.socket_path " + path + " must be an absolute path without empty, . or .. components.");
    // A socket address holds 104 bytes including the terminating NUL.
    if (path.size() > 103) return Error("api.local.socket_path is longer than a Unix socket address allows.");
    if (!api.local->owner) return Error("The nv-dpi configuration has no api.local.owner.");
    const std::int64_t owner = *api.local->owner;
    if (owner != static_cast<std::int64_t>(userID))
        return Error("api.local.owner is UID " + std::to_string(owner) + ", but Norvane runs as UID " +
                     std::to_string(userID) + ".");
    return LocalAPIEndpoint{path, static_cast<std::uint32_t>(owner)};
}

} // namespace kit
