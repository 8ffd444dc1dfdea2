/*
 * Turns the renaming of a declared name into text edits, in the declaring file and in the other
 * files of its model. In the declaring file the language server's rename answer is filtered
 * against the file's bytes, with a single edit of the name as fallback. For the other files the
 * whole model is analysed, and elements whose attributes refer to the old name have its tokens
 * searched in their source range. Both paths rest on one scan that separates quoted runs and
 * comments from code, so its spans must come from the very bytes being edited. Positions count
 * UTF-16 units, while all scanning works on byte offsets.
 */
#include "server/handlers/modeler_commands_rename.h"

#include <algorithm>
#include <chrono>

#include <boost/url/pct_string_view.hpp>

#include "graph/viewpoint.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_placement.h"
#include "server/handlers/model_access.h"

namespace kavor::handlers {

namespace {

// How long the language server may take for the rename of one declaration,
// and for the analysis of the whole model that finds its references.
constexpr std::chrono::seconds kRenameDeadline{15};
constexpr std::chrono::seconds kReferenceAnalysisDeadline{60};

// Compares explicit ranges, so neither the locale nor the signedness of char affects where a name
// is taken to end.
bool identifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<std::size_t> offsetOf(std::string_view bytes, const lsp::Position& p) {
  auto offset = lspPositionOffset(bytes, SourcePosition{p.Line, p.Character});
  if (!offset) return std::nullopt;
  return *offset;
}

// Positions of ascending offsets in one pass over the bytes.
class PositionCursor {
 public:
  // Holds a view only, so the bytes must outlive the cursor. Between calls line_ and lineStart_
  // describe the line that contains scanned_; a newline at scanned_ itself is not counted yet.
  explicit PositionCursor(std::string_view bytes) : bytes_(bytes) {}
  std::optional<lsp::Position> at(std::size_t offset) {
    if (offset > bytes_.size()) return std::nullopt;
    // An offset behind the scanned part cannot use the running line count, so it is worked out
    // from the start of the text and leaves the cursor where it was.
    if (offset < scanned_) return offsetSourcePosition(bytes_, offset);
    for (; scanned_ < offset; ++scanned_) {
      if (bytes_[scanned_] == '\n') {
        ++line_;
        lineStart_ = scanned_ + 1;
      }
    }
    auto units = platform::byteToUTF16Offset(bytes_.substr(lineStart_), offset - lineStart_);
    return lsp::Position{line_, static_cast<std::int64_t>(units)};
  }

 private:
  std::string_view bytes_;
  std::size_t scanned_ = 0;
  std::size_t lineStart_ = 0;
  std::int64_t line_ = 0;
};

// Needs spans sorted by start and not overlapping, which the scan yields by moving only forwards.
// Ends are exclusive: with [3,7) and [10,12), offset 7 steps back to [3,7) and finds nothing,
// while offset 10 finds the second span. The pointer stays valid only as long as the vector is
// unchanged.
template <class Span>
const Span* spanAt(const std::vector<Span>& spans, std::size_t offset) {
  auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                             [](std::size_t o, const Span& s) { return o < s.start; });
  if (it == spans.begin()) return nullptr;
  --it;
  return offset < it->end ? &*it : nullptr;
}

// The declared name of an element that only redefines (":>> power" or
// "redefines power") is a reference to what it redefines.
bool followsRedefinition(std::string_view bytes, std::size_t at, const sourceTextSpans& spans) {
  // Walks backwards over blanks and whole comments, so that a redefinition is still recognised
  // when a note or a line break stands between it and the name.
  std::size_t p = at;
  while (p > 0) {
    char c = bytes[p - 1];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      --p;
      continue;
    }
    if (const sourceSpan* comment = spanAt(spans.comments, p - 1)) {
      p = comment->start;
      continue;
    }
    break;
  }
  std::string_view before = bytes.substr(0, p);
  if (before.ends_with(":>>")) return true;
  constexpr std::string_view kKeyword = "redefines";
  // The byte before the keyword must not belong to an identifier, otherwise a name that merely
  // ends in "redefines" would count as the keyword.
  return before.ends_with(kKeyword) &&
         (before.size() == kKeyword.size() || !identifierByte(before[before.size() - kKeyword.size() - 1]));
}

