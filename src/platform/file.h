#pragma once
// Whole-file reading with the system's errors as values.
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

// The file's bytes. Failures read "open <path>: <reason>" or
// "read <path>: <reason>" and count as the file-system sentinels.
Result<std::string> readFile(const std::string& path);

}  // namespace kavor::platform
