/*
 * Hands out directory paths that the build must define as string macros.
 */
#include "support/paths.h"

namespace sysmlls::testing {

std::string sourceDir() { return KAVOR_SOURCE_DIR; }
std::string bundleDir() { return SYSML_LS_BUNDLE_DIR; }
std::string standaloneDir() { return SYSML_LS_STANDALONE_DIR; }

}  // namespace sysmlls::testing
