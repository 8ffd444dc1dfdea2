#pragma once
// The text an API answer may carry for a failure. Failure texts name files,
// URLs and internal identifiers; answers carry them scrubbed, while the full
// text stays in the local log.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::handlers {

// Replaces file URLs, drive and UNC paths, slash paths of two or more
// segments, query strings and internal identifiers by placeholders.
std::string redactPublicDetail(std::string_view text);

// The error's text scrubbed, its white space folded and cut to 300 bytes
// (then "…"); logs the raw text when anything changed. Empty for no error.
std::string publicDetail(const std::optional<platform::Error>& err);

// `text` scrubbed, folded and cut as publicDetail does; logs nothing.
std::string publicText(std::string_view text);

// A request value as a message may quote it: its first 40 bytes (never
// splitting a character), then "…" when anything was cut.
std::string requestValuePrefix(std::string_view value);

}  // namespace kavor::handlers
