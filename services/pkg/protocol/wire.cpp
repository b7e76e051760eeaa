#include "protocol/wire.h"

namespace nv::protocol {

std::optional<OperationCapability> Capabilities::Operation(std::string_view name) const {
  for (const OperationCapability& op : Operations)
    if (op.Name == name) return op;
  return std::nullopt;
}

bool CataloguePage::SameIdentity(const CataloguePage& other) const {
  return BackendID == other.BackendID && EngineInstance == other.EngineInstance && BundleID == other.BundleID &&
         Revision == other.Revision && Generation == other.Generation;
}

namespace {

struct DeviceObject {
  static constexpr std::string_view json_record = "Device";
  std::optional<std::string> Detected;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("detected", s.Detected);
  }
};

}  // namespace

base::Error Device::decode_json(const base::JsonValue& v, std::string_view raw) {
  if (v.kind == base::JsonValue::Kind::String) {
    Detected = v.text;
    return {};
  }
  DeviceObject object;
  if (base::Error e = base::JsonDecoder(raw).decode(v, object, "")) return e;
  if (!object.Detected) return base::new_error("device metadata requires a string-valued detected field");
  Detected = *object.Detected;
  return {};
}

std::string Device::encode_json() const {
  base::JsonWriter w;
  w.raw("{\"detected\":");
  w.string(Detected);
  w.put('}');
  return w.take();
}

}  // namespace nv::protocol
