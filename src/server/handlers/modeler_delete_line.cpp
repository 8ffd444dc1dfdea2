#include "server/handlers/modeler_delete_line.h"

#include "server/handlers/source_edits.h"

namespace kavor::handlers {

lsp::Range wholeLineDeleteRange(std::string_view bytes, const lsp::Range& declaration) {
  auto start = lspPositionOffset(bytes, {declaration.Start.Line, declaration.Start.Character});
  auto end = lspPositionOffset(bytes, {declaration.End.Line, declaration.End.Character});
  if (!start || !end || *end < *start || *end > bytes.size()) return declaration;
  std::size_t lineStart = *start;
  while (lineStart > 0 && bytes[lineStart - 1] != '\n') --lineStart;
  for (std::size_t i = lineStart; i < *start; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\t') return declaration;
  }
  std::size_t feed = bytes.find('\n', *end);
  std::size_t tailEnd = feed == std::string_view::npos ? bytes.size() : feed;
  for (std::size_t i = *end; i < tailEnd; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r') return declaration;
  }
  lsp::Range out;
  out.Start = {declaration.Start.Line, 0};
  if (feed != std::string_view::npos) {
    out.End = {declaration.End.Line + 1, 0};
  } else {
    out.End = {declaration.End.Line, declaration.End.Character + static_cast<std::int64_t>(tailEnd - *end)};
  }
  return out;
}

}  // namespace kavor::handlers
