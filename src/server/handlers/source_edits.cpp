/*
 * Turns language-server positions into byte offsets and applies a batch of text edits to a source
 * held in memory; nothing here writes a file. Positions are resolved against one index of the
 * unedited text, compared with the text the edit expected, ordered, tested for overlap and spliced
 * in a single pass. Problems in an edit travel as platform errors, among them a typed stale-range
 * refusal that callers can recognise, while path checks answer a transaction failure with an HTTP
 * status. The path checks normalise a target first and test its extension, project and existence
 * after that.
 */
#include "server/handlers/source_edits.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/codec.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/project.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Result;

Error staleRangeRefusal(std::string detail) {
  // Copied before `detail` is moved, so the error's message and the typed payload carry the same
  // text.
  std::string text = detail;
  return Error::typed(std::move(text), StaleRangeRefusal{std::move(detail)});
}

const StaleRangeRefusal* asStaleRange(const Error& err) { return platform::as<StaleRangeRefusal>(err); }

SourceTransactionFailure transactionFailure(int httpStatus, std::string code, std::string message) {
  return SourceTransactionFailure{httpStatus, std::move(code), std::move(message)};
}

// Unlike the string overload, which sends its message out as given, this one passes the error
// through publicDetail first.
SourceTransactionFailure transactionFailure(int httpStatus, std::string code, const Error& detail) {
  return SourceTransactionFailure{httpStatus, std::move(code), publicDetail(detail)};
}

std::unexpected<SourceTransactionFailure> transactionRefusal(int httpStatus, std::string code, std::string message) {
  return std::unexpected(transactionFailure(httpStatus, std::move(code), std::move(message)));
}

std::unexpected<SourceTransactionFailure> transactionRefusal(int httpStatus, std::string code, const Error& detail) {
  return std::unexpected(transactionFailure(httpStatus, std::move(code), detail));
}

namespace {

// Where each line of a text begins, found once so that many positions are
// resolved without scanning from the start each time.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') feeds_.push_back(i);
    }
  }

  // Walks the line one code point at a time, adding up UTF-16 units until they reach the requested
  // character. For "a😀b", character 3 gives the line's start plus 5 bytes (1 + 4), and character 2
  // is refused because it falls inside the emoji. A character equal to the line's length is valid
  // and yields the line's end.
  Result<std::size_t> offset(SourcePosition pos) const {
    if (pos.line < 0 || pos.character < 0) return fail("negative source position");
    auto line = static_cast<std::uint64_t>(pos.line);
    // A text with N line feeds has N + 1 lines, so line N is still valid; it is the empty last
    // line when the text ends in a feed.
    if (line > feeds_.size()) return fail(errorf("line %d is outside the document", pos.line));
    std::size_t begin = line == 0 ? 0 : feeds_[line - 1] + 1;
    std::size_t end = line < feeds_.size() ? feeds_[line] : text_.size();
    // Cut at the line's end but not at its start, so offsets stay those of the whole text and
    // decoding cannot run into the next line.
    std::string_view lineText = text_.substr(0, end);
    std::size_t off = begin;
    std::int64_t count = 0;
    for (;;) {
      if (count == pos.character) return off;
      if (off >= end) return fail(errorf("character %d is outside line %d", pos.character, pos.line));
      platform::CodePoint cp = platform::decodeUTF8(lineText, off);
      if (!cp.valid) return fail("source is not valid UTF-8");
      count += cp.value >= 0x10000 ? 2 : 1;
      off += cp.width;
      if (count > pos.character) return fail("character splits a UTF-16 surrogate pair");
    }
  }

 private:
  // A view only: the indexed text must outlive the index.
  std::string_view text_;
  std::vector<std::size_t> feeds_;
};

// Drops a carriage return only in front of a line feed; a lone one stays and still counts as a
// difference.
std::string withoutCR(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// An edit reduced to byte offsets. `text` points into the caller's edit list, and `index` is the
// edit's place in the request, used to break ties.
struct Resolved {
  std::size_t start = 0;
  std::size_t end = 0;
  const std::string* text = nullptr;
  std::size_t index = 0;
};

}  // namespace

Result<std::size_t> lspPositionOffset(std::string_view text, SourcePosition pos) { return LineIndex(text).offset(pos); }

// Any position error counts as a moved file once the edit carries an expectation, even an empty
// one. The line is 0-based in the edit and 1-based in the message.
Error movedFileOrMalformedEdit(const SourceTextEdit& edit, const Error& positionError) {
  if (!edit.expectedText) return positionError;
  return staleRangeRefusal(errorf("the text this change was about is not what the file holds any more, at line %d "
                                  "— something else wrote to it after this was read. Nothing was written.",
                                  edit.range.start.line + 1)
                               .message());
}

const Error& errOverlappingEdits() {
  static const Error e("overlapping edits are not allowed");
  return e;
}

