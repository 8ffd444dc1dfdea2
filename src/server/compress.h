#pragma once
// Answer compression of the /api group: gzip (preferred) or deflate at level
// 5 for textual content types, when the client accepts it.
#include <optional>
#include <string>
#include <string_view>

#include "server/http/http.h"

namespace kavor::server {

enum class Coding { gzip, deflate };

// The coding to use for an Accept-Encoding value, honouring q=0; gzip wins
// over deflate.
std::optional<Coding> chooseCoding(std::string_view acceptEncoding);

// Whether answers of this content type (parameters ignored) are compressed.
bool compressibleType(std::string_view contentType);

// zlib at level 5: a gzip member or a zlib stream ("deflate" in HTTP).
std::string compressBody(std::string_view body, Coding coding);

// Compresses `res` in place when its type and the request allow it, and adds
// "Vary: Accept-Encoding" to every compressible answer.
void compressResponse(const Request& req, Response& res);

}  // namespace kavor::server