// The view points into the JSON value, which must outlive it. A value that is not a string gives
// an empty text, which the caller passes over.
std::string_view modelerAttributeText(const platform::Json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// Appends edits for the tokens of the old name inside each element that refers to it. Children are
// visited first and regardless of their parent, since a nested element can hold a reference when
// its owner holds none.
void collectReferenceEdits(const std::vector<lsp::ModelElement>& elements, std::string_view bytes,
                           const sourceTextSpans& spans, const std::string& file, std::string_view oldName,
                           const std::string& replacement, std::vector<modelerReferenceEdit>& out) {
  for (const lsp::ModelElement& element : elements) {
    if (element.Children) collectReferenceEdits(*element.Children, bytes, spans, file, oldName, replacement, out);
    if (!modelerElementRefersTo(oldName, element)) continue;
    bool bearsName = modelerNameOfToken(element.Name) == oldName;
    bool passedOver = false;
    for (const lsp::Range& token :
         modelerNameTokensIn(bytes, element.Range.Start, element.Range.End, oldName, spans)) {
      // An element can bear the same name as the thing it refers to. In "part engine : engine" the
      // first token declares the element and stays, the second is a reference and is edited. In
      // ":>> power" the only token follows a redefinition, so it is edited as well.
      if (bearsName && !passedOver) {
        auto at = offsetOf(bytes, token.Start);
        if (at && !followsRedefinition(bytes, *at, spans)) {
          passedOver = true;
          continue;
        }
      }
      out.push_back({file, token, replacement});
    }
  }
}

}  // namespace

bool sourceTextSpans::inComment(std::size_t offset) const { return spanAt(comments, offset) != nullptr; }

// The pointer leads into the quoted list and is invalid once that list changes.
const sourceQuotedRun* sourceTextSpans::quotedAt(std::size_t offset) const { return spanAt(quoted, offset); }

