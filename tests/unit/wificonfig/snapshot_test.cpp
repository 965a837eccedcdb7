// The record's JSON form, the key reader, secret masking, numeric slots.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "wifi_config_record.h"

namespace {

// The record is zeroed before it is filled, so wlKey2 to wlKey4 stay empty strings and the bytes
// after each NUL are zero. Tests that need another shape change their own copy.
WifiConfigRecord sampleRecord() {
  WifiConfigRecord r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.wlRadio, "1");
  std::strcpy(r.wlEnbl, "1");
  std::strcpy(r.wlSsid, "HomeNet");
  std::strcpy(r.wlHide, "0");
  std::strcpy(r.wlAuthMode, "psk2");
  std::strcpy(r.wlAuth, "0");
  std::strcpy(r.wlWep, "disabled");
  std::strcpy(r.wlWpaPsk, "correct-horse-battery");
  std::strcpy(r.wlWpa, "aes");
  std::strcpy(r.wlKeyIndex, "1");
  std::strcpy(r.wlKey1, "abcde");
  return r;
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns a string. The buffer starts zeroed, so a refused rendering yields an empty string
// instead of an unterminated read.
std::string render(const WifiConfigRecord &r) {
  std::vector<char> buf(WIFI_SNAPSHOT_MAX, 0);
  EXPECT_EQ(renderWifiConfigSnapshot(r, buf.data(), buf.size()), 0);
  return std::string(buf.data());
}

TEST(Snapshot, FourteenStringMembersInOrder) {
  const std::string text = render(sampleRecord());
  EXPECT_EQ(text,
            R"({"wlRadio":"1","wlEnbl":"1","wlSsid":"HomeNet","wlHide":"0","wlAuthMode":"psk2",)"
            R"("wlAuth":"0","wlWep":"disabled","wlWpaPsk":"correct-horse-battery","wlWpa":"aes",)"
            R"("wlKeyIndex":"1","wlKey1":"abcde","wlKey2":"","wlKey3":"","wlKey4":""})");
  cJSON *root = cJSON_Parse(text.c_str());
  ASSERT_NE(root, nullptr);
  int i = 0;
  // cJSON links the members of an object through next in text order, so the i-th member pairs with
  // kWifiSlots[i].
  for (const cJSON *m = root->child; m; m = m->next, ++i) {
    // Stops the walk before kWifiSlots[14] would be read if the renderer ever emitted an extra
    // member.
    ASSERT_LT(i, 14);
    EXPECT_STREQ(m->string, kWifiSlots[i].key);
    EXPECT_TRUE(cJSON_IsString(m)) << m->string;
  }
  // The bound inside the loop catches a surplus member; this catches a missing one.
  EXPECT_EQ(i, 14);
  cJSON_Delete(root);
}

// The snapshot is written without a tree, as cJSON prints an object of the
// fourteen slot strings unformatted: the same bytes for texts that need
// escapes (quotes, backslashes, every control character), bytes above 0x7E,
// and slots filled to their last byte.
std::string cjsonPrinted(const WifiConfigRecord &r) {
  cJSON *obj = cJSON_CreateObject();
  const char *base = reinterpret_cast<const char *>(&r);
  for (const WifiSlot &slot : kWifiSlots) {
    const std::string text(base + slot.offset, strnlen(base + slot.offset, slot.size - 1u));
    cJSON_AddItemToObject(obj, slot.key, cJSON_CreateString(text.c_str()));
  }
  char *printed = cJSON_PrintUnformatted(obj);
  const std::string out(printed);
  cJSON_free(printed);
  cJSON_Delete(obj);
  return out;
}

void fillSlot(char *slot, size_t size, const std::string &text) {
  std::memset(slot, 0, size);
  std::memcpy(slot, text.data(), std::min(size, text.size()));
}

TEST(Snapshot, ByteForByteAsCjsonPrintsIt) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += char(c);
  const std::string texts[] = {
      "",
      "HomeNet",
      "say \"hi\" \\ there /",
      controls.substr(0, 31),
      "\x7f\x80\xc3\xa9\xff tail",
      std::string(80, 'S'),
      "\b\f\n\r\t\x01\x1f\"\\",
  };
  for (const std::string &t : texts) {
    WifiConfigRecord r = sampleRecord();
    // Longer texts fill their slot to the last byte, without NUL.
    fillSlot(r.wlSsid, sizeof r.wlSsid, t);
    fillSlot(r.wlWpaPsk, sizeof r.wlWpaPsk, t);
    fillSlot(r.wlKey4, sizeof r.wlKey4, t);
    std::vector<char> buf(4096, 0);
    ASSERT_EQ(renderWifiConfigSnapshot(r, buf.data(), buf.size()), 0) << t;
    EXPECT_EQ(std::string(buf.data()), cjsonPrinted(r)) << t;
  }
}

