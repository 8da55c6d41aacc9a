// Main of every white-box test program: loads the base services the way the module entry
// point does (so g_IsInitBaseOk is 1), keeps the log sink quiet unless QX_LOG_LEVEL asks
// otherwise, and runs the tests.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "frame/base_services.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!getenv("QX_LOG_LEVEL")) QX_LogSetLevel(QX_LOG_LEVEL_NONE);
  LoadBaseServices();
  return RUN_ALL_TESTS();
}
