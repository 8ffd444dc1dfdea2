#pragma once
// YAML as the program reads and writes it, over yaml-cpp.
//
// Reading resolves plain scalars by the YAML 1.2 core schema (null, booleans,
// integers in decimal, 0x and 0o, floats, .inf and .nan); quoted scalars are
// strings; the core tags !!str, !!int, !!float, !!bool and !!null are
// honoured; map keys are their text. Files whose fields are all text read
// every scalar as written instead. The result is a JSON value, so YAML and
// JSON files bind through the same code. A key repeated within one mapping
// is refused (yaml-cpp would silently answer the first).
//
// Writing uses yaml-cpp's emitter in block style with four-space
// indentation, but we choose each scalar's text: numbers in the JSON wire
// layer's shortest form (an exponent form gains ".0" so YAML 1.1 readers see
// a float) and a string plain only when it reads back as the same string
// under both YAML 1.2 and YAML 1.1 rules, else double-quoted. Map keys are
// written in natural order (runs of digits compare by value).
//
// The text edit changes a file a person may have edited by hand: it splices
// only the bytes of the edited tokens, so comments, key order, quoting and
// line ends elsewhere stay byte for byte.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::platform {

// Where each node of a document stands in its text (what the in-place
// edit needs); defined where the edit is.
struct YamlTokens;

// A parsed YAML document: its value (null when the text holds no document)
// and the 1-based line at which each value of the tree starts.
struct YamlDocument {
  Json value;
  // Line of a value inside `value` (by address; valid while `value` is not
  // changed), 0 when unknown.
  int lineOf(const Json& v) const;

  std::vector<std::pair<const Json*, int>> lines;  // sorted by address
  // Only when read with `tokens`.
  std::shared_ptr<const YamlTokens> tokens;
};

struct YamlReadOptions {
  // Every scalar is its text, whatever it would resolve to: a plain `true`
  // is "true", `0x10` is "0x10", `'q'` is "q". Nulls (`~`, `null`, nothing)
  // stay null.
  bool scalarsAsText = false;
  // Also note where each node stands in the text, so that editYAMLText can
  // use this reading instead of reading the text again.
  bool tokens = false;
};

// Parses the first document of `text`. Errors: the parser's message with
// its line ("line 3, column 5: ..."), "line N: key \"k\" repeated in one
// mapping", "line N: a mapping key must be a scalar", a tagged value that
// does not fit its tag, "line N: aliases expand the document past B bytes,
// the limit for a text of T bytes" when the copies its aliases stand for
// would outgrow yamlExpansionLimit, "line N: too many values" for an alias
// inside the node it names.
Result<YamlDocument> parseYAML(std::string_view text, const YamlReadOptions& options = {});

// The most a text of `textBytes` may expand to when read, aliases copied out:
// the texts of its keys and scalars and a byte for each value, counted for
// every copy. A document without aliases stays well within it (about twice
// its text at most); a small text may still use anchors freely.
std::size_t yamlExpansionLimit(std::size_t textBytes);

// Whether `text` may be written plain: it reads back as this very string
// under the YAML 1.2 core schema and under YAML 1.1's implicit types, and it
// is a valid plain scalar in block and flow context.
bool yamlPlainSafe(std::string_view text);

// The YAML text of a number (shortest round-trip digits; exponent forms
// always carry a "."). Non-finite numbers have no text: an error.
Result<std::string> yamlNumberText(const Json& number);

// Natural order of map keys: alternating runs of ASCII digits and other
// bytes; digit runs by numeric value (leading zeros ignored), then the
// shorter run first; other runs byte by byte; all runs equal, the shorter
// key first, then byte order. Total: "n2" < "n10", "a" < "a0" < "a00".
bool naturalKeyLess(std::string_view a, std::string_view b);

struct YamlWriteOptions {
  // Keep the top-level map's own key order instead of natural order.
  bool keepTopLevelOrder = false;
  // Empty maps and lists as `{}` and `[]` on their key's line (or their
  // item's), instead of on a line of their own below it.
  bool emptyInline = false;
};

// Block-style YAML of `value` without a document marker, ending in a line
// feed. Errors on non-finite numbers.
Result<std::string> writeYAML(const Json& value, const YamlWriteOptions& options = {});

// One change of an in-place edit. A node is named by its path from the
// document's top: map keys and sequence indexes. `replaceKey` swaps the text
// of the key at `path` (the last element names the key), `replaceValue` the
// scalar at `path`, `removeEntry` drops the entry at `path` from its block
// mapping.
struct YamlTextEdit {
  enum class Kind { replaceKey, replaceValue, removeEntry };
  Kind kind = Kind::replaceValue;
  std::vector<std::string> path;  // keys, or decimal indexes into sequences
  std::string text;               // new scalar text (replace only)
};

// Applies `edits` to `text` and returns the new bytes, or an error when an
// edit cannot be made safely (a folded plain scalar, a removal from a flow
// mapping, a path that names nothing, a result that does not re-parse into
// the expected tree). The result is checked by reading it with every scalar
// as its text (`scalarsAsText`): each one unedited reads as before, each
// edited one as its new text. On error the caller keeps its input.
Result<std::string> editYAMLText(std::string_view text, const std::vector<YamlTextEdit>& edits);
// The same for a caller that has read `text` already: `textDocument` is
// what parseYAML(text, {.scalarsAsText = true, .tokens = true}) gave, so the
// text is not read twice (an error when it holds no tokens).
Result<std::string> editYAMLText(std::string_view text, YamlDocument textDocument,
                                 const std::vector<YamlTextEdit>& edits);

}  // namespace kavor::platform
