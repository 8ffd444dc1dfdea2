#include "platform/codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace kavor::platform {
namespace {

std::string text(const Result<std::string>& r) { return r ? *r : std::string("error"); }

TEST(Codec, Sha256KnownVectorsWholeAndStreamed) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(sha256Hex(c.input), c.hex);
    // Fed in uneven chunks, the digest is the same.
    Sha256 h;
    for (size_t i = 0, step = 1; i < c.input.size(); i += step, step = step * 3 + 1) {
      h.update(std::string_view(c.input).substr(i, step));
    }
    EXPECT_EQ(h.finishHex(), c.hex);
  }
}

TEST(Codec, Sha256OfAFile) {
  const std::string path = testing::TempDir() + "kavor-codec-sha.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "abc";
  }
  EXPECT_EQ(text(sha256FileHex(path)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::remove(path.c_str());
  auto missing = sha256FileHex(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is(missing.error(), errNotExist()));
  EXPECT_EQ(missing.error().message(), "open " + path + ": no such file or directory");
}

TEST(Codec, Fnv1a64HexWithoutLeadingZeros) {
  struct Case {
    const char* input;
    uint64_t value;
    const char* hex;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL, "cbf29ce484222325"},
      {"a", 0xaf63dc4c8601ec8cULL, "af63dc4c8601ec8c"},
      {"foobar", 0x85944171f73967e8ULL, "85944171f73967e8"},
      {"aa", 0x089c4307b54596b7ULL, "89c4307b54596b7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(fnv1a64(c.input), c.value);
    EXPECT_EQ(fnv1a64Hex(c.input), c.hex);
  }
  // Feeding in chunks is the same as feeding at once.
  EXPECT_EQ(fnv1a64Update(fnv1a64("foo"), "bar"), fnv1a64("foobar"));
  EXPECT_EQ(hexU64(0), "0");
  EXPECT_EQ(hexU64(0xffffffffffffffffULL), "ffffffffffffffff");
}

TEST(Codec, Base64) {
  struct EncodeCase {
    std::string input;
    const char* b64;
  };
  const EncodeCase encodes[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
  };
  for (const EncodeCase& c : encodes) {
    SCOPED_TRACE(c.b64);
    EXPECT_EQ(base64Encode(c.input), c.b64);
    EXPECT_EQ(text(base64DecodePadded(c.b64)), c.input);
  }

  struct DecodeCase {
    const char* text;
    std::string padded;
    std::string unpadded;
  };
  const DecodeCase decodes[] = {
      {"Zm9vYg==", "foob", "error"},
      {"Zm8=", "fo", "error"},
      {"Zm9vYg", "error", "foob"},
      {"Zm8", "error", "fo"},
      {"Zm9v", "foo", "foo"},
      {"", "", ""},
      {"Zm9v!", "error", "error"},
      {"Zm9v!A==", "error", "error"},
      {"Zm9v\nYg==", "error", "error"},
      {"Zm9vY===", "error", "error"},
      {"Zg=A", "error", "error"},
      {"====", "error", "error"},
      {"Zm9vY", "error", "error"},  // a single character over is no byte
      {"-_8=", "error", "error"},   // the URL alphabet is not this one
  };
  for (const DecodeCase& c : decodes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(base64DecodePadded(c.text)), c.padded);
    EXPECT_EQ(text(base64DecodeUnpadded(c.text)), c.unpadded);
  }
}

TEST(Codec, Hex) {
  EXPECT_EQ(hexEncode(std::string("\x0a\xff", 2)), "0aff");
  EXPECT_EQ(hexEncode(""), "");
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"DEADbeef", "\xde\xad\xbe\xef"},
      {"0aff", "\x0a\xff"},
      {"00", std::string(1, '\0')},
      {"", ""},
      {"abc", "error"},
      {"zz", "error"},
      {"0g", "error"},
      {" 0a", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(hexDecode(c.text)), c.bytes);
  }
}

}  // namespace
}  // namespace kavor::platform
