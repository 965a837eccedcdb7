// Radios, bands and the WPA3 settings in the model document: a document from
// before them reads and renders as it always did, a household's document
// reads back equal, and settings that do not hang together are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cms_model.h"

namespace {

using cmslocal::Model;
using cmslocal::Radio;
using cmslocal::WifiIntf;

// A device as it was set up before radios had bands.
const char kOldDocument[] = R"({
  "radio": {"setting": 1},
  "wifi": [
    {"name": "wl0", "enable": 1, "ssid": "HomeNet", "hide": 0, "authMode": "psk2", "auth": 0,
     "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
     "keySet": 1, "keyIndex1": 1, "keyIndex0": 1,
     "keys1": ["abcde", "", "", ""], "keys0": ["", "", "", ""]}
  ],
  "plc": [{"macAddress": "00:1A:2B:3C:4D:5E"}],
  "sync": {"enable": 1, "mask": 16383}
})";

// A dual-band gateway: main and guest on each band, WPA3 transition on the
// main network, WPA3 alone on the 5 GHz guest.
const char kHousehold[] = R"({
  "radio": [{"setting": 1, "band": "2.4"}, {"setting": 0, "band": "5"}],
  "wifi": [
    {"name": "wl0", "enable": 1, "ssid": "Home", "hide": 0, "authMode": "psk2 sae", "auth": 0,
     "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
     "keySet": 1, "keyIndex1": 1, "keyIndex0": 1, "keys1": [], "keys0": [], "mfp": 1},
    {"name": "wl0.1", "enable": 1, "ssid": "Home-Guest", "hide": 0, "authMode": "psk2",
     "auth": 0, "wep": "disabled", "wpaPsk": "guest-pass-2024", "wpa": "aes",
     "keySet": 1, "keyIndex1": 1, "keyIndex0": 1, "keys1": [], "keys0": []},
    {"name": "wl1", "enable": 1, "ssid": "Home", "hide": 0, "authMode": "psk2 sae", "auth": 0,
     "wep": "disabled", "wpaPsk": "correct-horse-battery", "wpa": "aes",
     "keySet": 1, "keyIndex1": 1, "keyIndex0": 1, "keys1": [], "keys0": [], "mfp": 1,
     "radio": 2},
    {"name": "wl1.1", "enable": 1, "ssid": "Home-Guest", "hide": 0, "authMode": "sae",
     "auth": 0, "wep": "disabled", "wpaPsk": "", "wpa": "aes", "keySet": 1, "keyIndex1": 1,
     "keyIndex0": 1, "keys1": [], "keys0": [], "saePassword": "sae-only-guest", "mfp": 2,
     "radio": 2}
  ],
  "plc": [],
  "sync": {"enable": 1, "mask": 16383}
})";

// Reads a document that is meant to be valid. EXPECT reports a failure with the reason and carries
// on, as ASSERT cannot be used in a function that returns a value.
Model parsed(const std::string &text) {
  Model m;
  std::string err;
  EXPECT_TRUE(cmslocal::modelFromJson(text.c_str(), &m, &err)) << err;
  return m;
}

TEST(RadiosModel, ADocumentFromBeforeIsOneRadioAndRendersAsBefore) {
  const Model m = parsed(kOldDocument);
  // The old document has a single radio object in place of a list; it fills radioSetting and
  // leaves the band empty.
  ASSERT_TRUE(m.radioSetting);
  EXPECT_EQ("", m.radioBand);
  EXPECT_TRUE(m.moreRadios.empty());
  // Interfaces count radios from 1, so one that names none belongs to the first.
  EXPECT_EQ(1, m.wifi[0].radio);
  EXPECT_EQ(0, m.wifi[0].mfp);
  EXPECT_EQ("", m.wifi[0].saePassword);
  // Its rendering holds none of the new members: a flash copy written by this
  // platform reads in a platform from before it.
  const std::string doc = cmslocal::modelToJson(m, false);
  // The word "radio" itself is allowed, as the old form has it too. Only the list form is new, so
  // the search includes the opening bracket with the tab the renderer puts before it.
  for (const char *member : {"band", "mfp", "saePassword", "\"radio\":\t["})
    EXPECT_EQ(std::string::npos, doc.find(member)) << member << " in " << doc;
  for (const char *member : {"band", "mfp", "saePassword"})
    EXPECT_EQ(std::string::npos,
              cmslocal::modelToJson(cmslocal::defaultModel(), false).find(member));
  // The reason may be left out by passing nullptr.
  EXPECT_TRUE(cmslocal::checkModelRadios(m, nullptr));
}

