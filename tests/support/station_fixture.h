// Test support: a fresh station root per test, and small process helpers.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/station_root.h"

namespace sentravo::testing {

// GoogleTest fixture that gives every test its own station root.
class StationTest : public ::testing::Test {
 protected:
  StationRoot root_;
};

}  // namespace sentravo::testing
