// Holds a model write lock the way another engine would, for tests and the
// README's walk-through:  hold-model-lock <lock file> <seconds>
// Prints "held" once it holds the lock, releases it after <seconds>.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "atomicfile/lock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <lock file> <seconds>\n", argv[0]);
    return 2;
  }
  kavor::platform::Context ctx;
  auto unlock = kavor::atomicfile::Lock(ctx, argv[1]);
  if (!unlock) {
    std::fprintf(stderr, "hold-model-lock: %s\n", unlock.error().message().c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
  (*unlock)();
  return 0;
}