TEST(RadiosModel, AHouseholdReadsBackEqualWithItsSecretsMasked) {
  const Model m = parsed(kHousehold);
  ASSERT_TRUE(m.radioSetting);
  EXPECT_EQ(1, *m.radioSetting);
  EXPECT_EQ("2.4", m.radioBand);
  // The first radio is held in radioSetting and radioBand and the others in moreRadios, so the
  // document's second radio is element 0 here, while interfaces refer to it as radio 2.
  ASSERT_EQ(1u, m.moreRadios.size());
  EXPECT_EQ((Radio{0, "5"}), m.moreRadios[0]);
  ASSERT_EQ(4u, m.wifi.size());
  EXPECT_EQ(2, m.wifi[2].radio);
  EXPECT_EQ(1, m.wifi[0].mfp);
  EXPECT_EQ("sae-only-guest", m.wifi[3].saePassword);
  std::string err;
  EXPECT_TRUE(cmslocal::checkModelRadios(m, &err)) << err;

  // A full round trip with the secrets shown: equality covers every compared field, not just those
  // checked above.
  EXPECT_EQ(m, parsed(cmslocal::modelToJson(m, false)));
  const std::string shown = cmslocal::modelToJson(m, true);
  EXPECT_EQ(std::string::npos, shown.find("sae-only-guest"));
  // A masked export taken back keeps the stored SAE password.
  Model back;
  ASSERT_TRUE(cmslocal::exportedModelFromJson(shown.c_str(), &back, &err)) << err;
  // After reading, the model holds the mask itself; the password returns in the next step.
  EXPECT_EQ(cmslocal::kSecretMask, back.wifi[3].saePassword);
  ASSERT_TRUE(cmslocal::keepMaskedSecrets(&back, m, &err)) << err;
  EXPECT_EQ(m, back);
  // ... and names the field when there is none to keep.
  Model none = m;
  // Stands for a device that has the interface but no SAE password, so there is nothing the mask
  // could stand for.
  none.wifi[3].saePassword.clear();
  // Read again because the earlier keepMaskedSecrets replaced the masks in back, and a document
  // without masks would have nothing to refuse.
  ASSERT_TRUE(cmslocal::exportedModelFromJson(shown.c_str(), &back, &err)) << err;
  EXPECT_FALSE(cmslocal::keepMaskedSecrets(&back, none, &err));
  EXPECT_NE(std::string::npos, err.find("wifi[3].saePassword")) << err;
}

TEST(RadiosModel, SecretsAreWipedWithTheRest) {
  Model m = parsed(kHousehold);
  cmslocal::wipeModelSecrets(m);
  // "sae-only-guest" has 14 characters, and 14 zero bytes are expected: the wipe overwrites the
  // text in place and keeps its length, where a mere clear() would give an empty string.
  EXPECT_EQ(std::string(14, '\0'), m.wifi[3].saePassword);
}

// reason is looked for anywhere in the message, so it may be just its telling part.
struct BadDoc {
  const char *name;
  // from must occur in kHousehold exactly as spelled, spaces included, and only its first
  // occurrence is replaced.
  const char *from, *to;  // kHousehold with one piece replaced
  const char *reason;
};
void PrintTo(const BadDoc &d, std::ostream *os) {
  *os << d.name;
}

class RadiosDocRefused : public ::testing::TestWithParam<BadDoc> {};

TEST_P(RadiosDocRefused, WithAReasonThatNamesThePlace) {
  std::string text = kHousehold;
  const size_t at = text.find(GetParam().from);
  // Catches a piece that no longer matches after kHousehold was edited; replace() would throw on
  // npos.
  ASSERT_NE(std::string::npos, at);
  text.replace(at, std::strlen(GetParam().from), GetParam().to);
  Model m;
  std::string err;
  EXPECT_FALSE(cmslocal::modelFromJson(text.c_str(), &m, &err));
  EXPECT_NE(std::string::npos, err.find(GetParam().reason)) << err;
  // The message may name the place of the password but must not quote it.
  EXPECT_EQ(std::string::npos, err.find("sae-only-guest")) << err;
}

// The pieces are chosen to occur at one place: `"mfp": 2`, for example, is found only in the
// fourth interface, hence wifi[3] in the reason.
INSTANTIATE_TEST_SUITE_P(
    Docs, RadiosDocRefused,
    ::testing::Values(
        BadDoc{"UnknownBand", "\"band\": \"5\"", "\"band\": \"60\"", "radio[1].band: expected 2.4"},
        BadDoc{"BandNotText", "\"band\": \"5\"", "\"band\": 5", "radio[1].band: expected a string"},
        BadDoc{"NoRadios",
               "[{\"setting\": 1, \"band\": \"2.4\"}, {\"setting\": 0, \"band\": \"5\"}]", "[]",
               "radio: expected at least one radio"},
        BadDoc{"RadioNotObject", "{\"setting\": 0, \"band\": \"5\"}", "5",
               "radio[1]: expected an object"},
        BadDoc{"RadioUnknownMember", "\"setting\": 0,", "\"setting\": 0, \"channel\": 36,",
               "radio[1]: unknown member \"channel\""},
        BadDoc{"MfpNotNumber", "\"mfp\": 2", "\"mfp\": \"2\"", "wifi[3].mfp: expected an integer"},
        BadDoc{"SaePasswordNotText", "\"sae-only-guest\"", "1",
               "wifi[3].saePassword: expected a string"}),
    [](const ::testing::TestParamInfo<BadDoc> &i) { return std::string(i.param.name); });

