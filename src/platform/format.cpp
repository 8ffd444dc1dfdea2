/*
 * Turns printf-like formats into text. `vformat` scans the format, parses each directive into a
 * Spec and hands it with the next argument to `FormatArg::formatTo`, which picks an integer,
 * floating or text formatter by the argument's kind. Those append straight to the shared output
 * string and answer false when the verb does not fit, which `vformat` shows as a marker in the
 * text. Plain numbers get their width from the fmt library, the rest from `pad`.
 */
#include "platform/format.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cassert>
#include <cmath>

#include "platform/duration.h"
#include "platform/number.h"
#include "platform/unicode.h"

namespace kavor::platform {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, const char* prefix, unsigned char b) {
  out += prefix;
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

// Past ASCII, letters, marks, numbers, punctuation and symbols count as printable. Separators and
// control or format characters do not, so a no-break space (U+00A0) gets escaped by `quote`.
bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  constexpr std::uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}

// Pads `body` (appended to `out` from `start` on) to the directive's width,
// counting code points.
void pad(std::string& out, std::size_t start, const FormatArg::Spec& spec) {
  if (spec.width < 0) return;
  // Only the text from `start` on is measured, since `out` already holds earlier output. An "é" at
  // width 3 gets two spaces, though it takes two bytes.
  const std::size_t len = codePoints(std::string_view(out).substr(start));
  const auto width = static_cast<std::size_t>(spec.width);
  if (len >= width) return;
  const std::string fill(width - len, ' ');
  if (spec.minus) {
    out += fill;
  } else {
    // Without the minus flag the text is right-aligned, so the fill goes in front of it.
    out.insert(start, fill);
  }
}

// The fmt replacement field for a number with the directive's flags, e.g. "{:+08.3f}".
std::string numberField(const FormatArg::Spec& spec, char type, int precision) {
  // The order of the appends is fmt's own grammar: alignment, sign, '#', '0', width, precision,
  // type. Out of order, fmt would reject the field at run time.
  std::string f = "{:";
  if (spec.minus) f += '<';
  if (spec.plus) {
    f += '+';
  } else if (spec.space) {
    f += ' ';
  }
  if (spec.sharp && type != 'f' && type != 'e' && type != 'g') f += '#';
  // Zeros on the right would change the number's value, so the minus flag overrides the zero flag.
  if (spec.zero && !spec.minus) f += '0';
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (precision >= 0) {
    f += '.';
    f += std::to_string(precision);
  }
  if (type != 0) f += type;
  f += '}';
  return f;
}

template <class T>
void appendNumber(std::string& out, const FormatArg::Spec& spec, char type, int precision, T value) {
  // The field is put together at run time, so `fmt::runtime` is needed to bypass the compile-time
  // format check.
  fmt::format_to(std::back_inserter(out), fmt::runtime(numberField(spec, type, precision)), value);
}

// Reads `i` when `isSigned` is set and `u` otherwise; callers pass 0 for the other. An unfit verb
// returns false with nothing written.
bool formatInteger(std::string& out, const FormatArg::Spec& spec, bool isSigned, std::int64_t i, std::uint64_t u) {
  switch (spec.verb) {
    case 'd':
    case 'v':
    case 'x':
    case 'X':
    case 'o':
    case 'b': {
      // fmt has no 'v' type, so the default verb becomes decimal.
      const char type = spec.verb == 'v' ? 'd' : spec.verb;
      if (isSigned) {
        appendNumber(out, spec, type, -1, i);
      } else {
        appendNumber(out, spec, type, -1, u);
      }
      return true;
    }
    case 'c': {
      const std::size_t start = out.size();
      appendUTF8(out, static_cast<char32_t>(isSigned ? static_cast<std::uint64_t>(i) : u));
      pad(out, start, spec);
      return true;
    }
    default:
      return false;
  }
}