// Other code reaches the fields through offset and size alone, so the table must mirror the struct
// exactly. The running sum allows no padding: wlSsid starts at 8 + 8 = 16, wlHide at 16 + 64 = 80,
// and the whole record is 352 bytes. Adding or resizing a field means changing the struct, the
// table and these lists together.
TEST(Snapshot, SlotTableMatchesTheRecord) {
  const char *keys[14] = {"wlRadio", "wlEnbl", "wlSsid",   "wlHide", "wlAuthMode",
                          "wlAuth",  "wlWep",  "wlWpaPsk", "wlWpa",  "wlKeyIndex",
                          "wlKey1",  "wlKey2", "wlKey3",   "wlKey4"};
  const size_t sizes[14] = {8, 8, 64, 8, 16, 8, 16, 72, 16, 8, 32, 32, 32, 32};
  size_t offset = 0;
  for (int i = 0; i < 14; ++i) {
    EXPECT_STREQ(kWifiSlots[i].key, keys[i]);
    EXPECT_EQ(kWifiSlots[i].size, sizes[i]);
    EXPECT_EQ(kWifiSlots[i].offset, offset);
    offset += sizes[i];
  }
  EXPECT_EQ(sizeof(WifiConfigRecord), offset);
}

TEST(Snapshot, EqualRecordsRenderByteIdentical) {
  WifiConfigRecord a = sampleRecord();
  WifiConfigRecord b = sampleRecord();
  EXPECT_EQ(render(a), render(b));
  // Rendering the same record twice shows that nothing carries over from one call to the next.
  EXPECT_EQ(render(a), render(a));
  // wlKey4 is the last slot, so a difference there shows that the rendering reaches the end of the
  // record.
  std::strcpy(b.wlKey4, "x");
  EXPECT_NE(render(a), render(b));
}

// wlHide follows wlSsid directly in the record, so a read bounded only by a NUL would run on and
// append its "0" to the name. The value must end after 63 characters, the slot size less one, and
// wlHide must still read as "0".
TEST(Snapshot, SlotWithoutNulIsReadOnlyToItsSize) {
  WifiConfigRecord r = sampleRecord();
  std::memset(r.wlSsid, 'S', sizeof r.wlSsid);  // no NUL inside the slot
  cJSON *root = cJSON_Parse(render(r).c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(root, "wlSsid")->valuestring), std::string(63, 'S'));
  EXPECT_STREQ(cJSON_GetObjectItem(root, "wlHide")->valuestring, "0");
  cJSON_Delete(root);
}