// What the entry check (dmctl set and import, every stored model) says of one
// interface's settings.
struct Combination {
  // Settings put on one interface of an otherwise valid household, and the verdict expected of
  // them.
  const char *name;
  const char *authMode;
  const char *wpaPsk, *saePassword;
  int32_t mfp, radio;
  const char *reason;  // nullptr: accepted
  // Last and with a default, so that only the cases about the cipher need to give it.
  const char *cipher = "aes";
};
void PrintTo(const Combination &c, std::ostream *os) {
  *os << c.name;
}

class RadiosCombination : public ::testing::TestWithParam<Combination> {};

TEST_P(RadiosCombination, IsAcceptedOrRefusedByName) {
  const Combination &c = GetParam();
  Model m = parsed(kHousehold);
  // Only this interface is changed. The household passes the check as it stands, so a refusal must
  // come from these settings, and every reason begins with wifi[1].
  WifiIntf &w = m.wifi[1];
  w.authMode = c.authMode;
  w.wpaPsk = c.wpaPsk;
  w.saePassword = c.saePassword;
  w.mfp = c.mfp;
  w.radio = c.radio;
  w.wpa = c.cipher;
  std::string err;
  const bool ok = cmslocal::checkModelRadios(m, &err);
  if (!c.reason) {
    EXPECT_TRUE(ok) << err;
    // Accepted cases end here, as there is no reason to look at.
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  EXPECT_EQ(std::string::npos, err.find("secret-pass")) << err;
}

// The cases pin the rules at their edges. For mfp, sae takes only 2, psk2 sae takes 1 or 2, and 3
// is out of range for any mode. For radio, a model with two radios refuses both 0 and 3. sae is
// content with either password, while psk2 sae insists on a wpaPsk.
INSTANTIATE_TEST_SUITE_P(
    Rules, RadiosCombination,
    ::testing::Values(
        Combination{"SaeWithSaePassword", "sae", "", "secret-pass", 2, 1, nullptr},
        Combination{"SaeWithPskOnly", "sae", "secret-pass", "", 2, 2, nullptr},
        Combination{"SaeWithoutPassword", "sae", "", "", 2, 1,
                    "wifi[1].authMode: sae needs a saePassword or a wpaPsk"},
        Combination{"SaeMfpOptional", "sae", "", "secret-pass", 1, 1,
                    "wifi[1].mfp: sae needs 2 (required)"},
        Combination{"SaeMfpOff", "sae", "", "secret-pass", 0, 1, "wifi[1].mfp: sae needs 2"},
        Combination{"TransitionOptional", "psk2 sae", "secret-pass", "", 1, 1, nullptr},
        Combination{"TransitionRequired", "psk2 sae", "secret-pass", "other-pass", 2, 1, nullptr},
        Combination{"TransitionWithoutPsk", "psk2 sae", "", "secret-pass", 1, 1,
                    "wifi[1].authMode: psk2 sae needs a wpaPsk"},
        Combination{"TransitionMfpOff", "psk2 sae", "secret-pass", "", 0, 1,
                    "wifi[1].mfp: psk2 sae needs 1 (optional) or 2"},
        Combination{"Wpa2WithMfp", "psk2", "secret-pass", "", 1, 1, nullptr},
        Combination{"SaeWithTkip", "sae", "", "secret-pass", 2, 1,
                    "wifi[1].wpa: sae is WPA3, whose cipher is aes", "tkip"},
        Combination{"TransitionWithTkipAes", "psk2 sae", "secret-pass", "", 1, 1,
                    "wifi[1].wpa: psk2 sae is WPA3, whose cipher is aes", "tkip+aes"},
        Combination{"MfpOutOfRange", "psk2", "secret-pass", "", 3, 1,
                    "wifi[1].mfp: expected 0, 1 or 2"},
        Combination{"RadioBeyondTheModel", "psk2", "secret-pass", "", 0, 3,
                    "wifi[1].radio: the model has radios 1 to 2"},
        Combination{"RadioZero", "psk2", "secret-pass", "", 0, 0,
                    "wifi[1].radio: the model has radios 1 to 2"}),
    [](const ::testing::TestParamInfo<Combination> &i) { return std::string(i.param.name); });

}  // namespace
