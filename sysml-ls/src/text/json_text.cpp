/*
 * Appends JSON text to a string the caller owns, without clearing what is already there.
 * appendJson walks a value recursively and sends keys and strings through appendJsonString, which
 * copies or escapes ASCII itself. The library's dump is the fallback for strings with other bytes
 * and for the rarer value types. Integers share one formatter with JsonWriter.
 */
#include "text/json_text.h"

#include <array>
#include <charconv>
#include <cstring>

namespace sysmlls::text {

namespace {

using Json = nlohmann::ordered_json;

// The -1 turns indentation off, false leaves non-ASCII characters unescaped, and the replace
// handler substitutes U+FFFD where the default would throw on invalid UTF-8.
std::string libraryDump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class Int>
void appendInteger(std::string& out, Int v) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars has
  // room and its error code needs no check.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

}  // namespace

// Bytes written as they are inside a JSON string: printable ASCII but the
// quote and the backslash.
constexpr auto kPlain = [] {
  // Starts all false, so control characters and bytes from 0x80 up stay marked as not plain.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

void appendJsonString(std::string& out, std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && kPlain[static_cast<unsigned char>(v[i])]) ++i;
  if (i == v.size()) {
    // Most strings: quoted as they are, in one step.
    const std::size_t at = out.size();
    // The pointer is taken after the resize, which may move the buffer; for the same reason v must
    // not point into out.
    out.resize(at + v.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    std::memcpy(p + 1, v.data(), v.size());
    p[v.size() + 1] = '"';
    return;
  }
  // ASCII is escaped here; a string with any other byte goes to the
  // library, which checks its UTF-8 and replaces what is invalid.
  for (std::size_t k = i; k < v.size(); ++k)
    if (static_cast<unsigned char>(v[k]) >= 0x80) {
      // The dump brings its own quotes, so nothing may be appended before this point.
      out += libraryDump(Json(std::string(v)));
      return;
    }
  out += '"';
  // run marks the start of plain bytes not yet copied. For a"b, the quote at index 1 flushes a,
  // sets run to 2 and writes the escape; b follows after the loop.
  std::size_t run = 0;
  for (; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (kPlain[c]) continue;
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(v.data() + run, v.size() - run);
  out += '"';
}

void appendJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // An ordered_json object iterates in insertion order, so keys come out as they were added.
      for (const auto& [k, v] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, k);
        out += ':';
        appendJson(out, v);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& v : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, v);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      appendJsonString(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      appendInteger(out, value.get<Json::number_integer_t>());
      return;
    case Json::value_t::number_unsigned:
      // Kept apart from the signed case so that values above the signed maximum do not turn
      // negative.
      appendInteger(out, value.get<Json::number_unsigned_t>());
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:  // floating-point numbers, binary values: rare, and the library's form is the form
      out += libraryDump(value);
      return;
  }
}

void JsonWriter::value(std::int64_t v) {
  // Writes a comma unless this value directly follows an opening bracket or a key.
  separate();
  appendInteger(out_, v);
}

}  // namespace sysmlls::text
