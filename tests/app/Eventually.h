#pragma once

#include <gtest/gtest.h>

#include "support/Await.h"

// Runs the event loop until the condition holds, failing the test when it never does. (The
// QTRY macros cannot fail a GoogleTest test: they only return from it.)
#define ASSERT_EVENTUALLY(condition) \
  ASSERT_TRUE(::wendril::test::spinUntil([&] { return static_cast<bool>(condition); })) << #condition
#define ASSERT_EVENTUALLY_WITHIN(condition, ms) \
  ASSERT_TRUE(::wendril::test::spinUntil([&] { return static_cast<bool>(condition); }, ms)) << #condition
