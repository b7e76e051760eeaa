#include <sys/random.h>

#include <cerrno>

#include "base/sys_error.h"
#include "client/client.h"

namespace nv::client {

using base::Error;
using base::errorf;
using base::JsonValue;

namespace {

bool is_token_char(char c) {
  static const std::string_view specials = "()<>@,;:\\\"/[]?=";
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && specials.find(c) == std::string_view::npos;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// The media type of a Content-Type value in lower case, or none when the value does
// not parse (a bad type or a malformed parameter).
std::optional<std::string> media_type(std::string_view value) {
  size_t semi = value.find(';');
  std::string type = trim(value.substr(0, semi));
  size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return std::nullopt;
  for (char& c : type) {
    if (c != '/' && !is_token_char(c)) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (type.find('/', slash + 1) != std::string::npos) return std::nullopt;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  while (!trim(rest).empty()) {
    size_t next = std::string_view::npos;
    std::string param;
    // A quoted value may hold ";".
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = trim(rest.substr(0, eq));
    if (name.empty()) return std::nullopt;
    for (char c : name)
      if (!is_token_char(c)) return std::nullopt;
    std::string_view after = rest.substr(eq + 1);
    size_t i = 0;
    while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
    if (i < after.size() && after[i] == '"') {
      ++i;
      while (i < after.size() && after[i] != '"') i += after[i] == '\\' ? 2 : 1;
      if (i >= after.size()) return std::nullopt;
      ++i;
      while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
      if (i < after.size() && after[i] != ';') return std::nullopt;
    } else {
      size_t start = i;
      while (i < after.size() && is_token_char(after[i])) ++i;
      if (i == start) return std::nullopt;
      while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
      if (i < after.size() && after[i] != ';') return std::nullopt;
    }
    next = i < after.size() ? i + 1 : after.size();
    rest = after.substr(next);
  }
  return type;
}

}  // namespace

base::Result<std::string> newRequestID() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::sys_error(errno);
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 0xF];
  }
  return id;
}

base::Result<protocol::Envelope> decodeEnvelope(int status, const Headers& headers, const std::string& body,
                                                const std::string& request_id) {
  std::string content_type = headers.get("Content-Type").value_or("");
  auto media = media_type(content_type);
  if (!media || *media != "application/json")
    return errorf("%w: HTTP %d with content type %q", {ErrMalformedResponse, status, content_type});

  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object())
    return errorf("%w: HTTP %d body is not a JSON object", {ErrMalformedResponse, status});
  const JsonValue& root = *parsed;

  const JsonValue* rid = root.find("request_id");
  if (!rid || rid->kind != JsonValue::Kind::String || rid->text != request_id) {
    std::string received = rid ? body.substr(rid->begin, rid->end - rid->begin) : "";
    return errorf("%w: request_id %s does not match request %s", {ErrMalformedResponse, received, request_id});
  }
  const JsonValue* instance = root.find("engine_instance");
  if (!instance || instance->kind != JsonValue::Kind::String || instance->text.empty())
    return errorf("%w: no engine_instance", {ErrMalformedResponse});

  const JsonValue* data = root.find("data");
  const JsonValue* error = root.find("error");
  if ((data != nullptr) == (error != nullptr))
    return errorf("%w: HTTP %d must carry exactly one of data and error", {ErrMalformedResponse, status});
  bool success = status >= 200 && status <= 299;
  if (success != (data != nullptr))
    return errorf("%w: HTTP %d does not match its envelope", {ErrMalformedResponse, status});

  protocol::Envelope env;
  env.RequestID = rid->text;
  env.EngineInstance = instance->text;
  if (data) {
    env.Data.text = body.substr(data->begin, data->end - data->begin);
    return env;
  }
  protocol::Error err;
  base::JsonDecoder decoder(body);
  if (error->is_null() || decoder.decode(*error, err, "error") || err.Code.empty())
    return errorf("%w: HTTP %d error object has no code", {ErrMalformedResponse, status});
  env.Err = std::move(err);
  return env;
}

APIError newAPIError(int status, const Headers& headers, const protocol::Envelope& env) {
  APIError e;
  e.StatusCode = status;
  e.Code = env.Err->Code;
  e.Message = env.Err->Message;
  e.Retryable = env.Err->Retryable;
  e.Details = env.Err->Details;
  e.RequestID = env.RequestID;
  e.EngineInstance = env.EngineInstance;
  if (!e.Details.empty()) {
    auto details = base::parse_json(e.Details.text);
    if (details && details->is_object()) {
      const std::string& src = e.Details.text;
      if (const JsonValue* v = details->find("operation_code"); v && v->kind == JsonValue::Kind::String)
        e.OperationCode = v->text;
      if (const JsonValue* v = details->find("reason"); v && v->kind == JsonValue::Kind::String) e.Reason = v->text;
      if (const JsonValue* v = details->find("operation_error"))
        e.OperationError.text = src.substr(v->begin, v->end - v->begin);
    }
  }
  if (auto header = headers.get("Retry-After")) {
    std::string text = trim(*header);
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    bool digits = !text.empty() && text.size() <= 18;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (digits) e.RetryAfter = std::chrono::seconds(std::stoll(text));
  }
  return e;
}

}  // namespace nv::client
