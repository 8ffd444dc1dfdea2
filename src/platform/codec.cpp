/*
 * Hashes bytes and converts them to and from text: SHA-256 through OpenSSL's EVP interface, FNV-1a
 * fingerprints, Base64 and hex. The one-shot digest and the file digest both go through the Sha256
 * class, which is fed with update and closed once with finishHex. The decoders check the length
 * and characters of their input and return an error that names the position, except for hex of odd
 * length.
 */
#include "platform/codec.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>

namespace kavor::platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// The position in this string is the 6-bit value; base64Value computes the inverse and must agree
// with it.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hexBytes(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHexDigits[p[i] >> 4];
    out += kHexDigits[p[i] & 0x0f];
  }
  return out;
}

// The 6-bit value of a Base64 character, or -1.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error illegalBase64(size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); }

// Decodes `text` (no "=" in it) of a length that is not 1 mod 4.
Result<std::string> decodeBase64Body(std::string_view text) {
  std::string out;
  // The 2 covers an unfinished last group, whose two or three characters give one or two bytes.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int v = base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) return fail(illegalBase64(i));
    // Old bits may shift off the top of acc, since at most 12 are waiting. For "TWE", T=19 and
    // W=22 make 12 bits, whose top 8 are 77, 'M'; E=4 brings the 4 left over to 10 bits, giving
    // 97, 'a', and 2 bits that are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no check here.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // Only allocation can fail here; there is nothing sensible to go on with.
  [[maybe_unused]] const int ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
  assert(ok && "EVP_DigestInit_ex(sha256)");
}
// Defined here and not in the header, because unique_ptr needs the complete State type to destroy
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  assert(state_ && "Sha256 used after move");
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::string Sha256::finishHex() {
  assert(state_ && "Sha256 used after move");
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md.data(), &len);
  return hexBytes(md.data(), len);
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finishHex();
}

Result<std::string> sha256FileHex(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of programs that another thread may start by exec
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));
  Sha256 h;
  std::array<char, 64 * 1024> buf;
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's error is kept first.
      const int err = errno;
      ::close(fd);
      return fail(pathError("read", path, err));
    }
    if (n == 0) break;
    h.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return h.finishHex();
}

std::string hexU64(uint64_t v) {
  char buf[16];
  size_t i = sizeof buf;
  // Digits go in from the end of the buffer backwards, lowest first: 0x1f stores 'f', then '1'.
  // The do loop gives zero its one digit, and 16 places hold the largest value.
  do {
    buf[--i] = kHexDigits[v & 0x0f];
    v >>= 4;
  } while (v != 0);
  return std::string(buf + i, sizeof buf - i);
}

std::string fnv1a64Hex(std::string_view data) { return hexU64(fnv1a64(data)); }

std::string base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  // Unsigned bytes: a negative char would spread its sign bit over the neighbouring bits of v.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // The missing byte counts as zero bits: "Ma" is 0x4d6100, giving indices 19, 22 and 4, so
    // "TWE" and one fill character.
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64DecodePadded(std::string_view text) {
  // The position reported is the start of the incomplete group: 4 for a text of 7 characters.
  if (text.size() % 4 != 0) return fail(illegalBase64(text.size() / 4 * 4));
  size_t fill = 0;
  // A non-empty text has at least four characters here, so looking at the last but one is in
  // range.
  if (!text.empty() && text.back() == '=') fill = (text[text.size() - 2] == '=') ? 2 : 1;
  std::string_view body = text.substr(0, text.size() - fill);
  // Catches a third "=" too: "A===" leaves the body "A=", refused at position 1.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '=') return fail(illegalBase64(i));
  }
  return decodeBase64Body(body);
}

Result<std::string> base64DecodeUnpadded(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') return fail(illegalBase64(i));
  }
  // A single character over carries fewer than 8 bits: never a whole byte.
  if (text.size() % 4 == 1) return fail(illegalBase64(text.size() - 1));
  return decodeBase64Body(text);
}

std::string hexEncode(std::string_view data) {
  return hexBytes(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

Result<std::string> hexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // The characters are checked before the length, so "abz" is reported as a bad byte at offset 2
  // and not as an odd length. The loop below can then combine digits without testing for -1.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (hexValue(c) < 0) {
      return fail(std::string("invalid byte 0x") + kHexDigits[c >> 4] + kHexDigits[c & 0x0f] + " at offset " +
                  std::to_string(i));
    }
  }
  if (text.size() % 2 != 0) return fail("odd length hex string");
  for (size_t i = 0; i < text.size(); i += 2) {
    out += static_cast<char>(hexValue(static_cast<unsigned char>(text[i])) << 4 |
                             hexValue(static_cast<unsigned char>(text[i + 1])));
  }
  return out;
}

}  // namespace kavor::platform
