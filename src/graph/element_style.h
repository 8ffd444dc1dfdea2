#pragma once
// Colours and small visual styles that a saved arrangement gives nodes and
// edges, and the rules that turn these free texts into what the SVG writers
// draw. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace kavor::graph {

// Three style words, each possibly empty. Known words: corners "sharp",
// "soft", "round"; weight "thin", "regular", "bold"; smoothing "square",
// "rounded", "curved". Other words are kept and fall to the defaults where
// a word is interpreted.
struct ElementStyle {
  std::string Corners{};
  std::string Weight{};
  std::string Smoothing{};
  friend bool operator==(const ElementStyle&, const ElementStyle&) = default;
};

// Each field separately: the element's word, else the view default's, else
// the built-in default ("soft", "regular", "rounded"). Only an empty text
// counts as missing; blanks count as set.
ElementStyle ResolveElementStyle(const ElementStyle& element, const ElementStyle& viewDefault);

// "round" 20, "sharp" 0, anything else 12 (words compared exactly).
double NodeCornerRadius(std::string_view corners);
// "bold" 1.8, "thin" 0.7, anything else 1.
double StrokeWeightMultiplier(std::string_view weight);

// Whether a colour text is safe to write into an SVG attribute: trimmed, 1
// to 32 bytes long and free of the characters " ' < > & and backslash.
bool isPaintableColour(std::string_view text);

struct RGB {
  int R = 0;
  int G = 0;
  int B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};
// "#rgb" or "#rrggbb" after trimming; each pair a base-16 integer with an
// optional sign. Nothing for any other text.
std::optional<RGB> parseHex(std::string_view text);

// `colour` mixed into `base` with weight t (the share of `colour`), each
// channel rounded half up and clamped to 0..255, as "#rrggbb". When either
// colour does not read, `base` exactly as passed.
std::string blendHex(std::string_view base, std::string_view colour, double t);

}  // namespace kavor::graph