// Escaping can grow a full record past the payload: refused, buffer untouched.
TEST(Snapshot, TooLargeForThePayloadIsRefused) {
  // The log is emptied first because the checks below count the lines of this one rendering.
  fakecms::reset();
  WifiConfigRecord r = sampleRecord();
  std::memset(r.wlSsid, '\x01', sizeof r.wlSsid - 1);
  std::memset(r.wlWpaPsk, '\x01', sizeof r.wlWpaPsk - 1);
  for (char *k : {r.wlKey1, r.wlKey2, r.wlKey3, r.wlKey4}) std::memset(k, '\x02', 31);
  std::vector<char> buf(WIFI_SNAPSHOT_MAX, 0);
  EXPECT_NE(renderWifiConfigSnapshot(r, buf.data(), buf.size()), 0);
  EXPECT_EQ(std::vector<char>(WIFI_SNAPSHOT_MAX, 0), buf);
  // ASSERT, because the next checks index the first line.
  ASSERT_EQ(fakecms::logLines().size(), 1u);
  EXPECT_EQ(fakecms::logLines()[0].level, 3);
  // Every member name starts with "wl", so its absence shows that no part of the rendered text was
  // quoted in the log line.
  EXPECT_EQ(fakecms::logLines()[0].message.find("wl"), std::string::npos);  // no content
}

// The size limit counts the terminating NUL: a text of n characters needs n + 1 bytes. With
// exactly n the call must fail and leave every 'x' in place, not write a shortened text.
TEST(Snapshot, ExactFitWithItsNulIsAccepted) {
  const std::string text = render(sampleRecord());
  std::vector<char> buf(text.size() + 1, 'x');
  EXPECT_EQ(renderWifiConfigSnapshot(sampleRecord(), buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data()), text);
  std::vector<char> small(text.size(), 'x');
  EXPECT_NE(renderWifiConfigSnapshot(sampleRecord(), small.data(), small.size()), 0);
  EXPECT_EQ(small, std::vector<char>(text.size(), 'x'));
}

// ---- key reader ----

struct ReaderCase {
  // Becomes the suffix of the generated test name, so it has to be unique and made of letters and
  // digits.
  const char *name;
  const char *json;
  const char *key;
  const char *value;  // nullptr: not found
};

class KeyReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(KeyReader, FindsOnlyTopLevelStringMembers) {
  const ReaderCase &c = GetParam();
  // The 'x' filling makes any byte that the reader fails to clear show up in the tail check.
  std::vector<char> out(JSON_VALUE_BUF, 'x');
  char *r = getValueFromCjsonString(c.json, c.key, out.data());
  if (c.value == nullptr) {
    EXPECT_EQ(r, nullptr);
  } else {
    // On success the reader returns the caller's own buffer, so there is nothing for the caller to
    // free.
    ASSERT_EQ(r, out.data());
    EXPECT_STREQ(out.data(), c.value);
  }
  // Zero-filled in every case: nothing of the earlier content is left.
  const size_t len = std::strlen(out.data());
  // Compares everything from the first NUL to the end of the buffer. For "00:1A" the five
  // characters are skipped and all later bytes must be zero.
  EXPECT_EQ(std::vector<char>(out.begin() + long(len), out.end()),
            std::vector<char>(JSON_VALUE_BUF - len, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyReader,
    ::testing::Values(
        ReaderCase{"EmptyValueFound", R"({"wlSsid":""})", "wlSsid", ""},
        ReaderCase{"AbsentKey", R"({"wlSsid":""})", "wlHide", nullptr},
        ReaderCase{"Value", R"({"plcIp":"192.168.1.101","plcMac":"00:1A"})", "plcMac", "00:1A"},
        ReaderCase{"CutOffFirst", R"({"wlRadio":"1","wlSsid":"Ho)", "wlRadio", nullptr},
        ReaderCase{"CutOffSecond", R"({"wlRadio":"1","wlSsid":"Ho)", "wlSsid", nullptr},
        ReaderCase{"CutOffBrace", R"({"wlRadio":"1","wlSsid":"Home")", "wlRadio", nullptr},
        ReaderCase{"OtherCase", R"({"WLSSID":"x"})", "wlSsid", "x"},
        ReaderCase{"FirstOfRepeated", R"({"wlSsid":"a","wlssid":"b"})", "wlSsid", "a"},
        ReaderCase{"Nested", R"({"outer":{"wlSsid":"deep"}})", "wlSsid", nullptr},
        ReaderCase{"NumberMember", R"({"wlRadio":1})", "wlRadio", nullptr},
        ReaderCase{"NullMember", R"({"wlRadio":null})", "wlRadio", nullptr},
        ReaderCase{"TrueMember", R"({"wlRadio":true})", "wlRadio", nullptr},
        ReaderCase{"ObjectMember", R"({"wlRadio":{"a":"1"}})", "wlRadio", nullptr},
        ReaderCase{"ArrayText", R"(["wlSsid","x"])", "wlSsid", nullptr},
        ReaderCase{"StringText", R"("wlSsid")", "wlSsid", nullptr},
        ReaderCase{"NotJson", "wlSsid=HomeNet", "wlSsid", nullptr},
        ReaderCase{"Empty", "", "wlSsid", nullptr},
        ReaderCase{"Escapes", R"({"wlSsid":"a\"b\\c\u00e9"})", "wlSsid", "a\"b\\c\xc3\xa9"}),
    [](const ::testing::TestParamInfo<ReaderCase> &i) { return std::string(i.param.name); });

