#include "server/handlers/public_detail.h"

#include <re2/re2.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace kavor::handlers {

namespace {

struct Redaction {
  const char* pattern;
  const char* rewrite;
};

// Run in this order, each over the output of the one before.
constexpr Redaction kRedactions[] = {
    // A file URL.
    {R"((?i)file://(?:/[a-z]:)?[^\s"'<>|,;):]*)", "<path>"},
    // A UNC path, or a drive path at a word boundary.
    {R"((?i)\\\\[^\s"'<>|,;):]+|\b[a-z]:[/\\][^\s"'<>|,;):]*)", "<path>"},
    // A slash path of two or more segments, keeping the character before it.
    {R"((^|[\s"'(=])/[A-Za-z0-9._-]+(?:/[A-Za-z0-9._@+-]+)+)", "\\1<path>"},
    // A relative path that climbs or starts here: ../a/b, ./a.
    {R"((^|[\s"'(=])(?:\.\.?/)+[A-Za-z0-9._@+-]*(?:/[A-Za-z0-9._@+-]+)*)", "\\1<path>"},
    // A query string (a colon does not end it).
    {R"(\?[A-Za-z0-9_]+=[^\s"'<>|,;)]*)", "?<query>"},
    // An internal identifier such as *graph.Node.
    {R"(\*?\b(?:os|fs|io|json|exec|syscall|filepath|url|net|http|handlers|graph|lsp|manifest|ws|config)\.[A-Z][A-Za-z0-9_]*\b)",
     "<internal>"},
};

// Compiled once, on first use.
const std::vector<std::unique_ptr<RE2>>& compiled() {
  static const auto* list = [] {
    auto* v = new std::vector<std::unique_ptr<RE2>>();
    for (const auto& r : kRedactions) {
      v->push_back(std::make_unique<RE2>(r.pattern));
      if (!v->back()->ok()) {
        platform::logf("redaction pattern does not compile: %s", v->back()->error());
        std::abort();
      }
    }
    return v;
  }();
  return *list;
}

// Splits at runs of white space and joins with one blank.
std::string foldSpace(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    if (cp.valid && platform::isSpace(cp.value)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out.append(text.substr(cp.offset, cp.width));
  }
  return out;
}

// The largest cut at or below `at` that does not split a UTF-8 sequence.
size_t characterBoundary(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string redactPublicDetail(std::string_view text) {
  if (platform::trimSpace(text).empty()) return "";
  std::string out(text);
  const auto& patterns = compiled();
  for (size_t i = 0; i < patterns.size(); ++i) RE2::GlobalReplace(&out, *patterns[i], kRedactions[i].rewrite);
  return out;
}

std::string publicText(std::string_view text) {
  std::string out = foldSpace(redactPublicDetail(text));
  if (out.size() > kPublicTextCap) {
    out = std::string(platform::trimSpace(std::string_view(out).substr(0, kPublicTextCap))) + "\u2026";
  }
  return out;
}

std::string publicDetail(const std::optional<platform::Error>& err) {
  if (!err) return "";
  // Work stopped by its time limit says so, and names the limit, whatever
  // the step that noticed wrapped around it: the step's words would read as
  // a fault of the model or of the language server.
  if (const auto* passed = platform::as<platform::DeadlinePassed>(*err)) {
    return platform::format("the work took longer than its time limit of %s and was stopped; try again once the "
                            "engine is less busy, or open a smaller part of the model",
                            platform::durationText(passed->limit));
  }
  const std::string& raw = err->message();
  std::string out = publicText(raw);
  if (out != raw) platform::logf("[api] redacted error detail before responding: %v", *err);
  return out;
}

std::string requestValuePrefix(std::string_view value) {
  constexpr size_t kMax = 40;
  if (value.size() <= kMax) return std::string(value);
  return std::string(value.substr(0, characterBoundary(value, kMax))) + "\u2026";
}

}  // namespace kavor::handlers
