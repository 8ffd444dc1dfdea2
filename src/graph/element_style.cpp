/*
 * Fills in missing style words, maps them to numbers, and checks, reads and mixes colour texts.
 * ResolveElementStyle keeps unknown words as they stand, and the number functions give those the
 * default value. Colours go from text through parseHex to three integers, which blendHex mixes and
 * writes back as text. Nothing but the built-in style words is kept between calls.
 */
#include "graph/element_style.h"

#include <fmt/format.h>

#include "platform/codec.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace {

// Returns a reference to one of its arguments, so the chosen string has to outlive its use; the
// static words in ResolveElementStyle do.
const std::string& firstSet(const std::string& a, const std::string& b, const std::string& fallback) {
  if (!a.empty()) return a;
  if (!b.empty()) return b;
  return fallback;
}

// A two-character pair as a signed base-16 integer ("+f" and "-1" read).
std::optional<int> readPair(std::string_view pair) {
  bool negative = false;
  std::size_t i = 0;
  if (pair[0] == '+' || pair[0] == '-') {
    negative = pair[0] == '-';
    i = 1;
  }
  // A sign leaves room for one digit, so a pair lies between -15 ("-f") and 15 * 16 + 15 = 255
  // ("ff").
  int value = 0;
  for (; i < pair.size(); ++i) {
    int d = platform::hexValue(static_cast<unsigned char>(pair[i]));
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  return negative ? -value : value;
}

}  // namespace

ElementStyle ResolveElementStyle(const ElementStyle& element, const ElementStyle& viewDefault) {
  static const std::string kCorners = "soft", kWeight = "regular", kSmoothing = "rounded";
  return ElementStyle{firstSet(element.Corners, viewDefault.Corners, kCorners),
                      firstSet(element.Weight, viewDefault.Weight, kWeight),
                      firstSet(element.Smoothing, viewDefault.Smoothing, kSmoothing)};
}

double NodeCornerRadius(std::string_view corners) {
  if (corners == "round") return 20;
  if (corners == "sharp") return 0;
  return 12;
}

double StrokeWeightMultiplier(std::string_view weight) {
  if (weight == "bold") return 1.8;
  if (weight == "thin") return 0.7;
  return 1;
}

bool isPaintableColour(std::string_view text) {
  std::string_view t = platform::trimSpace(text);
  if (t.empty() || t.size() > 32) return false;
  return t.find_first_of("\"'<>&\\") == std::string_view::npos;
}

std::optional<RGB> parseHex(std::string_view text) {
  std::string_view t = platform::trimSpace(text);
  if (t.empty() || t[0] != '#') return std::nullopt;
  std::string six;
  if (t.size() == 4) {
    // Each digit is doubled, so "#1af" is read as "11aaff".
    for (char c : t.substr(1)) six.append(2, c);
  } else if (t.size() == 7) {
    six = t.substr(1);
  } else {
    return std::nullopt;
  }
  auto r = readPair(std::string_view(six).substr(0, 2));
  auto g = readPair(std::string_view(six).substr(2, 2));
  auto b = readPair(std::string_view(six).substr(4, 2));
  if (!r || !g || !b) return std::nullopt;
  return RGB{*r, *g, *b};
}

std::string blendHex(std::string_view base, std::string_view colour, double t) {
  auto a = parseHex(base);
  auto b = parseHex(colour);
  if (!a || !b) return std::string(base);
  auto mix = [t](int x, int y) {
    // Adding 0.5 before the cut to an integer rounds: 0 and 255 at weight 0.5 give 127.5, then
    // 128, written "80". The clamp catches negative pairs and weights outside 0 to 1.
    int v = static_cast<int>(x * (1 - t) + y * t + 0.5);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
  };
  return fmt::format("#{:02x}{:02x}{:02x}", mix(a->R, b->R), mix(a->G, b->G), mix(a->B, b->B));
}

}  // namespace kavor::graph
