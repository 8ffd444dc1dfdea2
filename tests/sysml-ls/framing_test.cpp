// Reading and writing frames over in-memory streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/framing.h"

namespace sysmlls::rpc {
namespace {

// Hands out a script of bytes in fixed pieces, so that frames arrive split
// across reads.
class ScriptSource : public ByteSource {
 public:
  ScriptSource(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  ssize_t read(char* buffer, size_t size) override {
    size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    maxAsked_ = std::max(maxAsked_, size);
    return static_cast<ssize_t>(n);
  }
  size_t maxAsked_ = 0;

 private:
  std::string bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Every message read to the end, as compact JSON texts, with the number of
// skipped frames.
struct ReadAll {
  std::vector<std::string> messages;
  int skipped = 0;
  bool ended = false;
};

ReadAll readAll(const std::string& bytes, size_t piece, uint64_t cap = kMaxContentLength) {
  ScriptSource source(bytes, piece);
  FrameReader reader(source, cap);
  ReadAll out;
  for (int guard = 0; guard < 100; ++guard) {
    Frame f = reader.next();
    if (f.kind == Frame::Kind::Message) out.messages.push_back(dump(f.message));
    if (f.kind == Frame::Kind::Skipped) ++out.skipped;
    if (f.kind == Frame::Kind::End) {
      out.ended = true;
      break;
    }
  }
  return out;
}

const std::string kNext = frame(R"({"id":2})");

TEST(Framing, ReadsTolerantly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
    int skipped;
  };
  const std::string body = R"({"id":1})";
  const std::string multi = R"({"t":"é𝄞"})";
  const std::vector<Case> cases = {
      {"lower-case name", "content-length: 8\r\n\r\n" + body + kNext, {body, R"({"id":2})"}, 0},
      {"no blank after the colon", "Content-Length:8\r\n\r\n" + body + kNext, {body, R"({"id":2})"}, 0},
      {"content type before", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 8\r\n\r\n" + body,
       {body}, 0},
      {"content type after", "Content-Length: 8\r\nContent-Type: x\r\n\r\n" + body, {body}, 0},
      {"two lengths, the last counts", "Content-Length: 3\r\nContent-Length: 8\r\n\r\n" + body, {body}, 0},
      {"LF-only header lines", "Content-Length: 8\n\n" + body + kNext, {body, R"({"id":2})"}, 0},
      {"multi-byte body counted in bytes", frame(multi) + kNext, {multi, R"({"id":2})"}, 0},
      {"missing length", "Content-Type: x\r\n\r\n" + body + kNext, {R"({"id":2})"}, 1},
      {"zero length", "Content-Length: 0\r\n\r\n" + kNext, {R"({"id":2})"}, 1},
      {"bad length", "Content-Length: 8x\r\n\r\n" + body + kNext, {R"({"id":2})"}, 1},
      {"body that is not JSON", frame("{not json") + kNext, {R"({"id":2})"}, 1},
      {"garbage between frames", "hello\r\n" + frame(body), {body}, 0},
      {"end of input inside a body", "Content-Length: 20\r\n\r\n{\"id\":", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
      SCOPED_TRACE(piece);
      const ReadAll got = readAll(c.bytes, piece);
      EXPECT_EQ(got.messages, c.messages);
      EXPECT_EQ(got.skipped, c.skipped);
      EXPECT_TRUE(got.ended);
    }
  }
}

TEST(Framing, BodyAboveTheCapIsDiscardedWithoutBeingHeld) {
  const uint64_t cap = 1000;
  const std::string big = "{\"x\":\"" + std::string(50000, 'a') + "\"}";
  ScriptSource source(frame(big) + kNext, 4096);
  FrameReader reader(source, cap);
  Frame first = reader.next();
  EXPECT_EQ(first.kind, Frame::Kind::Skipped);
  EXPECT_NE(first.reason.find("larger than the limit"), std::string::npos) << first.reason;
  Frame second = reader.next();
  ASSERT_EQ(second.kind, Frame::Kind::Message);
  EXPECT_EQ(dump(second.message), R"({"id":2})");
  EXPECT_EQ(reader.next().kind, Frame::Kind::End);
}

TEST(Framing, TheCapIs256MiB) { EXPECT_EQ(kMaxContentLength, 256u * 1024 * 1024); }

TEST(Framing, WritesExactHeaderAndCompactBody) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = int64_t{3};
  m["result"] = nullptr;
  EXPECT_EQ(encodeFrame(m), "Content-Length: 38\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":null}");
  EXPECT_EQ(dump(Json(int64_t{3})), "3");
  // An id read from the wire is echoed as the same integer.
  EXPECT_EQ(dump(Json::parse("3")), "3");
  // Invalid UTF-8 never reaches the wire.
  EXPECT_EQ(dump(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace sysmlls::rpc
