// The writer's string escaping, checked byte for byte against a plain
// one-byte-at-a-time writer of the same rules over texts that put every
// kind of byte at every place of a block the fast writer scans at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/unicode.h"

namespace kavor::platform {
namespace {

void referenceEscape(std::string& out, unsigned cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
}

// The rules, one byte at a time: quote and backslash escaped, \n \r \t by
// name, other control characters (and with `html` '<', '>', '&') as \u
// escapes, each invalid UTF-8 byte as \ufffd, U+2028 and U+2029 escaped,
// everything else (DEL and valid multi-byte characters too) as it stands.
std::string reference(std::string_view text, bool html) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const CodePoint cp = decodeUTF8(text, i);
      if (!cp.valid) {
        out += "\\ufffd";
        ++i;
      } else if (cp.value == 0x2028 || cp.value == 0x2029) {
        referenceEscape(out, cp.value);
        i += cp.width;
      } else {
        out.append(text.substr(i, cp.width));
        i += cp.width;
      }
      continue;
    }
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) referenceEscape(out, c);
    else out.push_back(static_cast<char>(c));
    ++i;
  }
  return out + "\"";
}

// Every byte on its own, then the sequences worth a look.
std::vector<std::string> pieces() {
  std::vector<std::string> out;
  for (int b = 0; b < 256; ++b) out.emplace_back(1, static_cast<char>(b));
  for (const char* s : {"\"", "\\", "<", ">", "&", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                        "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x82", "\xf0\x9f\x98", "\xc0\x80", "\xed\xa0\x80",
                        "\xf4\x90\x80\x80", "\xff\xfe", "\\u0041", "</script>", "a\"b\\c"}) {
    out.emplace_back(s);
  }
  return out;
}

TEST(JsonStringWriter, GivesTheBytesOfThePlainWriter) {
  std::vector<std::string> texts{"", "plain", std::string(1000, 'x')};
  for (std::size_t len = 1; len <= 40; ++len) texts.push_back(std::string(len, 'p'));
  const std::vector<std::string> each = pieces();
  // Each piece alone, at every place of texts of every length up to a few
  // blocks, near the end of texts around a block's length, and in a long
  // run of plain text.
  for (const std::string& piece : each) {
    texts.push_back(piece);
    for (std::size_t at = 0; at <= 40; ++at) {
      for (std::size_t after : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u}) {
        texts.push_back(std::string(at, 'a') + piece + std::string(after, 'b'));
      }
    }
    for (std::size_t len : {7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u}) texts.push_back(std::string(len, 'c') + piece);
    texts.push_back(std::string(100, 'd') + piece + std::string(100, 'e') + piece);
  }
  // Every piece after every other, so that one's handling meets the next.
  for (const std::string& a : each) {
    for (const std::string& b : each) texts.push_back(a + b + "z");
  }
  // Stops in every byte of a block at once, and long non-ASCII runs.
  texts.push_back(std::string(33, '"'));
  texts.push_back(std::string(40, '\x01'));
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
  texts.push_back(accents);
  texts.push_back(accents + "<" + accents);
  for (bool html : {true, false}) {
    for (const std::string& text : texts) {
      std::string out = "kept";
      appendJSONString(out, text, html);
      ASSERT_EQ(out, "kept" + reference(text, html)) << "html " << html << " text of " << text.size() << " bytes";
    }
  }
}

TEST(JsonStringWriter, NamedCases) {
  struct Case {
    std::string text;
    bool html;
    std::string out;
  } cases[] = {
      {"", true, R"("")"},
      {"a\"b\\c", true, R"("a\"b\\c")"},
      {"\b\f\n\r\t\x1f\x7f", true, "\"\\u0008\\u000c\\n\\r\\t\\u001f\x7f\""},
      {"<&>", true, R"("\u003c\u0026\u003e")"},
      {"<&>", false, R"("<&>")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
      {"\xe2\x82x", true, R"("\ufffd\ufffdx")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", true, "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {std::string(20, 'a') + "\"" + std::string(20, 'b'), true,
       "\"" + std::string(20, 'a') + "\\\"" + std::string(20, 'b') + "\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJSONString(out, c.text, c.html);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace kavor::platform
