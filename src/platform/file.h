#pragma once
// Whole-file reading with the system's errors as values.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

// The file's bytes. Failures read "open <path>: <reason>" or
// "read <path>: <reason>" and count as the file-system sentinels.
Result<std::string> readFile(const std::string& path);

// The largest model file the engine reads. Model files are text a person
// wrote; anything larger is not one, and reading it would only cost memory.
inline constexpr std::uint64_t kModelFileCap = 32ull << 20;

// A model file's bytes: read only when the path (links followed) is a regular
// file of at most kModelFileCap bytes. Devices, pipes, sockets and folders
// fail without being read (opening never waits for a writer), and so does a
// file that grows past the cap while it is read. A missing file fails as
// readFile does.
Result<std::string> readModelFile(const std::string& path);

// The checks of readModelFile without reading: the path (links followed) is
// a regular file within the cap. A missing file fails with the sentinel.
Status checkModelFile(const std::string& path);

}  // namespace kavor::platform
