#pragma once
// Document URIs for files named on the command line, in the form the engine
// uses: "file://" + the absolute, cleaned path with forward slashes, every
// byte outside the unreserved set written as %XX.
#include <string>
#include <string_view>

namespace sysmlls::text {

std::string fileUri(std::string_view path);

// The percent-encoding step alone, applied to an absolute path.
std::string encodePath(std::string_view absolutePath);

}  // namespace sysmlls::text
