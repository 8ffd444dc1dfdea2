#pragma once
// Pictures that diagrams show: ordinary files in the "Images" folder of a
// model, named in sidecars by a path relative to the model folder. Stored
// from an upload under a safe, free name and served back (GET and POST
// /api/image); the SVG export embeds them through the same path check.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The picture formats the engine stores, in the order they are listed to a
// user; the lower-cased extension decides the format.
struct PictureFormat {
  std::string_view extension;  // with its dot
  std::string_view contentType;
};
const std::vector<PictureFormat>& pictureFormats();
// The content type of a path's extension (any letter case); nullopt when it
// is not a picture format.
std::optional<std::string_view> pictureContentType(std::string_view path);
// ".png, .jpg, .jpeg, .gif, .webp, .svg".
std::string pictureFormatList();

// The folder pictures of a model file are relative to: the folder of its
// canonical layout path (the manifest folder, or the file's own folder
// without a manifest). The target is trimmed and resolved as a request's
// "file" argument.
platform::Result<std::string> modelImageRoot(const std::string& fileTarget);

// The absolute path of a stored picture named relative to `root`, or why
// the name is refused: empty, absolute (a leading "/" or any ":"), leaving
// the root, or not of a picture format. Any picture under the root may be
// named, not only one in "Images".
platform::Result<std::string> resolveStoredImage(const std::string& root, std::string_view relative);

// Where a stored picture may lie: within `root`, and a link in its place
// must lead to a picture.
platform::FilePlace picturePlace(const std::string& root);

// The stored name of an uploaded file: its last path element ("/" or "\"),
// the stem made safe (sanitizeFileComponent, "image" when nothing is left)
// and the extension lower-cased. Empty when it is not a picture format.
std::string sanitizeImageName(std::string_view uploaded);

// The first of `name`, stem-1.ext … stem-999.ext in `folder` that is free or
// already holds exactly `bytes`.
platform::Result<std::string> freeImagePath(const std::string& folder, const std::string& name,
                                            std::string_view bytes);

// Stores `bytes` as a picture named `name` (already sanitised) under
// root/Images: the folder made 0755 when missing, the picture 0644. The
// bytes are staged beside their final name and moved there only onto a free
// name, so a stored picture is always whole and never replaced; an equal
// picture keeps its name. Gives the path relative to `root` ("Images/x.png").
platform::Result<std::string> storeModelImage(const std::string& root, const std::string& name,
                                              std::string_view bytes);

// GET /api/image?file=…&path=… serves a picture; POST /api/image?file=…
// stores the multipart form's "file" part. A store needs the model file
// inside the active project.
server::Handler ModelImage(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
