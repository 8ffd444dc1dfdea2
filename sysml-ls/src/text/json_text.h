#pragma once
// JSON text written straight into a string, byte for byte as the JSON
// library's compact dump writes it (invalid UTF-8 replaced). Large answers
// and frames are written this way: the library's own dump decodes every
// byte of every string, which made writing a large answer cost more than
// building it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sysmlls::text {

// A string, quoted and escaped.
void appendJsonString(std::string& out, std::string_view v);
// A whole value, compact.
void appendJson(std::string& out, const nlohmann::ordered_json& value);

// Objects and arrays written member by member, with the commas and colons
// they need.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void open(char bracket) {
    const char text[] = {',', bracket};
    out_.append(first_ ? text + 1 : text, first_ ? 1 : 2);
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void key(std::string_view k) {
    separate();
    appendJsonString(out_, k);
    out_ += ':';
    first_ = true;
  }
  // Keys that are literals need no escape: written in one piece.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    char text[N + 3];
    std::size_t n = 0;
    if (!first_) text[n++] = ',';
    text[n++] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) text[n++] = k[i];
    text[n++] = '"';
    text[n++] = ':';
    out_.append(text, n);
    first_ = true;
  }
  void value(std::string_view v) {
    separate();
    appendJsonString(out_, v);
  }
  void value(std::int64_t v);
  // A value already written as JSON text.
  void raw(std::string_view jsonText) {
    separate();
    out_ += jsonText;
  }
  template <class K>
  void member(const K& k, std::string_view v) {
    key(k);
    value(v);
  }
  template <class K>
  void member(const K& k, std::int64_t v) {
    key(k);
    value(v);
  }

 private:
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
};

}  // namespace sysmlls::text