// One forward pass in which whichever opener comes first wins: a quote inside a comment opens no
// run, and "//" inside a quoted run opens no comment. Spans therefore come out ascending and
// disjoint, as the binary search over them requires.
sourceTextSpans sourceTextSpansOf(std::string_view bytes) {
  sourceTextSpans out;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    char c = bytes[i];
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (bytes[j] == '\\') {
          j += 2;
          continue;
        }
        if (bytes[j] == c) {
          ++j;
          break;
        }
        // An unclosed quote ends before the line break, so it cannot swallow the lines that
        // follow.
        if (bytes[j] == '\n') break;
        ++j;
      }
      // A backslash as the last byte moves j one past the end, so it is clamped here.
      j = std::min(j, n);
      out.quoted.push_back({i, j, c});
      i = j;
      continue;
    }
    // "//*" opens a note that runs to "*/", across lines, not a line note.
    if (c == '/' && i + 2 < n && bytes[i + 1] == '/' && bytes[i + 2] == '*') {
      std::size_t close = bytes.find("*/", i + 3);
      std::size_t end = close == std::string_view::npos ? n : close + 2;
      out.comments.push_back({i, end});
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && bytes[i + 1] == '/') {
      std::size_t end = bytes.find('\n', i);
      if (end == std::string_view::npos) end = n;
      out.comments.push_back({i, end});
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && bytes[i + 1] == '*') {
      std::size_t close = bytes.find("*/", i + 2);
      std::size_t end = close == std::string_view::npos ? n : close + 2;
      out.comments.push_back({i, end});
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

std::vector<sourceSpan> sourceCommentSpans(std::string_view bytes) { return sourceTextSpansOf(bytes).comments; }

// Takes positions instead of offsets; a position that does not map to an offset in the bytes gives
// no tokens rather than an error.
std::vector<lsp::Range> modelerNameTokensIn(std::string_view bytes, lsp::Position start, lsp::Position end,
                                            std::string_view name, const sourceTextSpans& spans) {
  if (name.empty()) return {};
  auto b = offsetOf(bytes, start);
  auto c = offsetOf(bytes, end);
  if (!b || !c) return {};
  return modelerNameTokensBetween(bytes, *b, *c, name, spans);
}

// Finds the bare and the quoted form of a name within [first, last), in ascending order and
// without overlaps. A quoted match covers its quotes too, so an edit replaces them along with the
// name.
std::vector<lsp::Range> modelerNameTokensBetween(std::string_view bytes, std::size_t first, std::size_t last,
                                                 std::string_view name, const sourceTextSpans& spans) {
  std::vector<lsp::Range> out;
  if (name.empty() || first >= last || last > bytes.size()) return out;
  const std::string quoted = "'" + std::string(name) + "'";
  std::string_view window = bytes.substr(0, last);
  PositionCursor cursor(bytes);
  std::size_t p = first;
  // The next match of each form at or after p, found again only once p has
  // passed it: a name that is frequent in one form is not searched for
  // again from every match of the other.
  std::size_t bare = window.find(name, p);
  // The quoted match starts one byte before the bare match inside it. For 'Mk' at offset 10 the
  // bare form is found at 11; taking the smaller offset tries the quoted form first, and accepting
  // it moves p to 14, past both.
  std::size_t inQuotes = window.find(quoted, p);
  while (p < last) {
    if (bare != std::string_view::npos && bare < p) bare = window.find(name, p);
    if (inQuotes != std::string_view::npos && inQuotes < p) inQuotes = window.find(quoted, p);
    // npos is the largest size_t, so the minimum picks the form that was found and is npos only
    // when neither was.
    std::size_t at = std::min(bare, inQuotes);
    if (at == std::string_view::npos) break;
    std::size_t length = 0;
    if (at == inQuotes) {
      // The quoted form counts only as a whole quoted name.
      const sourceQuotedRun* run = spans.quotedAt(at);
      if (run && run->quote == '\'' && run->start == at && run->end == at + quoted.size()) length = quoted.size();
    }
    if (length == 0 && at == bare) {
      bool boundedBefore = at == 0 || !identifierByte(bytes[at - 1]);
      // Looks at the whole text, not the window, so a name cut off by the end of the range is
      // refused: "Mk" is no token where the file goes on with "Mk2".
      bool boundedAfter = at + name.size() >= bytes.size() || !identifierByte(bytes[at + name.size()]);
      if (boundedBefore && boundedAfter && spans.inCode(at)) length = name.size();
    }
    if (length == 0) {
      // Advances a single byte, so that the bare match just inside a refused quoted form is still
      // examined.
      p = at + 1;
      continue;
    }
    auto from = cursor.at(at);
    auto to = cursor.at(at + length);
    if (from && to) out.push_back(lsp::Range{*from, *to});
    p = at + length;
  }
  return out;
}

std::optional<lsp::Position> offsetSourcePosition(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  std::string_view before = bytes.substr(0, offset);
  std::size_t lineStart = before.rfind('\n');
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  auto line = static_cast<std::int64_t>(std::count(before.begin(), before.end(), '\n'));
  return lsp::Position{line, static_cast<std::int64_t>(platform::utf16Units(before.substr(lineStart)))};
}

// Falls back to the file alone when no index is found or it lists no files, so the result is never
// empty.
std::vector<std::string> modelSourceFiles(const Project* project, const std::string& path) {
  std::optional<manifest::ModelIndex> index = scanModelOf(project, path);
  if (!index) return {path};
  std::vector<std::string> out;
  for (const std::string& relative : orderedModelFiles(*index)) out.push_back(index->root + "/" + relative);
  if (out.empty()) return {path};
  return out;
}

bool sameSourceURI(std::string_view uri, const std::string& path) {
  std::string local(uri);
  if (uri.size() >= 7 && uri.starts_with("file://")) {
    local = std::string(uri.substr(7));
    if (auto encoded = boost::urls::make_pct_string_view(local)) local = encoded->decode();
  }
  return samePath(local, path);
}

// Edits for other files in the server's answer are dropped here. Without an analyzer, on a failed
// request, or when no accepted edit starts at the name itself, the result is one edit of the
// declaration, so the declaration is renamed in every case.
std::vector<lsp::TextEdit> renameEditsInFile(const platform::Context& ctx, lsp::Analyzer* analyzer,
                                             const std::string& path, std::string_view bytes,
                                             const lsp::Range& nameRange, std::string_view newName) {
  const std::string replacement = modelerIdentifier(newName);
  std::vector<lsp::TextEdit> fallback{lsp::TextEdit{nameRange, replacement}};
  if (analyzer == nullptr) return fallback;
  // The lambda bounds the deadline's life: it is cancelled as soon as the answer is in, before the
  // filtering starts.
  platform::Result<lsp::RenameEdits> answer = [&] {
    auto [deadline, cancel] = platform::withTimeout(ctx, kRenameDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    return analyzer->RenameEdits(deadline, path, nameRange.Start, replacement);
  }();
  if (!answer) return fallback;

  sourceTextSpans spans = sourceTextSpansOf(bytes);
  std::string oldName;
  auto a = offsetOf(bytes, nameRange.Start);
  auto e = offsetOf(bytes, nameRange.End);
  if (a && e && *e >= *a && *e <= bytes.size()) oldName = modelerNameOfToken(bytes.substr(*a, *e - *a));

  struct answeredEdit {
    lsp::TextEdit edit;
    std::size_t start;
    std::size_t end;
  };
  std::vector<answeredEdit> accepted;
  bool atName = false;
  for (const auto& [uri, edits] : *answer) {
    if (!sameSourceURI(uri, path)) continue;
    for (const lsp::TextEdit& edit : edits) {
      auto start = offsetOf(bytes, edit.Range.Start);
      if (!start || spans.inComment(*start)) continue;
      // Text inside a string, or inside another element's quoted name, is
      // never the declaration's name.
      if (const sourceQuotedRun* run = spans.quotedAt(*start)) {
        // A single-quoted run is accepted only from its opening quote, since that is where a
        // quoted name begins as a token.
        if (run->quote == '"' || *start > run->start) continue;
      }
      auto end = offsetOf(bytes, edit.Range.End);
      if (!end || *end < *start) continue;
      // Drops edits whose present text is not the old name. If the old name could not be read from
      // the range, this check is skipped.
      if (!oldName.empty() && modelerNameOfToken(bytes.substr(*start, *end - *start)) != oldName) continue;
      accepted.push_back({edit, *start, *end});
      if (edit.Range.Start == nameRange.Start) atName = true;
    }
  }
  // An answer that misses the declaration would rename references but not their target, so it is
  // discarded as a whole.
  if (!atName) return fallback;

  std::vector<lsp::TextEdit> out;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    bool covered = false;
    // Of edits [5,9), [5,9) and [5,12) only the last remains, because one range must not be
    // replaced twice. The survivors keep the server's order.
    for (std::size_t j = 0; j < accepted.size() && !covered; ++j) {
      if (i == j) continue;
      const answeredEdit& mine = accepted[i];
      const answeredEdit& other = accepted[j];
      bool within = other.start <= mine.start && other.end >= mine.end;
      bool same = other.start == mine.start && other.end == mine.end;
      // Of equal ranges the first stays; a strictly larger one swallows.
      covered = within && (!same || j < i);
    }
    if (!covered) out.push_back(accepted[i].edit);
  }
  return out;
}

// Compares the old name with the targets read from each string attribute, both whole and by last
// segment. Documentation and short names are left out, so a mention there does not make the
// element a reference.
bool modelerElementRefersTo(std::string_view oldName, const lsp::ModelElement& element) {
  if (!element.Attributes.is_object()) return false;
  for (auto it = element.Attributes.begin(); it != element.Attributes.end(); ++it) {
    if (it.key() == "documentation" || it.key() == "shortName") continue;
    std::string_view text = modelerAttributeText(it.value());
    if (text.empty()) continue;
    for (const std::string& target : graph::AttributeReferenceTargets(text)) {
      std::string simple = modelerSimpleName(target);
      // A qualified reference keeps the quotes of its last segment
      // (Defs::'Mk.2'), so that segment is read as a token too.
      if (modelerNameOfToken(target) == oldName || simple == oldName || modelerNameOfToken(simple) == oldName) {
        return true;
      }
    }
  }
  return false;
}

// An empty list also stands for no analyzer, no project, no usable name, a model of one file or a
// failed analysis, so it does not prove that there are no references. Only a file that fails to
// load is an error. The qualified name is used just to derive the old name when the simple one is
// blank.
std::expected<std::vector<modelerReferenceEdit>, SourceTransactionFailure> modelerCrossFileReferenceEdits(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project, const std::string& path,
    std::string_view qualifiedName, std::string_view oldSimpleName, std::string_view newName,
    const ModelerFileLoader& loader) {
  std::string oldName(platform::trimSpace(oldSimpleName));
  if (oldName.empty()) oldName = modelerSimpleName(qualifiedName);
  const std::string replacement = modelerIdentifier(newName);
  std::vector<modelerReferenceEdit> out;
  if (analyzer == nullptr || project == nullptr || oldName.empty()) return out;
  std::vector<std::string> files = modelSourceFiles(project, path);
  if (files.size() < 2) return out;
  platform::Result<std::vector<lsp::FileModel>> models = [&] {
    auto [deadline, cancel] = platform::withTimeout(ctx, kReferenceAnalysisDeadline);
    platform::ScopeExit cancelAtEnd(cancel);
    return analyzer->AnalyzeModel(deadline, files);
  }();
  if (!models) return out;
  for (const lsp::FileModel& model : *models) {
    // The declaring file is left out because its edits come from renameEditsInFile; adding them
    // here would edit the same tokens twice.
    if (!model.Model || samePath(model.Path, path)) continue;
    auto bytes = loader(model.Path);
    // Stops the whole collection, since going on would leave this file's references under the old
    // name without the caller knowing.
    if (!bytes) return std::unexpected(bytes.error());
    sourceTextSpans spans = sourceTextSpansOf(*bytes);
    if (model.Model->Elements) {
      collectReferenceEdits(*model.Model->Elements, *bytes, spans, model.Path, oldName, replacement, out);
    }
  }
  return out;
}

}  // namespace kavor::handlers
