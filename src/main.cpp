// Program entry. The HTTP server is not assembled yet; until it is, the
// program says so and points at the developer command.
#include <cstdio>

#include "kavor_version.h"

int main() {
  std::printf("kavor %s\n", kavor::kVersion);
  std::printf("The server is not built yet; run kavor-devtool to see what exists.\n");
  return 0;
}
