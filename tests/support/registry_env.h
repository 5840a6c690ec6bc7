// Starts the property registry and the alias list once before the tests of a program run.
#ifndef KVOR_TEST_REGISTRY_ENV_H
#define KVOR_TEST_REGISTRY_ENV_H

#include <gtest/gtest.h>
#include "kvor.h"

namespace kvor_test {

struct RegistryEnvironment : ::testing::Environment {
    void SetUp() override {
        ASSERT_EQ(TSinitPropDatabase(&globcontrol.prop_db, propdata), 1);
        TSinitPropAliasList(&globcontrol.alias);
    }
};

// One registration in each test program that includes this header (an inline variable would not
// be initialised unless something used it).
static const auto *const registry_environment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

} // namespace kvor_test

#endif
