// The model document: what parses, what is refused and why, what export shows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "cms_model.h"

namespace {

using cmslocal::Model;

// The valid document from which most tests here start: with() swaps one piece of its text,
// modelFromJson reads the result, and the test checks either the model or the reason for the
// refusal. Spacing and member order matter, because the pieces are matched as plain text. It has
// no sync mode or key, which makes it the example of a document that leaves them out.
const char kDocument[] = R"({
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

// kDocument with one piece replaced.
std::string with(const std::string &from, const std::string &to) {
  std::string d = kDocument;
  // Finds the first match only, so a piece that occurs twice needs enough text around it to be
  // unique. It has to occur at all: the check records a failure but does not stop, and replace()
  // throws when given npos.
  size_t at = d.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return d.replace(at, from.size(), to);
}

TEST(ModelJson, TheDocumentReadsIntoTheModel) {
  Model m;
  std::string err;
  ASSERT_TRUE(cmslocal::modelFromJson(kDocument, &m, &err)) << err;
  // Stops the test here if the radio is absent, since the next line dereferences it. The size
  // checks below protect the indexing in the same way.
  ASSERT_TRUE(m.radioSetting);
  EXPECT_EQ(1, *m.radioSetting);
  ASSERT_EQ(1u, m.wifi.size());
  EXPECT_EQ("wl0", m.wifi[0].name);
  EXPECT_EQ("HomeNet", m.wifi[0].ssid);
  EXPECT_EQ("correct-horse-battery", m.wifi[0].wpaPsk);
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((std::vector<std::string>{"abcde", "", "", ""}), m.wifi[0].keys1);
  ASSERT_EQ(1u, m.plc.size());
  EXPECT_EQ("00:1A:2B:3C:4D:5E", m.plc[0].macAddress.value_or("?"));
  EXPECT_EQ(16383, m.syncMask);
}

// The mask is a signed 32-bit number in the document, so -1 and INT32_MIN are as valid as 16383.
// The first values outside the range are in the refusal table.
TEST(ModelJson, IntegersAreTakenUpToTheEndsOfTheirRange) {
  for (int32_t v : {INT32_MIN, -1, 0, INT32_MAX}) {
    Model m;
    std::string err;
    ASSERT_TRUE(cmslocal::modelFromJson(
        with("\"mask\": 16383", "\"mask\": " + std::to_string(v)).c_str(), &m, &err))
        << v << ": " << err;
    EXPECT_EQ(v, m.syncMask);
  }
}

TEST(ModelJson, RenderedModelReadsBackEqual) {
  Model m = cmslocal::defaultModel();
  m.wifi.push_back(m.wifi[0]);
  m.wifi[1].name = "wl1";
  // A quote and a line break have to be escaped on the way out and restored on the way in. The
  // list is also shorter than the default one, so its length has to survive.
  m.wifi[1].keys0 = {"k\"ey\n", "x"};
  m.plc.push_back(cmslocal::PlcIntf{});  // absent MAC text
  // An absent radio has to stay absent and not come back as 0, or the comparison below fails.
  m.radioSetting.reset();
  m.syncMask = -1;
  Model back;
  std::string err;
  ASSERT_TRUE(cmslocal::modelFromJson(cmslocal::modelToJson(m, false).c_str(), &back, &err)) << err;
  EXPECT_EQ(m, back);
}

// Documents from well within the first rendering buffer (a page) to several
// times its size: each rendered whole and read back equal.
TEST(ModelJson, LargeDocumentsRenderWhole) {
  // A key of 31 characters takes at least 34 bytes with its quotes and comma. The key list alone
  // thus comes to about 136 bytes for 4 keys, 4 KB for 120, 13 KB for 400 and 68 KB for 2000.
  for (size_t keys : {4u, 120u, 400u, 2000u}) {
    Model m = cmslocal::defaultModel();
    m.wifi[0].keys1.assign(keys, std::string(31, 'k'));
    // A distinct last key shows that the list was written to its end.
    m.wifi[0].keys1.back() = "last";
    const std::string doc = cmslocal::modelToJson(m, false);
    // The document ends in a line break, so text cut short anywhere before it fails here.
    ASSERT_EQ('\n', doc.back()) << keys;
    EXPECT_NE(std::string::npos, doc.find("\"last\"")) << keys << " keys: cut short";
    Model back;
    std::string err;
    ASSERT_TRUE(cmslocal::modelFromJson(doc.c_str(), &back, &err)) << keys << ": " << err;
    EXPECT_EQ(m, back) << keys;
  }
}

// Other tests index wifi[0] of the default device, rely on its name wl0 and expect the mask 16383
// (0x3FFF) without checking again.
TEST(ModelJson, DefaultDeviceIsUsable) {
  Model m = cmslocal::defaultModel();
  ASSERT_TRUE(m.radioSetting);
  ASSERT_EQ(1u, m.wifi.size());
  EXPECT_EQ("wl0", m.wifi[0].name);
  EXPECT_EQ(1u, m.plc.size());
  EXPECT_EQ(1, m.syncEnable);
  EXPECT_EQ(0x3FFF, m.syncMask);
  EXPECT_EQ("", m.wifi[0].wpaPsk);  // no secret built into the program
}

struct BadDoc {
  // Becomes the name of the test, so it has to be unique in the table and made of letters, digits
  // or underscores.
  const char *name;
  std::string text;
  const char *reason;  // part of the one-line reason
};
void PrintTo(const BadDoc &d, std::ostream *os) {
  *os << d.name;
}

class ModelJsonRefuses : public ::testing::TestWithParam<BadDoc> {};

TEST_P(ModelJsonRefuses, WithAReasonAndTheModelUntouched) {
  Model m = cmslocal::defaultModel();
  // Differs from both the default and the "HomeNet" of the documents, so a reader that filled the
  // caller's model before finding the error would be caught by the comparison at the end.
  m.wifi[0].ssid = "before";
  const Model before = m;
  std::string err;
  EXPECT_FALSE(cmslocal::modelFromJson(GetParam().text.c_str(), &m, &err));
  EXPECT_NE(std::string::npos, err.find(GetParam().reason)) << err;
  EXPECT_EQ(std::string::npos, err.find('\n'));
  EXPECT_EQ(std::string::npos, err.find("correct-horse")) << "a secret in: " << err;
  EXPECT_EQ(before, m);
}

// Reasons name the place as well as the problem, such as wifi[0].keys1[0]. The number rows are
// values a careless conversion would let through: 4294967296 wraps to 0 in 32 bits, -0.5 truncates
// to 0, and 1e999 exceeds what a double can hold. Radio may be left out, but if present it needs
// its setting; wifi and sync are required. ShortKey has 63 digits, while KeyNotHex has 64
// characters of which the last is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Docs, ModelJsonRefuses,
    ::testing::Values(
        BadDoc{"NotJson", "{\"wifi\": [", "invalid JSON at byte"},
        BadDoc{"CutInASecret",
               std::string(kDocument).substr(0, std::string(kDocument).find("correct-horse") + 8),
               "invalid JSON"},
        BadDoc{"TrailingGarbage", std::string(kDocument) + "x", "invalid JSON"},
        BadDoc{"NotAnObject", "[1, 2]", "not a JSON object"},
        BadDoc{"UnknownTopMember", with("\"sync\"", "\"extra\": 1, \"sync\""),
               "unknown member \"extra\""},
        BadDoc{"UnknownWifiMember", with("\"hide\"", "\"hidden\": 0, \"hide\""),
               "wifi[0]: unknown member \"hidden\""},
        BadDoc{"DuplicateMember", with("\"hide\": 0", "\"hide\": 0, \"hide\": 1"),
               "duplicate member \"hide\""},
        BadDoc{"MissingWifi", "{\"plc\": [], \"sync\": {\"enable\": 1, \"mask\": 1}}",
               "missing member \"wifi\""},
        BadDoc{"MissingSync", "{\"wifi\": [], \"plc\": []}", "missing member \"sync\""},
        BadDoc{"MissingField", with("\"ssid\": \"HomeNet\", ", ""),
               "wifi[0]: missing member \"ssid\""},
        BadDoc{"MissingMask", with(", \"mask\": 16383", ""), "sync: missing member \"mask\""},
        BadDoc{"TextAsNumber", with("\"HomeNet\"", "5"), "wifi[0].ssid: expected a string"},
        BadDoc{"SecretAsNumber", with("\"correct-horse-battery\"", "7"),
               "wifi[0].wpaPsk: expected a string"},
        BadDoc{"NumberAsText", with("\"keySet\": 1", "\"keySet\": \"1\""),
               "wifi[0].keySet: expected an integer"},
        BadDoc{"Fraction", with("\"mask\": 16383", "\"mask\": 1.5"),
               "sync.mask: expected a 32-bit integer"},
        BadDoc{"TooBig", with("\"mask\": 16383", "\"mask\": 4294967296"),
               "sync.mask: expected a 32-bit integer"},
        BadDoc{"TooSmall", with("\"mask\": 16383", "\"mask\": -2147483649"),
               "sync.mask: expected a 32-bit integer"},
        BadDoc{"NegativeFraction", with("\"mask\": 16383", "\"mask\": -0.5"),
               "sync.mask: expected a 32-bit integer"},
        BadDoc{"Huge", with("\"mask\": 16383", "\"mask\": 1e999"),
               "sync.mask: expected a 32-bit integer"},
        BadDoc{"KeyNotText", with("[\"abcde\"", "[1"), "wifi[0].keys1[0]: expected a string"},
        BadDoc{"KeysNotArray", with("\"keys0\": [\"\", \"\", \"\", \"\"]", "\"keys0\": \"\""),
               "wifi[0].keys0: expected an array"},
        BadDoc{"RadioWithoutSetting", with("{\"setting\": 1}", "{}"),
               "radio: missing member \"setting\""},
        BadDoc{"PlcNotObject", with("[{\"macAddress\": \"00:1A:2B:3C:4D:5E\"}]", "[\"x\"]"),
               "plc[0]: expected an object"},
        BadDoc{"UnknownMode", with("\"mask\": 16383", "\"mask\": 16383, \"mode\": \"secure\""),
               "sync.mode: expected off, mixed or strict"},
        BadDoc{"ModeNotText", with("\"mask\": 16383", "\"mask\": 16383, \"mode\": 2"),
               "sync.mode: expected a string"},
        BadDoc{
            "ShortKey",
            with("\"mask\": 16383", "\"mask\": 16383, \"key\": \"" + std::string(63, 'a') + "\""),
            "sync.key: expected 64 hex digits"},
        BadDoc{
            "KeyNotHex",
            with("\"mask\": 16383", "\"mask\": 16383, \"key\": \"" + std::string(63, 'a') + "g\""),
            "sync.key: expected 64 hex digits"},
        BadDoc{"MaskedKey", with("\"mask\": 16383", "\"mask\": 16383, \"key\": \"********\""),
               "sync.key: expected 64 hex digits"},
        BadDoc{"WifiNotArray",
               "{\"wifi\": {}, \"plc\": [], \"sync\": {\"enable\": 1, \"mask\": 1}}",
               "wifi: expected an array"}),
    [](const ::testing::TestParamInfo<BadDoc> &i) { return std::string(i.param.name); });

