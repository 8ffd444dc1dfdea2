#pragma once
// Pointing a note at the elements it is about (POST
// /api/model/annotation-target): the "about" list in the head of the
// comment that starts on a given line is rewritten as one source
// transaction, with undo, digest check and whole-model validation. Only the
// head changes; the body and everything after it keep their bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_editor.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The first place where `keyword` stands as a word of its own (ASCII
// letters compared without regard to case): at the start or after a blank,
// tab, CR or LF, and followed by the end or one of those. Text inside '…'
// or "…" (a backslash escaping the next byte) is passed over. -1 when there
// is none.
std::int64_t keywordIndex(std::string_view text, std::string_view keyword);

// The byte offset where 1-based `line` starts.
platform::Result<std::size_t> offsetOfLine(std::string_view text, std::int64_t line);

// The head of a comment (the text before its "/*") pointed at `targets`:
// "comment", the name, "about" and the quoted targets, the locale clause,
// and one blank. An empty head without targets stays empty.
platform::Result<std::string> modelerAnnotationAboutHead(std::string_view head,
                                                         const std::vector<std::string>& targets);

// The file's text with the head of the note starting on `line` rewritten;
// refused when the note's body is not `expectedBody`, byte for byte.
platform::Result<std::string> modelerAnnotationAboutBody(std::string_view text, std::int64_t line,
                                                         std::string_view expectedBody,
                                                         const std::vector<std::string>& targets);

server::Handler SetAnnotationTargets(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                     std::shared_ptr<Project> project);

}  // namespace kavor::handlers
