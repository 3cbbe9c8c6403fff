/*
 * Writes the broken rule to stderr, which is unbuffered, so abort() cannot lose it.
 */
#include "platform/dispatch/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

void threadRuleBroken(const char* rule, const char* file, int line) {
  std::fprintf(stderr, "[dispatch] %s:%d: called off its thread (%s)\n", file, line, rule);
  std::abort();
}

}  // namespace dispatch
