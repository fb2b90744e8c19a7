#include "utils/rest_client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "utils/key_mask.h"
#include "utils/logger.h"
#include "utils/output_file.h"

namespace vantor::utils {
namespace {

// Download pieces: large enough to keep the transfer fast, small enough that memory stays flat.
constexpr size_t kPieceSize = 64 * 1024;

Result<std::string> readWholeBody(HttpReply& reply) {
  std::string body;
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  for (;;) {
    Result<size_t> read = reply.Read(piece.get(), kPieceSize);
    if (!read) return read.error();
    if (read.value() == 0) return body;
    body.append(piece.get(), read.value());
  }
}

// The envelope {success, data, error} of a decoded body; members of the wrong kind spoil it.
EnvelopeDecoding decodeEnvelope(const JsonValue& body) {
  EnvelopeDecoding decoding;
  if (body.isNull()) {
    decoding.ok = true;
    return decoding;
  }
  const JsonObject* object = body.asObject();
  if (object == nullptr) return decoding;

  decoding.ok = true;
  if (const JsonValue* success = FindMember(*object, "success"); success && !success->isNull()) {
    if (const bool* flag = success->asBool()) {
      decoding.response.Success = *flag;
    } else {
      decoding.ok = false;
    }
  }
  if (const JsonValue* error = FindMember(*object, "error"); error && !error->isNull()) {
    if (const std::string* text = error->asString()) {
      decoding.response.Error = *text;
    } else {
      decoding.ok = false;
    }
  }
  if (const JsonValue* data = FindMember(*object, "data"); data && !data->isNull()) {
    decoding.response.Data = *data;
  }
  return decoding;
}

// Stands in for a number too large for a double while the envelope is decoded leniently.
constexpr std::string_view kOverflowMarker = R"("\u0000overflowing number\u0000")";
constexpr char kOverflowMarkerChars[] = "\0overflowing number\0";
const std::string kOverflowMarkerText(kOverflowMarkerChars, sizeof kOverflowMarkerChars - 1);

// The body with every number literal beyond the double range replaced by kOverflowMarker, so that
// the envelope can still be read when such a number lies outside it. Texts are skipped whole.
std::string markOverflowingNumbers(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, body.size());
      out.append(body.substr(i, end - i));
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < body.size() && std::string_view("0123456789+-.eE").find(body[end]) != std::string_view::npos) {
        ++end;
      }
      const std::string literal(body.substr(i, end - i));
      char* parsedEnd = nullptr;
      const double value = std::strtod(literal.c_str(), &parsedEnd);
      if (parsedEnd == literal.c_str() + literal.size() && std::isinf(value)) {
        out.append(kOverflowMarker);
      } else {
        out.append(literal);
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool holdsOverflowMarker(const JsonValue& value) {
  if (const std::string* text = value.asString()) return *text == kOverflowMarkerText;
  if (const JsonArray* list = value.asArray()) {
    for (const JsonValue& element : *list) {
      if (holdsOverflowMarker(element)) return true;
    }
  }
  if (const JsonObject* object = value.asObject()) {
    for (const auto& [name, member] : *object) {
      if (holdsOverflowMarker(member)) return true;
    }
  }
  return false;
}

// The envelope from a well-formed body that our decoder refused because it holds a number beyond
// the double range: such a body still carries a usable envelope when the number lies outside it.
EnvelopeDecoding decodeEnvelopeDespiteOverflow(std::string_view body) {
  JsonResult marked = ParseJson(markOverflowingNumbers(body));
  if (!marked.value) return {};
  EnvelopeDecoding decoding = decodeEnvelope(*marked.value);
  if (decoding.response.Data && holdsOverflowMarker(*decoding.response.Data)) {
    decoding.response.Data.reset();
    decoding.ok = false;
  }
  return decoding;
}

}  // namespace

EnvelopeDecoding DecodeAPIResponse(std::string_view body) {
  JsonResult parsed = ParseJson(body);
  if (!parsed.value) return decodeEnvelopeDespiteOverflow(body);
  return decodeEnvelope(*parsed.value);
}

std::string MaskedPayloadText(const JsonValue& payload) {
  JsonValue masked = payload;
  if (JsonObject* object = masked.asObject()) {
    auto key = object->find("iKey");
    if (key != object->end()) {
      if (const std::string* text = key->second.asString()) key->second = MaskKey(*text);
    }
  }
  EncodeResult encoded = EncodeJson(masked, JsonLayout::Compact);
  return encoded.text ? *encoded.text : std::string();
}

Result<APIResponse> RestClient::Post(std::string_view path, const JsonValue& payload) const {
  const EncodeResult encoded = EncodeJson(payload, JsonLayout::Compact);
  const std::string url = BaseURL + std::string(path);
  DebugLog().Printf("Request URL: %s", url.c_str());
  DebugLog().Printf("Request payload: %s", encoded.text ? MaskedPayloadText(payload).c_str() : "");
  if (!encoded.text) {
    ErrorLog().Printf("Failed to marshal payload: %s", encoded.error.c_str());
    return Error::Wrap("failed to marshal payload: ", Error(encoded.error));
  }

  Result<std::unique_ptr<HttpReply>> sent =
      HTTPClient->Send("POST", url, {{"Content-Type", "application/json"}}, *encoded.text);
  if (!sent) {
    ErrorLog().Printf("Request failed: %s", sent.error().message().c_str());
    return Error::Wrap("request failed: ", sent.error());
  }
  // The reply, and with it the connection, is released on every way out from here.
  const std::unique_ptr<HttpReply> reply = std::move(sent.value());
  if (reply->Status() != 200) return Error(Sprintf("request failed with status: %d", reply->Status()));

  Result<std::string> body = readWholeBody(*reply);
  if (!body) return Error::Wrap("failed to read response body: ", body.error());

  EnvelopeDecoding envelope = DecodeAPIResponse(body.value());
  if (!envelope.ok) return std::move(envelope.response);

  JsonResult whole = ParseJson(body.value());
  if (!whole.value) return Error::Wrap("failed to parse response: ", Error(whole.error));
  APIResponse response;
  response.Success = true;
  // A reply of JSON null is an empty object, not "no data".
  response.Data = whole.value->isNull() ? JsonValue(JsonObject{}) : std::move(*whole.value);
  return response;
}

MaybeError RestClient::Download(const std::string& url, const std::string& path) const {
  DebugLog().Print("Downloading: " + url);
  DebugLog().Print("Path: " + path);

  Result<std::unique_ptr<HttpReply>> sent = HTTPClient->Send("GET", url, {}, {});
  if (!sent) return sent.error();
  const std::unique_ptr<HttpReply> reply = std::move(sent.value());
  if (reply->Status() != 200) return Error(Sprintf("download failed with status: %d", reply->Status()));

  Result<OutputFile> file = OutputFile::Create(path);
  if (!file) return file.error();

  MaybeError copyError;
  std::unique_ptr<char[]> piece(new char[kPieceSize]);
  for (;;) {
    Result<size_t> read = reply->Read(piece.get(), kPieceSize);
    if (!read) {
      copyError = read.error();
      break;
    }
    if (read.value() == 0) break;
    if (MaybeError written = file->Write(std::string_view(piece.get(), read.value()))) {
      copyError = std::move(written);
      break;
    }
  }
  file->Close();
  return copyError;
}

}  // namespace vantor::utils
