/*
 * Checks that TSerror, given a null sink, returns 0.
 */
#include <gtest/gtest.h>
#include "kvor.h"

TEST(Smoke, NullSinkIsSilent) { EXPECT_EQ(TSerror(nullptr, 26), 0); }
