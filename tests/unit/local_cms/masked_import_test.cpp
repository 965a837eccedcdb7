// A masked export taken back: every masked secret keeps what the device
// holds at that place, or the document is refused naming the place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cms_model.h"

namespace {

using cmslocal::Model;
using cmslocal::WifiIntf;

// 64 hex digits, the form the model reader demands of a sync key. The refusal cases search
// messages for it as text, so a message quoting the key would be caught.
const char kSyncKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Two interfaces with secrets everywhere one can be, and a sync key.
Model device() {
  // Each call builds a fresh model, so a test can change one copy and still compare against an
  // untouched second one.
  Model m = cmslocal::defaultModel();
  WifiIntf &w = m.wifi[0];
  w.wpaPsk = "wl0-psk-secret";
  // The empty slots between the filled ones have to come back empty: the Unchanged case compares
  // the whole model, so an export that masked them, or an import that filled them, would show.
  w.keys1 = {"wl0k1a", "", "wl0k1c", ""};
  w.keys0 = {"wl0k0a"};
  // The copy must be taken before push_back below: growing the vector may move its elements and
  // leave w dangling. Copying first also gives the guest all settings of wl0 that are not replaced
  // here.
  WifiIntf g = w;
  g.name = "guest";
  // The guest's secrets all differ from those of wl0, so a secret put back from the wrong
  // interface makes the final comparison fail.
  g.wpaPsk = "guest-psk-secret";
  // Three slots against four in wl0: the last one, keys1[2], is what KeyAbsentOnTheDevice cuts off
  // by resizing to 2.
  g.keys1 = {"gk1a", "gk1b", "gk1c"};
  g.keys0 = {};
  m.wifi.push_back(g);
  m.syncMode = "strict";
  m.syncKey = kSyncKey;
  return m;
}

// What `dmctl export` shows of a model, read back as `dmctl import` reads it.
Model exported(const Model &m) {
  Model back;
  std::string err;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns one. After a failure the test goes on with whatever was read.
  EXPECT_TRUE(cmslocal::exportedModelFromJson(cmslocal::modelToJson(m, true).c_str(), &back, &err))
      << err;
  return back;
}

// Tells whether any secret of m occurs in text as a plain substring. Used on refusal messages,
// which may name the place but not quote what is stored there.
bool holdsSecretOf(const std::string &text, const Model &m) {
  for (const WifiIntf &w : m.wifi) {
    // The empty check is needed: find("") succeeds at position 0, so an empty secret would count
    // as found in every text.
    if (!w.wpaPsk.empty() && text.find(w.wpaPsk) != std::string::npos) return true;
    for (const auto *set : {&w.keys1, &w.keys0})
      for (const std::string &k : *set)
        if (!k.empty() && text.find(k) != std::string::npos) return true;
  }
  return !m.syncKey.empty() && text.find(m.syncKey) != std::string::npos;
}

// One import scenario. onDevice and onDocument each change their own side of a common start,
// device(), and expect changes a third copy into the wanted result; refused cases pass nothing
// there, since no result is compared.
struct Case {
  const char *name;
  std::function<void(Model &)> onDevice;    // after the export, before the import
  std::function<void(Model &)> onDocument;  // the exported document as edited by a user
  std::function<void(Model &)> expect;      // from device(): what the import gives
  const char *refusal;                      // nullptr: accepted; else the start of the reason
};
// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

void nothing(Model &) {}

class MaskedImport : public ::testing::TestWithParam<Case> {};

// The document is exported from an unchanged device() before onDevice alters the stored model, so
// a masked place stands for whatever the device holds at import time, not at export time.
TEST_P(MaskedImport, KeepsTheStoredSecretOrRefusesNamingThePlace) {
  const Case &c = GetParam();
  Model doc = exported(device());
  c.onDocument(doc);
  Model stored = device();
  c.onDevice(stored);
  // keepMaskedSecrets works in place: out goes in with masks and comes back with the stored
  // secrets.
  Model out = doc;
  std::string err;
  const bool ok = cmslocal::keepMaskedSecrets(&out, stored, &err);
  if (c.refusal) {
    EXPECT_FALSE(ok);
    // Position 0 means the reason begins with the place, as in `wifi[1].wpaPsk (interface
    // "guest")`; a mention further along would not do.
    EXPECT_EQ(0u, err.find(c.refusal)) << err;
    EXPECT_NE(std::string::npos, err.find("masked")) << err;
    EXPECT_FALSE(holdsSecretOf(err, device())) << err;
    // A refusal says nothing about what is left in out, so the test ends here without looking at
    // it.
    return;
  }
  ASSERT_TRUE(ok) << err;
  Model want = device();
  c.expect(want);
  EXPECT_EQ(want, out);
  // The comparison above covers the fields; this looks for a leftover mask in the unmasked text
  // that would be written to a file.
  EXPECT_EQ(std::string::npos, cmslocal::modelToJson(out, false).find(cmslocal::kSecretMask));
}

// The lambda at the end names each instance after its case, so names must be unique and hold
// letters, digits or underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskedImport,
    ::testing::Values(Case{"Unchanged", nothing, nothing, nothing, nullptr},
                      Case{"InterfacesReordered", nothing,
                           [](Model &d) { std::swap(d.wifi[0], d.wifi[1]); },
                           [](Model &m) { std::swap(m.wifi[0], m.wifi[1]); }, nullptr},
                      Case{"SecretsChangedOnTheDeviceSinceAreKept",
                           [](Model &s) {
                             s.wifi[0].wpaPsk = "changed-since";
                             // Any replacement key must again be 64 hex digits to be a well-formed
                             // one, hence 64 times a hex letter.
                             s.syncKey = std::string(64, 'a');
                           },
                           nothing,
                           [](Model &m) {
                             m.wifi[0].wpaPsk = "changed-since";
                             m.syncKey = std::string(64, 'a');
                           },
                           nullptr},
                      Case{"NewSecretsInTheDocumentAreTaken", nothing,
                           [](Model &d) {
                             d.wifi[1].wpaPsk = "a-new-guest-psk";
                             // A key the user emptied is a new value, not a masked one: it must
                             // stay empty although the device still holds "wl0k1a" there.
                             d.wifi[0].keys1[0] = "";
                             d.syncKey = std::string(64, 'b');
                           },
                           [](Model &m) {
                             m.wifi[1].wpaPsk = "a-new-guest-psk";
                             m.wifi[0].keys1[0] = "";
                             m.syncKey = std::string(64, 'b');
                           },
                           nullptr},
                      Case{"ExtraKeyLeftEmpty", nothing, [](Model &d) { d.wifi[1].keys0 = {""}; },
                           [](Model &m) { m.wifi[1].keys0 = {""}; }, nullptr},
                      Case{"SameNameTwiceMatchedInTurn",
                           [](Model &s) {
                             s.wifi[1].name = "wl0";
                             // Both stored interfaces are now called wl0, and only the first gets
                             // this key. If every wl0 of the document were matched to the first
                             // stored one, the second would also receive "first-wl0-key" in place
                             // of its own "gk1c".
                             s.wifi[0].keys1[2] = "first-wl0-key";
                           },
                           [](Model &d) { d.wifi[1].name = "wl0"; },
                           [](Model &m) {
                             m.wifi[1].name = "wl0";
                             m.wifi[0].keys1[2] = "first-wl0-key";
                           },
                           nullptr},
                      Case{"InterfaceUnknownToTheDevice", [](Model &s) { s.wifi.pop_back(); },
                           nothing, nothing, "wifi[1].wpaPsk (interface \"guest\")"},
                      Case{"InterfaceRenamedOnTheDevice", [](Model &s) { s.wifi[0].name = "wl9"; },
                           nothing, nothing, "wifi[0].wpaPsk (interface \"wl0\")"},
                      Case{"PskEmptyOnTheDevice", [](Model &s) { s.wifi[1].wpaPsk.clear(); },
                           nothing, nothing, "wifi[1].wpaPsk (interface \"guest\")"},
                      Case{"KeyEmptyOnTheDevice", [](Model &s) { s.wifi[0].keys1[2].clear(); },
                           nothing, nothing, "wifi[0].keys1[2] (interface \"wl0\")"},
                      Case{"KeyAbsentOnTheDevice", [](Model &s) { s.wifi[1].keys1.resize(2); },
                           nothing, nothing, "wifi[1].keys1[2] (interface \"guest\")"},
                      Case{"KeyOfSetZeroAbsentOnTheDevice",
                           [](Model &s) { s.wifi[0].keys0.clear(); }, nothing, nothing,
                           "wifi[0].keys0[0] (interface \"wl0\")"},
                      Case{"NoSyncKeyOnTheDevice", [](Model &s) { s.syncKey.clear(); }, nothing,
                           nothing, "sync.key: masked"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The mask stands in for sync.key only in a document taken back; the
// platform's own files never hold it.
TEST(MaskedImport, OnlyATakenBackDocumentMayMaskTheSyncKey) {
  // The second argument asks for masked secrets, so this text has the mask where the 64 digits
  // would be.
  const std::string shown = cmslocal::modelToJson(device(), true);
  Model m;
  std::string err;
  EXPECT_FALSE(cmslocal::modelFromJson(shown.c_str(), &m, &err));
  EXPECT_EQ("sync.key: expected 64 hex digits or the empty text", err);
  ASSERT_TRUE(cmslocal::exportedModelFromJson(shown.c_str(), &m, &err)) << err;
  // Reading alone leaves the mask in the model; putting the stored key back is the separate step
  // done by keepMaskedSecrets.
  EXPECT_EQ(cmslocal::kSecretMask, m.syncKey);
  // Anything else that is not a key is still refused.
  std::string bad = shown;
  // rfind picks the last mask in the text, which belongs to sync.key, as the message expected
  // below confirms. Eight characters become seven asterisks, so a near miss must not pass for the
  // mask.
  bad.replace(bad.rfind(cmslocal::kSecretMask), 8, "*******");
  EXPECT_FALSE(cmslocal::exportedModelFromJson(bad.c_str(), &m, &err));
  EXPECT_EQ("sync.key: expected 64 hex digits or the empty text", err);
}

}  // namespace
