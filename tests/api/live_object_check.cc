// The black-box programs' end-of-test check: the counts come from the module built for tests
// (the one ModuleHandle loads), when a test has loaded it.
#include "module_counts.h"

namespace {

const bool g_bInstalled = LiveObjectListener::Install(ReadModuleCounts);

}  // namespace
