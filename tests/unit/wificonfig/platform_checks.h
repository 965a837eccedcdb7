// Checks shared by the tests that read the fake data model.
#pragma once

#include <gtest/gtest.h>

#include "fake_platform.h"

// Every delivered object released, no stray free, the lock free again and
// never touched the model without it.
inline void expectPlatformBalanced() {
  const fakecms::Stats &s = fakecms::stats();
  EXPECT_EQ(s.liveObjects(), 0);
  EXPECT_EQ(s.liveTexts(), 0);
  EXPECT_EQ(s.badObjectFrees, 0);
  EXPECT_EQ(s.badTextFrees, 0);
  EXPECT_EQ(s.unlockedAccess, 0);
  EXPECT_EQ(s.lockDoubleAcquire, 0);
  EXPECT_EQ(s.lockBadRelease, 0);
  EXPECT_EQ(s.lockAcquired, s.lockReleased);
  EXPECT_FALSE(fakecms::lockHeld());
}