// Lengths on both sides of the limit: 126 and 127 come back whole, 128 and 1000 are cut to 127. A
// long value still counts as found. The running alphabet would expose a cut taken from the wrong
// place.
TEST(KeyReaderCut, LongValueGivesItsFirst127Characters) {
  for (size_t n : {126u, 127u, 128u, 1000u}) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v.push_back(char('a' + i % 26));
    const std::string json = "{\"wlSsid\":\"" + v + "\"}";
    std::vector<char> out(JSON_VALUE_BUF, 'x');
    ASSERT_NE(getValueFromCjsonString(json.c_str(), "wlSsid", out.data()), nullptr);
    EXPECT_EQ(std::string(out.data()), v.substr(0, 127)) << n;
  }
}

// A null text still clears the output, so a caller that ignores the result reads an empty string.
// With a null output there is nothing to clear, and the call must just return null.
TEST(KeyReaderCut, NullArguments) {
  std::vector<char> out(JSON_VALUE_BUF, 'x');
  EXPECT_EQ(getValueFromCjsonString(nullptr, "wlSsid", out.data()), nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(getValueFromCjsonString("{}", nullptr, out.data()), nullptr);
  EXPECT_EQ(getValueFromCjsonString("{}", "a", nullptr), nullptr);
}

// ---- masking ----

const char *const kSecrets[] = {"correct-horse-battery", "abcde", "K2secret", "K3secret",
                                "K4secret"};

// The output starts full of 'x', so building the string depends on the NUL that maskWifiSecrets
// writes itself.
std::string mask(const std::string &text, size_t cap = 2048) {
  std::vector<char> out(cap, 'x');
  maskWifiSecrets(text.c_str(), out.data(), out.size());
  return std::string(out.data());
}

// This is a plain substring search, so harmless values in these tests must not contain "abcde" or
// another listed secret.
void expectNoSecret(const std::string &logged) {
  for (const char *s : kSecrets) EXPECT_EQ(logged.find(s), std::string::npos) << logged;
}

TEST(Mask, SnapshotKeepsEverythingButTheSecrets) {
  WifiConfigRecord r = sampleRecord();
  std::strcpy(r.wlKey2, "K2secret");
  std::strcpy(r.wlKey3, "K3secret");
  std::strcpy(r.wlKey4, "K4secret");
  const std::string masked = mask(render(r));
  expectNoSecret(masked);
  // A successful parse shows that the masked text is still valid JSON.
  cJSON *root = cJSON_Parse(masked.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "wlSsid")->valuestring, "HomeNet");
  EXPECT_STREQ(cJSON_GetObjectItem(root, "wlKeyIndex")->valuestring, "1");
  const std::string m1 = cJSON_GetObjectItem(root, "wlWpaPsk")->valuestring;
  // Without this check, blanking all five secrets would satisfy the comparison below. The secrets
  // differ in length, 21 characters against 5 for example, so equal masks also show that no length
  // leaks.
  EXPECT_FALSE(m1.empty());
  for (const char *k : {"wlKey1", "wlKey2", "wlKey3", "wlKey4"}) {
    EXPECT_EQ(cJSON_GetObjectItem(root, k)->valuestring, m1) << k;  // one fixed mask
  }
  cJSON_Delete(root);
}