bool formatFloating(std::string& out, const FormatArg::Spec& spec, double d) {
  const std::size_t start = out.size();
  // NaN and infinity are written by hand and padded with spaces, so the zero flag cannot produce
  // something like "0000+Inf".
  if (std::isnan(d) || std::isinf(d)) {
    switch (spec.verb) {
      case 'v':
      case 'g':
      case 'G':
      case 'f':
      case 'F':
      case 'e':
      case 'E':
        break;
      default:
        return false;
    }
    if (std::isnan(d)) {
      out += "NaN";
    } else {
      out += d > 0 ? "+Inf" : "-Inf";
    }
    pad(out, start, spec);
    return true;
  }
  switch (spec.verb) {
    case 'v':
    case 'g':
    case 'G':
      // With no precision asked for, the text comes from `formatFloat` instead of fmt, so sign,
      // zeros and padding have to be applied here.
      if (spec.precision < 0) {
        std::string text = formatFloat(d, FloatForm::G);
        if (spec.verb == 'G') {
          for (char& c : text) {
            if (c == 'e') c = 'E';
          }
        }
        if (spec.plus && d >= 0) text.insert(0, "+");
        if (spec.zero && !spec.minus && spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width)) {
          // Zeros go after the sign: "-1.5" at width 8 gets four of them and becomes "-00001.5".
          // The later `pad` then finds the width already reached.
          const std::size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
          text.insert(at, static_cast<std::size_t>(spec.width) - text.size(), '0');
        }
        out += text;
        pad(out, start, spec);
        return true;
      }
      appendNumber(out, spec, spec.verb == 'v' ? 'g' : spec.verb, spec.precision, d);
      return true;
    case 'f':
    case 'F':
      // 'F' can share 'f' because the two differ only for NaN and infinity, handled above. A
      // missing precision means 6 digits.
      appendNumber(out, spec, 'f', spec.precision < 0 ? 6 : spec.precision, d);
      return true;
    case 'e':
    case 'E':
      appendNumber(out, spec, spec.verb, spec.precision < 0 ? 6 : spec.precision, d);
      return true;
    default:
      return false;
  }
}

bool formatText(std::string& out, const FormatArg::Spec& spec, std::string_view text) {
  const std::size_t start = out.size();
  switch (spec.verb) {
    case 's':
    case 'v':
    case 'w':
      if (spec.precision >= 0) {
        // A precision cuts the text to that many code points.
        std::size_t n = 0;
        for (const CodePoint& cp : UTF8Decoder(text)) {
          // Stops at the first code point past the limit and cuts at its byte offset, so no
          // character is split: "héllo" with precision 2 is cut at byte 3, giving "hé".
          if (n++ == static_cast<std::size_t>(spec.precision)) {
            text = text.substr(0, cp.offset);
            break;
          }
        }
      }
      out += text;
      break;
    case 'q':
      out += quote(text);
      break;
    case 'x':
    case 'X':
      // Each byte gives two digits with no separator, so "hi" becomes 6869.
      for (unsigned char b : text) {
        const char* digits = spec.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        out += digits[b >> 4];
        out += digits[b & 0xF];
      }
      break;
    default:
      return false;
  }
  pad(out, start, spec);
  return true;
}

}  // namespace

// Puts text in double quotes with C-like escapes, keeping printable characters as they are.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const CodePoint& cp : UTF8Decoder(text)) {
    // A byte that is not valid UTF-8 is shown by its raw value, so it stays visible in the result.
    if (!cp.valid) {
      appendHexByte(out, "\\x", static_cast<unsigned char>(text[cp.offset]));
      continue;
    }
    const char32_t c = cp.value;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      appendHexByte(out, "\\x", static_cast<unsigned char>(c));
    } else if (isPrintable(c)) {
      // Copies the original bytes rather than encoding the code point again.
      out.append(text.substr(cp.offset, cp.width));
    } else if (c <= 0xFFFF) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<std::uint32_t>(c));
    }
  }
  out += '"';
  return out;
}