TEST(ModelJson, SecuredSyncSettingsReadBackAndDefaultToOff) {
  Model m;
  std::string err;
  ASSERT_TRUE(cmslocal::modelFromJson(kDocument, &m, &err)) << err;  // a document from before
  EXPECT_EQ("off", m.syncMode);
  EXPECT_EQ("", m.syncKey);
  EXPECT_EQ("off", cmslocal::defaultModel().syncMode);

  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  std::string lower = upper;
  for (char &c : lower) c = char(std::tolower(c));
  // The key is given in upper case, and the comparison with its lower-case form below shows that
  // the reader converts it.
  ASSERT_TRUE(cmslocal::modelFromJson(
      with("\"mask\": 16383", "\"mask\": 16383, \"mode\": \"strict\", \"key\": \"" + upper + "\"")
          .c_str(),
      &m, &err))
      << err;
  EXPECT_EQ("strict", m.syncMode);
  EXPECT_EQ(lower, m.syncKey);  // stored in lower case

  // The key is a secret: masked in the masked rendering, and a masked key
  // does not read back as a key.
  const std::string shown = cmslocal::modelToJson(m, true);
  EXPECT_EQ(std::string::npos, shown.find(lower));
  EXPECT_NE(std::string::npos, shown.find("\"strict\""));
  Model back;
  // The mask is not 64 hex digits, so a masked export of a device with a sync key is refused as a
  // whole and cannot replace the real key.
  EXPECT_FALSE(cmslocal::modelFromJson(shown.c_str(), &back, &err));
  ASSERT_TRUE(cmslocal::modelFromJson(cmslocal::modelToJson(m, false).c_str(), &back, &err)) << err;
  EXPECT_EQ(m, back);
  // No key: nothing to hide, and the empty text reads back as no key.
  m.syncKey.clear();
  // back still holds the key from the read before, so the empty text found afterwards shows that
  // reading replaced it.
  ASSERT_TRUE(cmslocal::modelFromJson(cmslocal::modelToJson(m, true).c_str(), &back, &err)) << err;
  EXPECT_EQ("", back.syncKey);
  EXPECT_EQ("strict", back.syncMode);
}

