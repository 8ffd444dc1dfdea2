#pragma once
// The project manifest `kavor.manifest.json`: a folder holding it is a
// model. Reading, finding, checking and resolving its fields for the front
// end, and changing single entries while keeping every other key.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::manifest {

inline constexpr const char* kFileName = "kavor.manifest.json";

struct Home {
  std::string rendering;  // Rendering/subject/lens/name.dazuzavuvarovi
  std::string subject;    // qualified name of the element the model opens on
  std::string lens;

  // No rendering and no subject after trimming (a lens alone is empty).
  bool isEmpty() const;
};
// A missing home is empty too.
bool isEmpty(const std::optional<Home>& home);

// The checked home handed to the front end: a rendering (subject/lens/name,
// relative to Rendering/ and without extension) or a subject and lens.
struct ResolvedHome {
  std::string rendering;
  std::string subject;
  std::string lens;
};

struct Manifest {
  std::string modelName;
  std::string version;
  std::string entryPackage;
  std::string rootFile;
  std::optional<Home> home;
  std::string opensOn;
  std::string initialRendering;  // legacy form of a home rendering
  // Never written: the legacy value when the file also has a different home,
  // and the absolute folder holding the manifest.
  std::string supersededLegacyHome;
  std::string dir;

  platform::Status validate() const;
  // Absolute path of the root file.
  std::string rootFilePath() const;
  // Empty when the root file is fine.
  std::string rootFileWarning() const;
  struct HomeResolution {
    std::optional<ResolvedHome> home;
    std::string warning;
  };
  HomeResolution resolveHome() const;
  struct OpensOnResolution {
    std::string landing;  // "home" or "whereIWas"
    std::string warning;
  };
  OpensOnResolution resolveOpensOn() const;
  struct RenderingResolution {
    std::string relative;  // subject/lens/name
    std::string warning;
  };
  RenderingResolution resolveRenderingPath(std::string_view path) const;
};

// JSON reading of the file's records (keys matched without regard to case).
bool fromJSON(const platform::Json& v, Home& h, platform::JsonPath p);
bool fromJSON(const platform::Json& v, Manifest& m, platform::JsonPath p);

// Trims white space and turns every backslash into a forward slash.
std::string portableSlashPath(std::string_view path);

platform::Result<Manifest> Load(const std::string& dir);

// The nearest folder at or above `path` (a file or folder) holding the
// manifest; nullopt when there is none up to "/".
std::optional<std::string> Find(const std::string& path);

platform::Status SetRootFile(const std::string& dir, const std::string& rootFile);
platform::Status SetHome(const std::string& dir, const std::optional<Home>& home);

}  // namespace kavor::manifest