// Returns false when the verb does not fit the argument's kind. Some output may already have been
// added by then, so the caller must be ready to cut it back.
bool FormatArg::formatTo(std::string& out, const Spec& spec) const {
  switch (kind_) {
    case Kind::text:
      return formatText(out, spec, text_);
    // A character is a number to the integer verbs and one byte of text to the others: 'A' gives
    // 65 with %d and A with %v.
    case Kind::character: {
      switch (spec.verb) {
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
          return formatInteger(out, spec, false, 0, u_);
        default:
          break;
      }
      const char c = static_cast<char>(u_);
      Spec asText = spec;
      // `formatText` has no 'c' verb, so it is passed on as 's'.
      if (asText.verb == 'c') asText.verb = 's';
      return formatText(out, asText, std::string_view(&c, 1));
    }
    case Kind::signedInt:
      // Whole numbers may be printed with floating verbs, so 3 with %.1f gives 3.0. Beyond 2^53
      // the conversion to double can round.
      if (spec.verb == 'f' || spec.verb == 'e' || spec.verb == 'g') {
        return formatFloating(out, spec, static_cast<double>(i_));
      }
      return formatInteger(out, spec, true, i_, 0);
    case Kind::unsignedInt:
      if (spec.verb == 'f' || spec.verb == 'e' || spec.verb == 'g') {
        return formatFloating(out, spec, static_cast<double>(u_));
      }
      return formatInteger(out, spec, false, 0, u_);
    case Kind::floating:
      return formatFloating(out, spec, d_);
    case Kind::boolean: {
      if (spec.verb != 'v' && spec.verb != 't') return false;
      const std::size_t start = out.size();
      out += u_ ? "true" : "false";
      pad(out, start, spec);
      return true;
    }
    case Kind::error:
      if (spec.verb != 'v' && spec.verb != 's' && spec.verb != 'w' && spec.verb != 'q') return false;
      return formatText(out, spec, error_->message());
    case Kind::duration:
      switch (spec.verb) {
        case 'v':
        case 's':
        case 'q':
          return formatText(out, spec, durationText(Duration(i_)));
        // 'd' prints the raw count the duration is stored as, without units.
        case 'd':
          return formatInteger(out, spec, true, i_, 0);
        default:
          return false;
      }
    case Kind::list:
      return listFn_(list_, out, spec);
  }
  return false;
}

namespace detail {

// Expands `fmt`, taking arguments strictly in order. For "%08.3f" the flag loop takes the 0, then
// width is 8, precision 3 and the verb 'f'.
std::string vformat(std::string_view fmt, std::span<const FormatArg> args, std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    FormatArg::Spec spec;
    // Flags may come in any order and repeat. A leading 0 is taken here, so a width never starts
    // with one.
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-') {
        spec.minus = true;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else if (c == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    auto readNumber = [&]() {
      // Staying at -1 tells "no number given" from a written 0.
      int n = -1;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = (n < 0 ? 0 : n * 10) + (fmt[i] - '0');
        ++i;
      }
      return n;
    };
    spec.width = readNumber();
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = readNumber();
      // A dot without digits means precision 0, so "%.f" prints no decimals.
      if (spec.precision < 0) spec.precision = 0;
    }
    if (i >= fmt.size()) {
      // With assertions on, a bad format stops the program; with NDEBUG the marker lands in the
      // text and formatting goes on where it can.
      assert(false && "format: '%' at the end of the format");
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = fmt[i++];
    // "%%" is settled before the argument check because it uses up no argument.
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      assert(false && "format: missing argument");
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (spec.verb == 'w' && wrapped != nullptr) {
      assert(arg.error() != nullptr && "errorf: %w takes an error");
      // The copy shares the error's identity, so `is` can still find it once it becomes a cause.
      // The message is also printed in place, as for %v.
      if (const Error* e = arg.error()) wrapped->push_back(*e);
    }
    const std::size_t start = out.size();
    if (!arg.formatTo(out, spec)) {
      assert(false && "format: verb does not fit its argument");
      // Drops whatever the failed call appended, so the marker stands alone.
      out.resize(start);
      out += "%!";
      out += spec.verb;
      out += "(BAD)";
    }
  }
  if (next < args.size()) {
    assert(false && "format: extra arguments");
    out += "%!(EXTRA)";
  }
  return out;
}

}  // namespace detail

}  // namespace kavor::platform