// The snapshot's log line is rendered masked from the record: the text that
// masking the rendered snapshot gives, for plain and hard slot texts alike.
TEST(Mask, MaskedRenderingIsTheMaskedSnapshot) {
  const struct {
    const char *key2, *ssid;
  } cases[] = {{"", ""},
               {"K2secret", "HomeNet"},
               {"a \"quoted\\\" key", "a \"quoted\\\" name"},
               {"\x01\x1f\t\n", "\x01\x1f\t\n"},
               {"\xc3\xa9\x7f", "\xc3\xa9\x7f"}};
  for (const auto &c : cases) {
    WifiConfigRecord r = sampleRecord();
    std::strcpy(r.wlKey2, c.key2);
    std::strcpy(r.wlSsid, c.ssid);
    std::vector<char> out(2048, 'x');
    renderMaskedSnapshot(r, out.data(), out.size());
    EXPECT_EQ(std::string(out.data()), mask(render(r))) << c.key2;
    expectNoSecret(out.data());
  }
  // Cut to the buffer like the masking.
  std::vector<char> small(16, 'x');
  renderMaskedSnapshot(sampleRecord(), small.data(), small.size());
  EXPECT_EQ(std::string(small.data()), mask(render(sampleRecord())).substr(0, 15));
}

// Only the absence of the secrets is checked, not what replaces them. cJSON_Parse stops after the
// first complete value, so in the trailing-text case a successful parse alone says nothing about
// the second object. The last four texts are not JSON at all, and one of them spells a letter of
// the name as an escape.
TEST(Mask, NoSecretInAnyShapeOfText) {
  const std::vector<std::string> texts = {
      R"({"wlWpaPsk":"correct-horse-battery"})",
      R"({"WLWPAPSK":"correct-horse-battery"})",                  // the reader ignores case
      R"({"a":{"wlKey1":"abcde"},"b":[{"wlKey2":"K2secret"}]})",  // nested
      R"({"wlKey3":"x","wlKey3":"K3secret"})",                    // repeated
      R"({"wlKey4":{"v":"K4secret"}})",                           // not a string
      R"({"wl\u004bey1":"abcde"})",                               // escaped name
      R"({"ok":"1"} {"wlWpaPsk":"correct-horse-battery"})",       // trailing text
      R"({"wlWpaPsk":"correct-horse-battery","wlSsid":"Ho)",      // cut off
      R"({"WlKeY2":"K2secret"})",                                 // mixed case
      "wlKey2=K2secret",
      "WLKEY1=abcde",
      "x wLwPaPsK=correct-horse-battery",
      "psk: wl\\u0057paPsk correct-horse-battery",
  };
  for (const std::string &t : texts) expectNoSecret(mask(t));
}

// The value is replaced whole, whatever its type, so secrets nested under a key name go with it.
// An empty secret gets the same eight asterisks and does not reveal that it is unset. Member order
// and the spelling of the name, such as "WLKEY2", are kept.
TEST(Mask, SecretOfAnyTypeBecomesTheMaskString) {
  const struct {
    const char *text, *logged;
  } cases[] = {
      {R"({"wlKey1":"abcde"})", R"({"wlKey1":"********"})"},
      {R"({"wlKey4":{"v":"K4secret","w":["K3secret"]}})", R"({"wlKey4":"********"})"},
      {R"({"wlKey2":["K2secret",1],"wlSsid":"x"})", R"({"wlKey2":"********","wlSsid":"x"})"},
      {R"({"wlWpaPsk":12345,"wlKey3":null,"wlKey1":true})",
       R"({"wlWpaPsk":"********","wlKey3":"********","wlKey1":"********"})"},
      {R"([{"WLKEY2":"K2secret"},{"a":{"wlWpaPsk":""}}])",
       R"([{"WLKEY2":"********"},{"a":{"wlWpaPsk":"********"}}])"},
  };
  for (const auto &c : cases) EXPECT_EQ(mask(c.text), c.logged) << c.text;
}

