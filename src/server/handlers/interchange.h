#pragma once
// GET /api/interchange: a manifest model as a project interchange archive
// (KPAR), the ZIP form other SysML v2 tools import: ".project.json",
// ".meta.json", then the model's .sysml files with their SHA-256 checksums.
// Built in memory with fixed times, modes and orders, so unchanged files give
// the same bytes on every export, in every time zone.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/model_index.h"
#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The metamodel the archive's models are written in: the identifier of the
// SysML v2 release dated 2025-02-01, as the OMG publishes it.
inline constexpr std::string_view kKPARMetamodel = "https://www.omg.org/spec/SysML/20250201";

// One archive entry: its name inside the archive and its bytes.
struct kparFile {
  std::string name;
  std::string data;
};

// The one rule for entry names of every archive the engine writes (the
// interchange archive and the report's baseline): "/"-separated, relative,
// already clean, UTF-8. Anything else (empty, ".", absolute, a drive,
// climbing out, not clean, a control character, or holding "\", which on
// this system is part of a file name, not a separator) is unsafe.
bool archiveEntryNameSafe(std::string_view name);

// A model file's path relative to its model folder, trimmed, when it is a
// safe archive entry name; otherwise refused with
// "unsafe model path for interchange: %q".
platform::Result<std::string> safeArchiveModelPath(std::string_view path);

// The ZIP bytes of `entries`, in the order given: deflated, dated
// 1980-01-01 00:00:00, mode 0644.
platform::Result<std::string> writeKPAR(const std::vector<kparFile>& entries);

// The archive of a model index: descriptors first, then every model file by
// archive path in byte order. Refuses a model with a file that is not
// ".sysml", a model without files and an unreadable file.
platform::Result<std::string> buildKPAR(const manifest::ModelIndex* index);

// "<model name>-<version>.kpar", each part made safe as a file name.
std::string kparDownloadName(const std::string& modelName, const std::string& version);

// What GET /api/interchange answers: an archive with its download name, or
// a refusal.
struct InterchangeAnswer {
  int httpStatus = 200;
  std::string status;  // the refusal's code; empty for an archive
  std::string message;
  std::string archive;
  std::string downloadName;
};
// The archive of the model holding `file` (or, without one, of the project
// root's model).
InterchangeAnswer interchangeArchive(const std::string& projectRoot, std::string_view file);

server::Handler Interchange(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
