#pragma once
// Digests and byte codecs. Everything that prints does so in lower case.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// SHA-256 fed chunk by chunk (a file read in blocks, a record written field
// by field). finishHex() ends it; the hasher must not be fed afterwards.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SHA-256 of a file's contents, read in blocks; failures read as
// "open <path>: reason" or "read <path>: reason".
Result<std::string> sha256FileHex(const std::string& path);

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
inline constexpr uint64_t kFnv1a64Offset = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// Feeds `data` into the running hash `h` (start from kFnv1a64Offset).
constexpr uint64_t fnv1a64Update(uint64_t h, std::string_view data) {
  for (unsigned char c : data) {
    h ^= c;
    h *= kFnv1a64Prime;
  }
  return h;
}
constexpr uint64_t fnv1a64(std::string_view data) { return fnv1a64Update(kFnv1a64Offset, data); }

// A 64-bit value in lower-case hex without leading zeros ("0" for zero):
// how fingerprints and change tokens are written.
std::string hexU64(uint64_t v);
// hexU64(fnv1a64(data)).
std::string fnv1a64Hex(std::string_view data);

// Standard Base64 alphabet (A-Z a-z 0-9 + /), with "=" fill to a multiple
// of four characters.
std::string base64Encode(std::string_view data);
// Strict decoders: no white space, no characters outside the alphabet.
// The padded one requires the "=" fill (a length that is a multiple of
// four, at most two "=" and only at the end); the unpadded one refuses any
// "=" and a length that leaves a single character over. Unused low bits of
// the last character are ignored, as most encoders' output varies there.
Result<std::string> base64DecodePadded(std::string_view text);
Result<std::string> base64DecodeUnpadded(std::string_view text);

// Bytes as lower-case hex, two digits each.
std::string hexEncode(std::string_view data);
// The value of one hexadecimal digit, or -1.
int hexValue(unsigned char c);
// Hex of either case back to bytes; an odd length or a non-hex character
// fails.
Result<std::string> hexDecode(std::string_view text);

}  // namespace kavor::platform