TEST(ModelJson, MissingRadioMeansNoRadioObject) {
  Model m;
  std::string err;
  // Of the top-level members only radio is removed here; leaving out wifi or sync is an error.
  ASSERT_TRUE(cmslocal::modelFromJson(with("\"radio\": {\"setting\": 1},", "").c_str(), &m, &err))
      << err;
  EXPECT_FALSE(m.radioSetting);
}

TEST(ModelJson, MaskedRenderingHidesEverySecretAndNothingElse) {
  Model m;
  std::string err;
  // The closing brace in the pattern makes it match keys0 and not keys1, whose empty strings are
  // followed by a comma. keys0 becomes one secret and one empty key, so both kinds are seen in one
  // list.
  ASSERT_TRUE(cmslocal::modelFromJson(
      with("\"\", \"\", \"\", \"\"]}", "\"s0-secret\", \"\"]}").c_str(), &m, &err))
      << err;
  std::string shown = cmslocal::modelToJson(m, true);
  EXPECT_EQ(std::string::npos, shown.find("correct-horse-battery"));
  EXPECT_EQ(std::string::npos, shown.find("abcde"));
  EXPECT_EQ(std::string::npos, shown.find("s0-secret"));
  EXPECT_NE(std::string::npos, shown.find("HomeNet"));
  Model back;
  // This masked document can be read because it has no sync key. The other secrets are free text,
  // so the mask is taken as their value, and importing such a document would store the mask
  // itself.
  ASSERT_TRUE(cmslocal::modelFromJson(shown.c_str(), &back, &err)) << err;
  EXPECT_EQ(cmslocal::kSecretMask, back.wifi[0].wpaPsk);
  EXPECT_EQ((std::vector<std::string>{cmslocal::kSecretMask, "", "", ""}), back.wifi[0].keys1);
  // Empty keys stay empty: there is nothing to hide.
  EXPECT_EQ((std::vector<std::string>{cmslocal::kSecretMask, ""}), back.wifi[0].keys0);
  // Shows that the secret is there without masking, so its absence above is the work of the mask.
  EXPECT_NE(std::string::npos, cmslocal::modelToJson(m, false).find("correct-horse-battery"));
}

}  // namespace
