#include <gtest/gtest.h>
#include "kvor.h"
#include "support/registry_env.h"
TEST(Filters, BuiltinsConvert) {
  for (int i=0;i<FILTER_BUILTIN_COUNT;i++){ PropFilterP f=&filtertab[i]; EXPECT_TRUE(TSconvertFilter(f)) << i << " " << f->bio.name; }
}
