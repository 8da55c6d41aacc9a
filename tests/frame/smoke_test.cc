/*
 * Checks that the base services report themselves initialised inside the test binary.
 */
#include <gtest/gtest.h>

#include "frame/base_services.h"

TEST(BaseServicesSmoke, LoadedInTests) { EXPECT_EQ(g_IsInitBaseOk.load(), 1); }
