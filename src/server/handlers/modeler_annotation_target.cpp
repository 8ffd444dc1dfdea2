#include "server/handlers/modeler_annotation_target.h"

#include "platform/format.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"

namespace kavor::handlers {

using platform::Json;

namespace {

bool wordBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool sameLetters(std::string_view text, std::size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  return platform::lowerASCII(text.substr(at, keyword.size())) == platform::lowerASCII(keyword);
}

// Text with blanks and tabs, not line ends, removed from its end.
std::string trimTrailingBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string trimmed(std::string_view text) { return std::string(platform::trimSpace(text)); }

struct annotationTargetRequest {
  std::string file;
  std::string expectedSha256;
  std::int64_t line = 0;
  std::string expectedBodyText;
  std::vector<std::string> targets;
};

bool fromJSON(const Json& v, annotationTargetRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("file", r.file) && o.map("expectedSha256", r.expectedSha256) && o.map("line", r.line) &&
         o.map("expectedBodyText", r.expectedBodyText) && o.map("targets", r.targets);
}

std::optional<annotationTargetRequest> decodeAnnotationTargetRequest(const server::Request& req) {
  if (req.bodyError) return std::nullopt;
  auto parsed = platform::parseJSON(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto bound = platform::bindJSON<annotationTargetRequest>(*parsed);
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

}  // namespace

std::int64_t keywordIndex(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return -1;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if ((i == 0 || wordBreak(text[i - 1])) && sameLetters(text, i, keyword)) {
      std::size_t end = i + keyword.size();
      if (end == text.size() || wordBreak(text[end])) return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

platform::Result<std::size_t> offsetOfLine(std::string_view text, std::int64_t line) {
  if (line < 1) return platform::fail(platform::format("a note's line is 1-based; got %d", line));
  std::size_t at = 0;
  for (std::int64_t n = 1; n < line; ++n) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) return platform::fail(platform::format("this file has fewer than %d lines", line));
    at = lf + 1;
  }
  return at;
}

platform::Result<std::string> modelerAnnotationAboutHead(std::string_view head,
                                                         const std::vector<std::string>& targets) {
  std::string t = trimmed(head);
  std::string lower = platform::lowerASCII(t);
  bool comment = lower.starts_with("comment");
  if (!t.empty() && !comment && !lower.starts_with("locale")) {
    return platform::fail(
        "a documentation or code-representation note always describes the declaration it is written in, so it "
        "cannot be pointed at anything else. Only a comment carries `about`");
  }
  std::string rest = comment ? trimmed(std::string_view(t).substr(7)) : t;
  std::int64_t about = keywordIndex(rest, "about");
  std::int64_t locale = keywordIndex(rest, "locale");
  std::string name = rest;
  std::string localePart;
  if (about >= 0) {
    name = trimmed(std::string_view(rest).substr(0, static_cast<std::size_t>(about)));
    if (locale > about) localePart = trimmed(std::string_view(rest).substr(static_cast<std::size_t>(locale)));
  } else if (locale >= 0) {
    name = trimmed(std::string_view(rest).substr(0, static_cast<std::size_t>(locale)));
    localePart = trimmed(std::string_view(rest).substr(static_cast<std::size_t>(locale)));
  }
  std::string aboutPart;
  for (const std::string& target : targets) {
    std::string ref = trimmed(target);
    if (ref.empty()) continue;
    aboutPart += aboutPart.empty() ? "about " : ", ";
    aboutPart += modelerQuotePath(ref);
  }
  std::string parts;
  for (const std::string* part : {&name, &aboutPart, &localePart}) {
    if (part->empty()) continue;
    if (!parts.empty()) parts += ' ';
    parts += *part;
  }
  // A plain note left without targets stays a plain note.
  if (parts.empty() && t.empty()) return std::string(head);
  return trimTrailingBlanks("comment " + parts) + " ";
}

platform::Result<std::string> modelerAnnotationAboutBody(std::string_view text, std::int64_t line,
                                                         std::string_view expectedBody,
                                                         const std::vector<std::string>& targets) {
  auto lineStart = offsetOfLine(text, line);
  if (!lineStart) return platform::fail(lineStart.error());
  std::size_t start = *lineStart;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  std::size_t open = text.find("/*", start);
  if (open == std::string_view::npos) {
    return platform::fail(platform::format("there is no note on line %d of this file any more", line));
  }
  std::size_t close = text.find("*/", open + 2);
  if (close == std::string_view::npos) {
    return platform::fail(
        platform::format("the note on line %d is not closed, so Kavor will not rewrite around it", line));
  }
  std::string_view body = text.substr(open + 2, close - open - 2);
  if (body != expectedBody) {
    return platform::fail(platform::format(
        "this note has changed since the board was drawn — it now reads %q. Nothing was written; reopen the "
        "diagram to see what the file says",
        trimmed(body)));
  }
  auto head = modelerAnnotationAboutHead(text.substr(start, open - start), targets);
  if (!head) return platform::fail(head.error());
  std::string out(text.substr(0, start));
  out += *head;
  out += text.substr(open);
  return out;
}

server::Handler SetAnnotationTargets(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                     std::shared_ptr<Project> project) {
  SourceWrite<annotationTargetRequest> run = [editor, project](server::Request& req, server::Response& res,
                                                               lsp::Analyzer& a, annotationTargetRequest& body,
                                                               const std::string& path) {
    if (body.line < 1) return writeJSONStatus(res, 400, "invalid_request", "the note's line is required");
    const annotationTargetRequest& r = body;
    SourceBuild build = [&r](const std::string& current) {
      return modelerAnnotationAboutBody(current, r.line, r.expectedBodyText, r.targets);
    };
    std::string label =
        body.targets.empty() ? "Detach a note from what it was about" : "Point a note at what it is about";
    TransactionOutcome outcome =
        editor->applyTransaction(req.context, a, project.get(), path, build, body.expectedSha256, "", label);
    if (!outcome) return writeSourceTransactionFailure(res, outcome.error());
    writeSourceEditResponse(res, path, outcome->body, outcome->canUndo, outcome->canRedo, outcome->diagnostics,
                            outcome->renderingsRewritten, {});
  };
  return sourceWriteEndpoint<annotationTargetRequest>(std::move(editor), std::move(analyzer), std::move(project),
                                                      decodeAnnotationTargetRequest, std::move(run));
}

}  // namespace kavor::handlers