// "WLWPAPS" ends one letter before a full secret name and "wlke" two, so the name search must
// neither accept a prefix nor compare beyond the NUL.
TEST(Mask, TextWithoutSecretsIsLeftAsItIs) {
  EXPECT_EQ(mask(R"({"plcIp":"192.0.2.5","plcMac":"00:1A:2B:3C:4D:5E"})"),
            R"({"plcIp":"192.0.2.5","plcMac":"00:1A:2B:3C:4D:5E"})");
  EXPECT_EQ(mask("plain text"), "plain text");
  // Near misses of the secret names, also at the end of the text.
  for (const char *t : {"wlke", "WLWPAPS", "wl key1", "wLkE y", "@LKEY", "wlkex"})
    EXPECT_EQ(mask(t), t);
  EXPECT_EQ(mask(""), "");
}

// A buffer of 16 takes 15 characters and the NUL; a buffer of one byte takes only the NUL.
TEST(Mask, BoundedByTheOutputBuffer) {
  const std::string long_text(3000, 'a');
  std::vector<char> out(16, 'x');
  maskWifiSecrets(long_text.c_str(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data()), std::string(15, 'a'));
  char one = 'x';
  maskWifiSecrets("abc", &one, 1);
  EXPECT_EQ(one, '\0');
}

// ---- numeric slots ----

TEST(SlotToInt, DecimalConversion) {
  // Leading whitespace is skipped, digits are read up to the first other character, and the result
  // saturates: "2147483648" gives INT32_MAX. Text without digits gives 0. Byte a0 is not treated
  // as whitespace, so the 9 behind it is not reached; its literal is split because the hex escape
  // would otherwise swallow the 9.
  struct Case {
    const char *text;
    int32_t value;
  } cases[] = {{"1", 1},
               {"  42", 42},
               {"-7", -7},
               {"+5", 5},
               {"12abc", 12},
               {"", 0},
               {"abc", 0},
               {"-", 0},
               {"2147483647", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"2147483648", INT32_MAX},
               {"-2147483649", INT32_MIN},
               {"-0", 0},
               {"99999999999", INT32_MAX},
               {"-99999999999", INT32_MIN},
               {"\t\n3", 3},
               {"\v\f\r 8", 8},
               {"\xa0"
                "9",
                0}};
  for (const Case &c : cases) EXPECT_EQ(wifiSlotToInt(c.text), c.value) << c.text;
  EXPECT_EQ(wifiSlotToInt(nullptr), 0);
}

}  // namespace

namespace {

// Received text for log lines: printable ASCII kept, every other byte '?',
// never more than the buffer.
TEST(LogSafeCopy, KeepsPrintableAsciiOnly) {
  struct Case {
    const char *in;
    size_t cap;
    const char *out;
  } cases[] = {
      {"plain text ~ 0x20..0x7E", 64, "plain text ~ 0x20..0x7E"},
      {"a\r\nb", 64, "a??b"},
      {"\x1b[31mred", 64, "?[31mred"},
      {"\x9b"
       "2J",
       64, "?2J"},
      {"caf\xc3\xa9", 64, "caf??"},
      {"\x7f\x01\x1f", 64, "???"},
      {"abcdef", 4, "abc"},
      {"", 4, ""},
  };
  for (const Case &c : cases) {
    // No cap in the table may exceed these 64 bytes. The 'x' filling makes a missing terminator
    // visible.
    char out[64];
    std::memset(out, 'x', sizeof out);
    logSafeCopy(c.in, out, c.cap);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

}  // namespace
