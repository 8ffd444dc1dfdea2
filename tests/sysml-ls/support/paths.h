#pragma once
// Where the checkout and this build's language server are. The paths are
// compiled into paths.cpp alone, so that the other test sources do not depend
// on where the checkout lies and compile the same in every checkout.
#include <string>

namespace sysmlls::testing {

std::string sourceDir();
// The laid-out bundle (server.js and the sysml-ls binary beside it).
std::string bundleDir();
// The launcher-and-binary copy that stands alone.
std::string standaloneDir();

}  // namespace sysmlls::testing
