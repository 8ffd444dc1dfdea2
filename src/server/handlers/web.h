#pragma once
// The front end carried inside the engine: the files under web/ compiled in
// at build time, served from memory for every path no other route claims.
#include <span>
#include <string_view>

#include "server/http/http.h"

namespace kavor::handlers {

struct EmbeddedFile {
  std::string_view path;  // relative, with forward slashes ("assets/app.js")
  std::string_view data;
};
using EmbeddedFiles = std::span<const EmbeddedFile>;

// The files built into this engine, sorted by path; empty when the build
// embeds no front end.
EmbeddedFiles embeddedWebFiles();

// Whether the table holds "index.html".
bool HasEmbeddedFrontend(EmbeddedFiles files = embeddedWebFiles());

// The content type of a file, from its extension.
std::string_view webContentType(std::string_view path);

// Serves `files`: a path that names a file gets it byte for byte (HEAD and
// single byte ranges honoured); any other path gets the index page, so every
// route of the single-page application loads it; without an index page, the
// plain 404. A content-hashed file under assets/ ("assets/index-1a2B3c4D.js")
// may be cached for a year as immutable; the page and every other file carry
// no cache header.
server::Handler webHandler(EmbeddedFiles files = embeddedWebFiles());

}  // namespace kavor::handlers
