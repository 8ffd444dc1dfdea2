#pragma once
// Lexical path functions in two flavours: `posix` (the host's) and `windows`
// (for paths that come from, or go to, Windows users: manifests, archives,
// stored settings). They work on strings only and never touch the file
// system, so both flavours behave the same on every host.
//
// The windows flavour accepts both `\` and `/` as separators and writes `\`.
// It keeps the volume (a drive `C:` or a UNC share `\\server\share`) apart
// from the rest: `\a` is rooted but not absolute (it lacks a volume), and
// `C:a` is relative to the current folder of drive C. Its rel compares
// without regard to case (simple case folding), as Windows file systems do.
//
// Only the host* wrappers at the bottom read process state (the working
// folder).
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

namespace posix {

inline constexpr char kSeparator = '/';

// The shortest equivalent path by purely lexical processing: repeated
// separators collapse, `.` elements go, `x/..` pairs go, `..` at the root
// goes, a trailing separator goes (except for the root). "" becomes ".".
std::string clean(std::string_view path);
// The non-empty elements joined with a separator, then cleaned; "" when all
// are empty.
std::string join(std::string_view a, std::string_view b);
std::string join(std::initializer_list<std::string_view> elems);
bool isAbs(std::string_view path);
// `path` made absolute against the working folder `cwd` (itself absolute),
// then cleaned.
std::string abs(std::string_view path, std::string_view cwd);
// A relative path that, joined to `base`, is lexically equal to `target`.
// Fails when there is none (one absolute and the other not, or `base` climbs
// out through `..` where `target` does not).
Result<std::string> rel(std::string_view base, std::string_view target);
// The last element, trailing separators ignored; "." for "" and "/" for a
// path of separators only.
std::string base(std::string_view path);
// All but the last element, cleaned; "." when there is none.
std::string dir(std::string_view path);
// The extension of the last element from its last dot on ("a.tar.gz" ->
// ".gz"), or "" when it has no dot.
std::string ext(std::string_view path);
// Always "" on POSIX.
std::string volumeName(std::string_view path);

}  // namespace posix

namespace windows {

inline constexpr char kSeparator = '\\';

// As posix::clean, with the volume kept as written (its separators made
// `\`), and `\` as the separator of the result. A first element holding a
// `:` gets `.\` in front so that it cannot turn into a drive.
std::string clean(std::string_view path);
// Joins without creating a UNC prefix from plain elements, keeps `C:` + `f`
// drive-relative (`C:f`), then cleans.
std::string join(std::string_view a, std::string_view b);
std::string join(std::initializer_list<std::string_view> elems);
// True for `C:\a` and UNC paths; false for `\a` (rooted, no volume) and
// `C:a` (drive-relative).
bool isAbs(std::string_view path);
// `path` made absolute against the working folder `cwd` (an absolute
// windows path): `\a` takes cwd's volume; `C:a` is resolved in cwd when cwd
// is on drive C, else at the root of C.
std::string abs(std::string_view path, std::string_view cwd);
// As posix::rel; volumes and elements compare under simple case folding.
Result<std::string> rel(std::string_view base, std::string_view target);
std::string base(std::string_view path);
std::string dir(std::string_view path);
std::string ext(std::string_view path);
// The leading volume: "C:" for `C:\a`, `\\server\share` for
// `\\server\share\a`, "" when there is none.
std::string volumeName(std::string_view path);
// Every `\` as `/`, and back.
std::string toSlash(std::string_view path);
std::string fromSlash(std::string_view path);

}  // namespace windows

// The process's working folder.
Result<std::string> hostCwd();
// `path` made absolute against the process's working folder (POSIX rules).
Result<std::string> hostAbs(std::string_view path);

}  // namespace kavor::platform
