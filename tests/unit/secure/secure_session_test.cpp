// The session's settings reads: which change a read reports, and which keys
// the session holds afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "secure_session.h"

namespace {

struct Read {
  int32_t mode;
  int key;  // 0: no key set, else the seed of the key's bytes
};

// Builds one settings read. Seed 0 leaves hasKey unset and the key bytes zero; another seed gives
// key bytes counting up from it.
cms_sync_secure settings(const Read &r) {
  cms_sync_secure s;
  std::memset(&s, 0, sizeof s);
  s.mode = r.mode;
  s.hasKey = r.key != 0;
  for (size_t i = 0; r.key != 0 && i < sizeof s.key; ++i) s.key[i] = uint8_t(r.key + i);
  return s;
}

// Derives the expected keys from the same bytes settings() produces. The mode passed here has no
// influence, since only the key goes into the derivation.
SecKeys keysOf(int seed) {
  cms_sync_secure s = settings({CMS_SYNC_MODE_STRICT, seed});
  SecKeys k;
  EXPECT_EQ(secDeriveKeys(s.key, &k), SEC_RES_OK);
  return k;
}

struct Step {
  Read read;
  unsigned changed;  // SEC_CHANGED_* the read reports
};

struct SessionCase {
  const char *name;
  std::vector<Step> steps;
};

class SessionUpdate : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionUpdate, ReportsChangesAndHoldsTheKeysOfTheLastRead) {
  SecSession s;
  // A zeroed session stands for one that has read nothing yet, which is why the first step in each
  // case reports no change.
  std::memset(&s, 0, sizeof s);
  for (const Step &step : GetParam().steps) {
    // Built anew for each step, because the update wipes the read it is given.
    cms_sync_secure read = settings(step.read);
    EXPECT_EQ(secSessionUpdate(&s, &read, "test"), step.changed)
        << step.read.mode << " " << step.read.key;
    EXPECT_EQ(read.hasKey, 0);  // the read is wiped
    EXPECT_EQ(s.hasKey, step.read.key != 0);
    if (step.read.key != 0) {
      const SecKeys want = keysOf(step.read.key);
      EXPECT_EQ(std::memcmp(s.keys.c2s, want.c2s, sizeof want.c2s), 0);
      EXPECT_EQ(std::memcmp(s.keys.s2c, want.s2c, sizeof want.s2c), 0);
      EXPECT_TRUE(s.keys.ready);
    } else {
      EXPECT_FALSE(s.keys.ready);  // the old keys are wiped
    }
  }
}

constexpr int32_t kStrict = CMS_SYNC_MODE_STRICT;
constexpr int32_t kMixed = CMS_SYNC_MODE_MIXED;
constexpr unsigned kKey = SEC_CHANGED_KEY;
constexpr unsigned kMode = SEC_CHANGED_MODE;

// A change is judged against the previous read, not the last key held: after 7, none, none, 7 the
// reports are nothing, key, nothing, key. When mode and key change together, both bits are set in
// one report.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionUpdate,
    ::testing::Values(
        SessionCase{"FirstReadReportsNothing", {{{kStrict, 7}, 0}}},
        SessionCase{"SameKeyAgain", {{{kStrict, 7}, 0}, {{kStrict, 7}, 0}, {{kStrict, 7}, 0}}},
        SessionCase{"OtherKey", {{{kStrict, 7}, 0}, {{kStrict, 8}, kKey}, {{kStrict, 8}, 0}}},
        SessionCase{"KeyRemovedAndBack",
                    {{{kMixed, 7}, 0}, {{kMixed, 0}, kKey}, {{kMixed, 0}, 0}, {{kMixed, 7}, kKey}}},
        SessionCase{"ModeAndKey", {{{kStrict, 0}, 0}, {{kMixed, 9}, kMode | kKey}}},
        SessionCase{"ModeOnly", {{{kStrict, 7}, 0}, {{kMixed, 7}, kMode}}}),
    [](const ::testing::TestParamInfo<SessionCase> &i) { return std::string(i.param.name); });

}  // namespace
