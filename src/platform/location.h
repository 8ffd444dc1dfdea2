#pragma once
// Where a path really leads. A model folder may hold links, so a path that
// reads as inside it may lead anywhere; every write into a model is judged
// both by its text and by its real location.
#include <string>

namespace kavor::platform {

// Whether `path` lies in or below `root`, compared as absolute, cleaned text
// (no file-system access beyond the working folder).
bool pathWithin(const std::string& root, const std::string& path);

// The real location of `path`: the file itself (links resolved) when it
// exists, else its nearest existing folder with the rest of the path
// appended.
std::string realLocation(const std::string& path);

// Whether `path` lies inside `folder` both as written and by its real
// location: a linked folder inside must not carry a write outside.
bool insideByLocation(const std::string& folder, const std::string& path);

}  // namespace kavor::platform
