#pragma once
// The document URI: the key by which the bridge and the language server know
// every document. "file://" followed by the percent-encoded absolute path
// with forward slashes; the same path always gives the same URI.
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::lsp {

// Which path rules a path follows.
enum class PathFlavour { posix, windows };

// Supplies the working folder that relative paths are resolved against; it
// may fail.
using WorkingFolder = std::function<platform::Result<std::string>()>;

// The URI of `path` under the given rules:
//  1. the path is made absolute against the working folder and cleaned (an
//     empty path is the working folder itself; links are not resolved);
//  2. with the windows rules every "\" becomes "/" (with the posix rules a
//     backslash is an ordinary file-name byte);
//  3. a "/" is put in front when the result does not begin with one
//     (C:/a -> /C:/a);
//  4. every byte other than ASCII letters, digits and - . _ ~ $ & + , / : ;
//     = @ is written %XX (upper-case hex).
// Fails only when the working folder is needed and cannot be had:
// "resolve path <path quoted>: <cause>".
platform::Result<std::string> fileURIFor(std::string_view path, PathFlavour flavour, const WorkingFolder& cwd);

// The URI of a path on this system: posix rules against the process's
// working folder.
platform::Result<std::string> fileURI(std::string_view path);

// Step 4 alone: `path` percent-encoded.
std::string percentEncodePath(std::string_view path);

}  // namespace kavor::lsp
