#pragma once
// The range a delete of a declaration removes: its lines whole when it
// stands alone on them, so that no blank, indented husk is left behind.
#include <string_view>

#include "lsp/protocol.h"

namespace kavor::handlers {

// `declaration` widened to whole lines when nothing but blanks and tabs
// stands before it on its first line and nothing but blanks, tabs and a
// carriage return after it on its last: from the start of its first line
// to the start of the line after its last, or, on the file's last line
// without a line end, to the end of the file (the line end before it
// stays). Otherwise, or when a position does not fit the text, the range
// unchanged.
lsp::Range wholeLineDeleteRange(std::string_view bytes, const lsp::Range& declaration);

}  // namespace kavor::handlers