// All or nothing: the first edit that fails ends the call with an error. With "abcdef", replacing
// bytes 1 to 3 by "X" and inserting "Y" at 3 gives "aXYdef".
Result<std::string> applySourceEdits(std::string_view text, const std::vector<SourceTextEdit>& edits) {
  LineIndex index(text);
  std::vector<Resolved> kept;
  kept.reserve(edits.size());
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const SourceTextEdit& edit = edits[i];
    auto start = index.offset(edit.range.start);
    if (!start) return fail(movedFileOrMalformedEdit(edit, start.error()));
    auto end = index.offset(edit.range.end);
    if (!end) return fail(movedFileOrMalformedEdit(edit, end.error()));
    if (*end < *start) return fail("edit end precedes start");
    // Line endings are ignored in the comparison, so an expectation written with "\n" still
    // matches a file that uses "\r\n".
    if (edit.expectedText && withoutCR(text.substr(*start, *end - *start)) != withoutCR(*edit.expectedText)) {
      return fail(movedFileOrMalformedEdit(edit, Error("expected text differs")));
    }
    kept.push_back(Resolved{*start, *end, &edit.newText, i});
  }
  // Applied from the end: highest start first, then highest end; two edits
  // with one range in request order, so the later one goes first and the
  // earlier one's text ends up in front.
  std::sort(kept.begin(), kept.end(), [](const Resolved& a, const Resolved& b) {
    if (a.start != b.start) return a.start > b.start;
    // An insertion at the start of a replaced range has to come after the replacement here; the
    // other way round, the overlap test would refuse the pair.
    if (a.end != b.end) return a.end > b.end;
    return a.index > b.index;
  });
  // Starts beyond any possible end, so the first edit passes. After that an edit may end exactly
  // where the following one starts, which allows touching edits and several insertions at one
  // place, but not two replacements of one range.
  std::size_t bound = text.size() + 1;
  for (const Resolved& r : kept) {
    if (r.end > bound) return fail(errOverlappingEdits());
    bound = r.start;
  }
  // Assemble front to back in one pass (the same result as replacing from
  // the end, without moving the tail once per edit).
  std::string out;
  std::size_t grow = 0;
  for (const Resolved& r : kept) grow += r.text->size();
  out.reserve(text.size() + grow);
  std::size_t cursor = 0;
  // Walks the sorted list backwards, that is in ascending order; the overlap test above guarantees
  // that `cursor` never passes the next start.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    out.append(text.substr(cursor, it->start - cursor));
    out.append(*it->text);
    cursor = it->end;
  }
  out.append(text.substr(cursor));
  return out;
}

std::string sourceDigest(std::string_view bytes) { return platform::sha256Hex(bytes); }

// Two empty digests are equal, so a caller that takes an empty one as no precondition must test
// for it first.
bool sameDigest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::lowerASCII(a) == platform::lowerASCII(b);
}

bool samePath(const std::string& a, const std::string& b) {
  auto x = platform::hostAbs(a);
  auto y = platform::hostAbs(b);
  std::string ka = x ? platform::posix::clean(*x) : std::string();
  std::string kb = y ? platform::posix::clean(*y) : std::string();
  return ka == kb;
}

bool sysMLIdentifier(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

namespace {

std::string lowerExtension(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/m/v1.2/readme" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return platform::lowerASCII(path.substr(dot));
}

}  // namespace

std::optional<SourceTransactionFailure> checkInsideProject(const Project* project, const std::string& path) {
  if (project == nullptr) {
    return transactionFailure(403, "outside_project",
                              std::string("there is no active project, so no source can be written"));
  }
  std::string root = project->root();
  if (!insideByLocation(root, path)) {
    return transactionFailure(
        403, "outside_project",
        platform::format("source is outside the active project — the active project is %s and this file is %s", root,
                         path));
  }
  return std::nullopt;
}

// `out` is written only on success, and nullopt means success.
std::optional<SourceTransactionFailure> resolveEditableSourcePath(const Project* project, const std::string& target,
                                                                  bool mustExist, std::string& out) {
  std::string trimmed(platform::trimSpace(target));
  auto local = resolveGraphTarget(trimmed);
  if (trimmed.empty() || !local || local->empty()) {
    return transactionFailure(400, "invalid_file", std::string("a valid file is required"));
  }
  auto abs = platform::hostAbs(*local);
  if (!abs) return transactionFailure(400, "invalid_file", abs.error());
  std::string path = platform::posix::clean(*abs);
  if (lowerExtension(path) != ".sysml") {
    return transactionFailure(400, "invalid_file", std::string("only .sysml sources are editable"));
  }
  if (auto refused = checkInsideProject(project, path)) return refused;
  // Without `mustExist` a file yet to be created passes, though the extension and project checks
  // above still apply to it.
  if (mustExist) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      return transactionFailure(404, "source_not_found", std::string("source file does not exist"));
    }
  }
  out = path;
  return std::nullopt;
}

}  // namespace kavor::handlers
