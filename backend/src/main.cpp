#include <malloc.h>

#include "talvo_lib/lib.h"

int main(int argc, char** argv) {
  // Every dictation's processing thread allocates the speech and language models' working buffers
  // (megabytes each) and frees them when it ends. glibc would keep the freed memory in a growing
  // set of per-thread arenas and raise its mapping threshold after each large free, so the process
  // grew with every dictation for dozens of them. With a fixed threshold every buffer of 1 MiB or
  // more is a mapping of its own, returned to the system when freed, and two arenas hold the rest.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 2);
  talvo_lib::run(argc, argv);
}
