/*
 * Checks both directions of the message framing, and a few small helpers beside it. For input, a
 * MemorySource hands bytes in pieces to a FrameReader, whose next() gives one message body per
 * call or an error that ends the session. For output, messages are built, encoded and compared
 * byte for byte with the expected text. The tests share no state and can run in any order.
 */
#include "lsp/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/timing.h"

namespace kavor::lsp {
namespace {

using platform::Json;

// An empty errPrefix marks a case that must succeed; otherwise body is ignored and the error
// message must start with errPrefix.
struct FrameCase {
  const char* name;
  std::string bytes;
  std::string body;       // expected body of the first message, when ok
  std::string errPrefix;  // expected start of the session-ending error, when not
};

TEST(Framing, ReadsHeadersAndBodiesOrEndsTheSession) {
  const std::string big9k(9 * 1024, 'x');
  // A space before the colon becomes part of the name, so that header does not count as a length.
  // The bound itself is accepted: 268435456 fails only later, because two body bytes follow, while
  // 268435457 is refused from the header alone.
  const std::vector<FrameCase> cases = {
      {"canonical", "Content-Length: 2\r\n\r\n{}", "{}", ""},
      {"lower-case name", "content-length: 2\r\n\r\n{}", "{}", ""},
      {"no space after the colon", "Content-Length:2\r\n\r\n{}", "{}", ""},
      {"space before the colon alone", "Content-Length : 2\r\n\r\n{}", "", "missing content length"},
      {"content type before", "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"content type after", "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", "{}", ""},
      {"two lengths, the last wins", "Content-Length: 99\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"LF only", "Content-Length: 2\n\n{}", "{}", ""},
      {"line without a colon is ignored", "garbage\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"length 0", "Content-Length: 0\r\n\r\n", "", "missing content length"},
      {"no length", "Content-Type: x\r\n\r\n{}", "", "missing content length"},
      {"plus sign", "Content-Length: +2\r\n\r\n{}", "{}", ""},
      {"trailing junk", "Content-Length: 2x\r\n\r\n{}", "", "parse content length: "},
      {"int64 overflow", "Content-Length: 99999999999999999999\r\n\r\n{}", "", "parse content length: "},
      {"negative", "Content-Length: -5\r\n\r\n{}", "", "negative content length -5"},
      {"above the bound", "Content-Length: 268435457\r\n\r\n{}", "",
       "content length 268435457 exceeds the limit of 268435456 bytes"},
      {"at the bound, stream short", "Content-Length: 268435456\r\n\r\n{}", "", "read message body: unexpected EOF"},
      {"stream ends inside the header", "Content-Len", "", "read header: unexpected EOF"},
      {"stream ends before a header", "", "", "read header: EOF"},
      {"short body", "Content-Length: 10\r\n\r\n{}", "", "read message body: unexpected EOF"},
      {"9 KiB header line without LF", big9k, "", "read header: header line longer than 8192 bytes"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1 and 7 bytes split names, line ends and bodies at awkward places; SIZE_MAX
    // delivers everything at once. The result must not depend on the split, so each size gets a
    // fresh source and reader.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
      MemorySource src(c.bytes, chunk);
      FrameReader reader(src);
      platform::Result<std::string> got = reader.next();
      if (c.errPrefix.empty()) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.body);
      } else {
        ASSERT_FALSE(got) << "got body " << *got;
        EXPECT_EQ(got.error().message().rfind(c.errPrefix, 0), 0u) << got.error().message();
      }
    }
  }
}

TEST(Framing, ReadsConsecutiveMessagesAcrossBufferBoundaries) {
  std::string big(10000, 'a');
  std::string bodyA = "{\"a\":\"" + big + "\"}";
  // The first frame is 25 header bytes plus a 10008-byte body, 10033 in all. Thirty pieces of 333
  // cover 9990, so the next piece holds its last 43 bytes and both small frames: bytes read ahead
  // must be kept for the next call.
  std::string bytes = frame(bodyA) + frame("{}") + frame("[1]");
  MemorySource src(bytes, 333);
  FrameReader reader(src);
  EXPECT_EQ(*reader.next(), bodyA);
  EXPECT_EQ(*reader.next(), "{}");
  EXPECT_EQ(*reader.next(), "[1]");
  platform::Result<std::string> end = reader.next();
  ASSERT_FALSE(end);
  // A stream that ends between two messages gives errEOF, unlike one that breaks off inside a
  // header or body.
  EXPECT_TRUE(platform::is(end.error(), errEOF()));
}

TEST(Framing, FrameHeaderCountsBytes) {
  // The é takes two bytes in UTF-8, so these seven characters count as 8.
  EXPECT_EQ(frame("{\"é\":1}"), "Content-Length: 8\r\n\r\n{\"é\":1}");
}

TEST(Framing, OutgoingEncodingSortsKeysButWritesPositionsLineFirst) {
  Json params = Json::object();
  params["textDocument"] = Json::object({{"uri", "file:///a"}});
  // Given with character first, so the expected line-first order cannot come from insertion order,
  // nor from the sorting applied to the other keys.
  params["position"] = Json::object({{"character", 4}, {"line", 3}});
  params["newName"] = "b";
  std::string got = encodeMessage(requestMessage(7, "textDocument/rename", params));
  EXPECT_EQ(got,
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"textDocument/rename\",\"params\":{\"newName\":\"b\","
            "\"position\":{\"line\":3,\"character\":4},\"textDocument\":{\"uri\":\"file:///a\"}}}");
}

TEST(Framing, OutgoingEncodingEscapesAndReplacesInvalidBytes) {
  // The bytes E2 80 A8 are valid UTF-8 for U+2028 and are escaped as such; a lone FF is never
  // valid and becomes U+FFFD.
  Json params = Json::object({{"text", std::string("<a&b>\xE2\x80\xA8 \xFF")}});
  EXPECT_EQ(encodeMessage(notificationMessage("x", params)),
            "{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":{\"text\":\"\\u003ca\\u0026b\\u003e\\u2028 \\ufffd\"}}");
  // With nullopt the params key is left out altogether, not written as null.
  EXPECT_EQ(encodeMessage(notificationMessage("exit", std::nullopt)), "{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
  EXPECT_EQ(encodeMessage(requestMessage(1, "shutdown", std::nullopt)),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"shutdown\"}");
}

TEST(Framing, DecodeID) {
  struct Case {
    const char* raw;
    std::int64_t id;
    const char* errPrefix;
  };
  // An id may come as a number or as a string holding one, and null gives 0. 18446744073709551615
  // is beyond the int64 range and must be refused, not wrapped round to -1.
  const std::vector<Case> cases = {
      {"7", 7, ""},
      {"\"7\"", 7, ""},
      {"\"-3\"", -3, ""},
      {"\"+4\"", 4, ""},
      {"null", 0, ""},
      {"2.5", 0, "decode response id: "},
      {"\"x7\"", 0, "parse response id \"x7\": "},
      {"\"\"", 0, "parse response id \"\": "},
      {"\"99999999999999999999\"", 0, "parse response id \"99999999999999999999\": "},
      {"true", 0, "decode response id: "},
      {"18446744073709551615", 0, "decode response id: "},
      {"{}", 0, "decode response id: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    platform::Result<std::int64_t> got = decodeID(c.raw);
    if (*c.errPrefix == '\0') {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.id);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().rfind(c.errPrefix, 0), 0u) << got.error().message();
    }
  }
}

TEST(Framing, LastStderrLine) {
  // Lines of nothing but whitespace are skipped, and the chosen line is trimmed at both ends.
  EXPECT_EQ(lastStderrLine(""), "(the server said nothing)");
  EXPECT_EQ(lastStderrLine(" \n\t\n"), "(the server said nothing)");
  EXPECT_EQ(lastStderrLine("one\ntwo  \n\n"), "two");
  EXPECT_EQ(lastStderrLine("  boom"), "boom");
}

TEST(Framing, TimingSwitch) {
  struct Case {
    const char* name;
    const char* value;
    bool on;
  };
  // Timing is on by default: an unset or empty value leaves it on, and a 0 turns it off even with
  // spaces around it.
  for (const Case& c : {Case{"unset", nullptr, true}, Case{"0", "0", false}, Case{"spaced 0", " 0 ", false},
                        Case{"1", "1", true}, Case{"empty", "", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeTimingFromEnv(c.value), c.on);
  }
}

TEST(Framing, TimingDefaults) {
  using namespace std::chrono_literals;
  Timings t;
  EXPECT_EQ(t.tick, 10ms);
  EXPECT_EQ(t.grace, 3s);
  EXPECT_EQ(t.quietPeriod, 400ms);
  EXPECT_EQ(t.quietBudget, 2s);
  EXPECT_EQ(t.firstVerdict, 8s);
  EXPECT_EQ(t.cleanup, 2s);
  EXPECT_EQ(t.longCleanup, 5s);
}

}  // namespace
}  // namespace kavor::lsp
