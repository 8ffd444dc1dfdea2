#pragma once
// Where a model's files beside the SysML text are anchored. Both "/" and
// "\" end a path element.
#include <string>
#include <string_view>

namespace kavor::handlers {

// ASCII letters, digits, ".", "_" and "-" kept, everything else one "_";
// then ".", "_" and "-" trimmed from both ends. May be empty.
std::string sanitizeFileComponent(std::string_view text);
// The path without the extension of its last element.
std::string stripModelExt(std::string_view path);
// Where a model's presentation is anchored: its manifest folder joined with
// the sanitised model name ("model" when that is empty), or the model file
// itself when no manifest holds it.
std::string canonicalLayoutPath(const std::string& modelFile);
// The canonical layout path without a final ".sysml" or ".kerml" (exact
// case), then ".variants.yaml".
std::string variantsSidecarPath(const std::string& modelFile);

}  // namespace kavor::handlers
