#pragma once
// Printf-style formatting with the verbs the system's messages are written
// in, so a message format can be copied as it stands:
//
//   %s   a text as it is; an error's message; a duration's text
//   %d   a decimal integer
//   %v   a value in its plain form: a text, a number (floats as %g), true or
//        false, an error's message, a duration's text ("1m5s"), a list as its
//        items between square brackets separated by blanks ("[a b]")
//   %q   a text in double quotes with backslash escapes (see quote())
//   %w   an error's message; errorf() also keeps the error as a cause
//   %x   lower-case hexadecimal of an integer, or of a text's bytes (%X upper)
//   %f   a fixed-point number, 6 decimals unless a precision is given (%.1f)
//   %g   a number in its shortest form, in exponent form when the exponent is
//        below -4 or at least 6 ("1e+06"); %e exponent form
//   %t   true or false;  %c  an integer as the character with that code
//   %%   a percent sign
//
// Flags, width and precision work as in printf: "%02x" (two digits,
// zero-padded), "%-8s", "%.1f", "%5d". A width counts code points.
//
// A verb that does not fit its argument, a missing argument or an extra one
// is a programming error and asserts. (With assertions compiled out, the
// output then carries a marker such as "%!d(BAD)" or "%!s(MISSING)".)
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"

namespace kavor::platform {

// `text` in double quotes: `"` and `\` escaped; \a \b \f \n \r \t \v as such;
// other control bytes below 0x20 and DEL as \xhh; a code point that is not
// printable (general category L, M, N, P or S, or the ASCII space) as \uhhhh,
// or \Uhhhhhhhh above U+FFFF; an invalid UTF-8 byte as \xhh. Printable
// non-ASCII text stays as it is; hex digits are lower case.
std::string quote(std::string_view text);

// One argument of format(), erased to what the verbs need. It refers to the
// caller's values, which outlive the call.
class FormatArg {
 public:
  enum class Kind { text, character, signedInt, unsignedInt, floating, boolean, error, duration, list };

  FormatArg(std::string_view v) : kind_(Kind::text), text_(v) {}
  FormatArg(const char* v) : kind_(Kind::text), text_(v ? std::string_view(v) : std::string_view("<nil>")) {}
  FormatArg(const std::string& v) : kind_(Kind::text), text_(v) {}
  FormatArg(const std::filesystem::path& v) : kind_(Kind::text), text_(v.native()) {}
  // A char is a one-character text for %s %v %q, and its byte value for
  // %d %x.
  FormatArg(char v) : kind_(Kind::character), u_(static_cast<unsigned char>(v)) {}
  FormatArg(bool v) : kind_(Kind::boolean), u_(v ? 1 : 0) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, char>)
  FormatArg(T v) : kind_(Kind::signedInt), i_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T v) : kind_(Kind::unsignedInt), u_(v) {}
  template <std::floating_point T>
  FormatArg(T v) : kind_(Kind::floating), d_(static_cast<double>(v)) {}
  FormatArg(const Error& v) : kind_(Kind::error), error_(&v) {}
  template <class Rep, class Period>
  FormatArg(std::chrono::duration<Rep, Period> v)
      : kind_(Kind::duration), i_(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count()) {}
  // A list: any range whose items are themselves arguments (not texts).
  template <std::ranges::input_range R>
    requires(!std::convertible_to<const R&, std::string_view> &&
             !std::same_as<std::remove_cvref_t<R>, std::filesystem::path> &&
             std::constructible_from<FormatArg, std::ranges::range_reference_t<const R>>)
  FormatArg(const R& v) : kind_(Kind::list), list_(&v), listFn_(&listItems<R>) {}

  Kind kind() const { return kind_; }

  // Appends this argument formatted with `verb` (and the directive's flags).
  struct Spec {
    bool minus = false, plus = false, space = false, sharp = false, zero = false;
    int width = -1;
    int precision = -1;
    char verb = 'v';
  };
  // False when the verb does not fit the argument.
  bool formatTo(std::string& out, const Spec& spec) const;

  const Error* error() const { return kind_ == Kind::error ? error_ : nullptr; }

 private:
  using ListFn = bool (*)(const void* list, std::string& out, const Spec& spec);
  template <class R>
  static bool listItems(const void* list, std::string& out, const Spec& spec) {
    bool ok = true;
    bool first = true;
    out += '[';
    for (auto&& item : *static_cast<const R*>(list)) {
      if (!first) out += ' ';
      first = false;
      ok = FormatArg(item).formatTo(out, spec) && ok;
    }
    out += ']';
    return ok;
  }

  Kind kind_;
  std::string_view text_;
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double d_;
    const Error* error_;
    const void* list_;
  };
  ListFn listFn_ = nullptr;
};

namespace detail {
// Formats `fmt` with `args`; when `wrapped` is given, the %w arguments are
// appended to it in order.
std::string vformat(std::string_view fmt, std::span<const FormatArg> args, std::vector<Error>* wrapped);
}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(std::string_view())};
  return detail::vformat(fmt, std::span<const FormatArg>(list, sizeof...(Args)), nullptr);
}

// An error whose message is format(fmt, args...) and whose causes are the
// %w arguments, in order (one or two in practice); with no %w it is a new
// leaf error. A %w argument that is not an Error asserts.
template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(std::string_view())};
  std::vector<Error> causes;
  std::string message = detail::vformat(fmt, std::span<const FormatArg>(list, sizeof...(Args)), &causes);
  return Error(std::move(message), std::move(causes));
}

}  // namespace kavor::platform
