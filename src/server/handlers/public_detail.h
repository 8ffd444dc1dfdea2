#pragma once
// The text an API answer may carry for a failure. Failure texts name files,
// URLs and internal identifiers; answers carry them scrubbed, while the full
// text stays in the local log.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::handlers {

// Replaces file URLs, drive and UNC paths, slash paths of two or more
// segments, query strings and internal identifiers by placeholders.
std::string redactPublicDetail(std::string_view text);

// The most an answer's message carries. The engine's own sentences (a
// refusal naming a few files or problems, then what was kept and what to do
// next) all fit whole; request values quoted inside them are cut far
// shorter, by requestValuePrefix. Only a text that grew without bound, such
// as a failure of another program quoting its input, reaches this cap.
inline constexpr std::size_t kPublicTextCap = 4096;

// The error's text scrubbed, its white space folded and cut to
// kPublicTextCap bytes (then "…"); logs the raw text when anything changed.
// Empty for no error.
std::string publicDetail(const std::optional<platform::Error>& err);

// `text` scrubbed, folded and cut as publicDetail does; logs nothing.
std::string publicText(std::string_view text);

// A request value as a message may quote it: its first 40 bytes (never
// splitting a character), then "…" when anything was cut.
std::string requestValuePrefix(std::string_view value);

}  // namespace kavor::handlers
