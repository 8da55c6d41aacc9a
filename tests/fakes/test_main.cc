// Main of every white-box test program: loads the base services the way the module entry
// point does (so g_IsInitBaseOk is 1), keeps the log sink quiet unless QX_LOG_LEVEL asks
// otherwise, checks after every test that its objects are gone, and runs the tests.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "fakes/live_object_listener.h"
#include "frame/base_services.h"
#include "frame/class_factory.h"
#include "frame/live_objects.h"

namespace {

bool ReadOwnCounts(LiveCounts* counts) {
  for (int k = 0; k < kLiveObjectKinds; ++k)
    counts->emplace_back(LiveObjectKindName(k), LiveObjectCount(k));
  counts->emplace_back("module lock", g_nModuleLocks.load());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!getenv("QX_LOG_LEVEL")) QX_LogSetLevel(QX_LOG_LEVEL_NONE);
  LoadBaseServices();
  LiveObjectListener::Install(ReadOwnCounts);
  return RUN_ALL_TESTS();
}
