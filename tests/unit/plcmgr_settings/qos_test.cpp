// qos_test.cpp - the five fast QoS rule sets as the driver receives them,
// choosing one through devCtl_homeplugSetQoS, and the rule printout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plc_lib_fixture.h"
#include "qos_internal.h"

namespace plctest {
namespace {

// One expected rule: classifier id and value bytes, most significant first.
struct Rule {
  uint32_t id;
  Bytes value;
};

struct Preset {
  const char *name;
  uint8_t fast_type;
  int (*fn)(void);
  std::vector<Rule> rules;
};

const std::vector<Preset> &presets() {
  static const std::vector<Preset> all = {
      {"internet",
       1,
       internet_qos,
       {{12, {0x00, 0x50}}, {13, {0x00, 0x50}}, {12, {0x1F, 0x98}}, {13, {0x1F, 0x98}}}},
      {"games",
       2,
       games_qos,
       {{12, {0x04, 0x5F}}, {13, {0x04, 0x5F}}, {12, {0x00, 0x50}}, {13, {0x00, 0x50}}}},
      {"iptv",
       3,
       iptv_qos,
       {{16, {0x01, 0x00, 0x5E}},
        {12, {0x1F, 0x92}},
        {13, {0x1F, 0x92}},
        {12, {0x02, 0x2A}},
        {13, {0x02, 0x2A}},
        {14, {0x02, 0x2A}},
        {15, {0x02, 0x2A}},
        {14, {0x1F, 0x92}},
        {15, {0x1F, 0x92}}}},
      {"avo",
       4,
       avo_qos,
       {{12, {0x00, 0x58}},
        {13, {0x00, 0x58}},
        {12, {0x01, 0xBB}},
        {13, {0x01, 0xBB}},
        {12, {0x00, 0x50}},
        {13, {0x00, 0x50}},
        {14, {0x10, 0x3C}},
        {15, {0x10, 0x3C}},
        {14, {0x13, 0xB1}},
        {15, {0x13, 0xB1}},
        {14, {0x4B, 0x05}},
        {15, {0x4B, 0x05}}}},
      {"voip",
       5,
       voip_qos,
       {{14, {0x13, 0xC4}},
        {15, {0x13, 0xC4}},
        {14, {0x06, 0xB7}},
        {15, {0x06, 0xB7}},
        {14, {0x06, 0xB8}},
        {15, {0x06, 0xB8}}}},
  };
  return all;
}

// The 8 header bytes: u32 1, u16 105, two zero bytes.
Bytes headerBytes() {
  Bytes b = nativeBytes<uint32_t>(1);
  append(b, nativeBytes<uint16_t>(105));
  append(b, Bytes(2, 0));
  return b;
}

// One 44-byte rule record: CAP 3, byte 1 at 4, id at 8, length at 24,
// value from 25, zeros elsewhere.
Bytes ruleBytes(const Rule &r) {
  Bytes b(44, 0);
  Bytes cap = nativeBytes<uint32_t>(3);
  Bytes id = nativeBytes<uint32_t>(r.id);
  std::copy(cap.begin(), cap.end(), b.begin());
  b[4] = 1;
  std::copy(id.begin(), id.end(), b.begin() + 8);
  b[24] = uint8_t(r.value.size());
  std::copy(r.value.begin(), r.value.end(), b.begin() + 25);
  return b;
}

Bytes blockBytes(const std::vector<Rule> &rules) {
  Bytes b;
  for (const Rule &r : rules) append(b, ruleBytes(r));
  return b;
}

class PresetTest : public StartedPlcLibTest, public ::testing::WithParamInterface<Preset> {};

TEST_P(PresetTest, DriverReceivesTheHeaderAndTheExactRuleBlock) {
  const Preset &p = GetParam();
  EXPECT_EQ(p.fn(), 1);
  auto sets = sent("l2driver_SetQoSRules");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, p.rules.size());
  Bytes expected = headerBytes();
  append(expected, blockBytes(p.rules));
  EXPECT_EQ(sets[0].data, expected);
}

TEST_P(PresetTest, SetQosSelectsItByFastType) {
  const Preset &p = GetParam();
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetQoS(0, &p.fast_type), 0);
  EXPECT_EQ(out.text(), "Set fast qos OK!\n");
  auto sets = sent("l2driver_SetQoSRules");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].target, kLocalMacText);
  Bytes expected = headerBytes();
  append(expected, blockBytes(p.rules));
  EXPECT_EQ(sets[0].data, expected);
}

INSTANTIATE_TEST_SUITE_P(FastQos, PresetTest, ::testing::ValuesIn(presets()),
                         [](const auto &info) { return info.param.name; });

TEST_F(StartedPlcLibTest, PresetSizesAsTheAdapterSeesThem) {
  const size_t counts[] = {4, 4, 9, 12, 6};
  for (size_t i = 0; i < 5; ++i) {
    fakePlc().requests.clear();
    presets()[i].fn();
    auto sets = sent("l2driver_SetQoSRules");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, counts[i]) << presets()[i].name;
    EXPECT_EQ(sets[0].data.size(), 8 + 44 * counts[i]);
  }
  // avo_qos: a 528-byte block. iptv_qos: a 3-byte first value 01 00 5E.
  fakePlc().requests.clear();
  avo_qos();
  EXPECT_EQ(sent("l2driver_SetQoSRules")[0].data.size() - 8, 528u);
  fakePlc().requests.clear();
  iptv_qos();
  const Bytes d = sent("l2driver_SetQoSRules")[0].data;
  EXPECT_EQ(d[8 + 24], 3);
  EXPECT_EQ(Bytes(d.begin() + 8 + 25, d.begin() + 8 + 29), (Bytes{0x01, 0x00, 0x5E, 0x00}));
}

TEST_F(StartedPlcLibTest, PresetsRunWithoutInitialisationOnTheOpenLink) {
  uninitialise();
  EXPECT_EQ(voip_qos(), 1);
  EXPECT_EQ(fakePlc().count("l2driver_open"), 0);
  EXPECT_EQ(fakePlc().count("l2driver_SetQoSRules"), 1);
}

TEST_F(StartedPlcLibTest, OnlyTheLowByteOfTheDriverResultCounts) {
  struct {
    int result;
    int preset;
    int set_qos;
    const char *line;
  } cases[] = {
      {13, 1, 0, "Set fast qos OK!\n"},   {269, 1, 0, "Set fast qos OK!\n"},  // 0x10D
      {1, 0, -1, "Set fast qos FAIL!\n"}, {0, 0, -1, "Set fast qos FAIL!\n"},
      {-243, 1, 0, "Set fast qos OK!\n"},  // low byte 0x0D
  };
  for (const auto &c : cases) {
    fakePlc().set_qos_result = c.result;
    EXPECT_EQ(internet_qos(), c.preset) << c.result;
    const uint8_t type = 1;
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugSetQoS(0, &type), c.set_qos) << c.result;
    EXPECT_EQ(out.text(), c.line);
  }
}

TEST_F(StartedPlcLibTest, BadFastQosTypeSendsNothing) {
  for (uint8_t type : {uint8_t(0), uint8_t(6), uint8_t(255)}) {
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugSetQoS(0, &type), -1);
    EXPECT_EQ(out.text(), "Bad fast qos type!\n");
  }
  EXPECT_EQ(fakePlc().count("l2driver_SetQoSRules"), 0);
}

TEST_F(StartedPlcLibTest, OtherQosTypesAreNotServedAndTheByteIsNotRead) {
  StdoutCapture out;
  // A null type byte: any read of it would crash the test.
  EXPECT_EQ(devCtl_homeplugSetQoS(1, nullptr), 0);
  EXPECT_EQ(devCtl_homeplugSetQoS(7, nullptr), 0);
  EXPECT_EQ(out.text(), "Not support QOS type!!!\nNot support QOS type!!!\n");
  EXPECT_EQ(fakePlc().count("l2driver_SetQoSRules"), 0);
  // The local adapter was opened first.
  auto opens = sent("l2driver_open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].text, kLocalMacText);
}

TEST_F(StartedPlcLibTest, SetAndGetQosNeedTheLibraryAndTheLocalAdapter) {
  const uint8_t type = 1;
  fakePlc().open_refused = {kLocalMacText};
  {
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugSetQoS(0, &type), -1);
    EXPECT_EQ(devCtl_homeplugGetQoS(), -1);
    EXPECT_EQ(out.text(), "");
  }
  uninitialise();
  fakePlc().requests.clear();
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetQoS(0, &type), -1);
  EXPECT_EQ(devCtl_homeplugGetQoS(), -1);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(fakePlc().requests.empty());
}

// ---- printout ----------------------------------------------------------------

// Records as the adapter hands them back, from their bytes.
std::vector<QosRule> rulesFrom(const Bytes &block) {
  std::vector<QosRule> rules(block.size() / sizeof(QosRule));
  std::memcpy(rules.data(), block.data(), rules.size() * sizeof(QosRule));
  return rules;
}

TEST_F(StartedPlcLibTest, PrintsTheRulesOfAnAdapterHoldingInternetQos) {
  ASSERT_EQ(internet_qos(), 1);
  Bytes written = sent("l2driver_SetQoSRules")[0].data;
  fakePlc().qos_rules = rulesFrom(Bytes(written.begin() + 8, written.end()));
  fakePlc().requests.clear();

  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetQoS(), 0);
  EXPECT_EQ(out.text(),
            "Num of QoS rules: 4\n"
            "\t rule 0:\n\t\tCAP= 3\n\t\tid= TCP Source Port\n"
            "\t rule 1:\n\t\tCAP= 3\n\t\tid= TCP Destination Port\n"
            "\t rule 2:\n\t\tCAP= 3\n\t\tid= TCP Source Port\n"
            "\t rule 3:\n\t\tCAP= 3\n\t\tid= TCP Destination Port\n");

  auto gets = sent("l2driver_GetQoSRules");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].data, headerBytes());
  EXPECT_EQ(gets[0].target, kLocalMacText);
  // Each rule's classifier part (bytes 4 to 43) went to the extractor.
  auto extracts = sent("l2driver_ExtractClassifRule");
  ASSERT_EQ(extracts.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(extracts[i].data,
              Bytes(written.begin() + 8 + 44 * i + 4, written.begin() + 8 + 44 * (i + 1)));
}

TEST_F(StartedPlcLibTest, NoRulesPrintsOnlyTheCount) {
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetQoS(), 0);
  EXPECT_EQ(out.text(), "Num of QoS rules: 0\n");
}

TEST_F(StartedPlcLibTest, FailedReadPrintsNothing) {
  fakePlc().get_qos_result = 0;
  fakePlc().qos_rules = rulesFrom(ruleBytes({12, {0x00, 0x50}}));
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetQoS(), 0);
  EXPECT_EQ(devCtl_homeplugDumpQoSRules(), 0);
  EXPECT_EQ(out.text(), "");
}

TEST_F(StartedPlcLibTest, DumpReturnsTheDriverResult) {
  fakePlc().get_qos_result = 42;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugDumpQoSRules(), 42);
  EXPECT_EQ(out.text(), "Num of QoS rules: 0\n");
}

TEST_F(StartedPlcLibTest, ClassifierIdOutsideTheTableIsPrintedAsUnknown) {
  QosRule r;
  std::memset(&r, 0, sizeof r);
  r.cap = 2;
  fakePlc().qos_rules = {r};
  for (int id : {25, 1000}) {
    fakePlc().extract_id = id;
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugGetQoS(), 0);
    EXPECT_EQ(out.text(),
              "Num of QoS rules: 1\n\t rule 0:\n\t\tCAP= 2\n"
              "\t\tid= Unknown classifier (" +
                  std::to_string(id) + ")\n");
  }
  fakePlc().extract_id = 24;
  StdoutCapture out;
  devCtl_homeplugGetQoS();
  EXPECT_EQ(out.text(),
            "Num of QoS rules: 1\n\t rule 0:\n\t\tCAP= 2\n"
            "\t\tid= Multicast IGMP (mcast addr and IPV4 proto IGMP)\n");
}

// A count above 40 is taken as 40, also when the driver writes every rule
// its 8-bit count can name: the block holds 255 (clean under ASan).
TEST_F(StartedPlcLibTest, CountAboveFortyIsTakenAsFortyAndTheBlockHoldsAll255) {
  QosRule r;
  std::memset(&r, 0, sizeof r);
  r.cap = 1;
  r.cls.classifier_id = 18;
  const struct {
    size_t written;
    int count;
  } cases[] = {{40, 200}, {255, 255}};
  for (const auto &c : cases) {
    fakePlc().qos_rules.assign(c.written, r);
    fakePlc().qos_count = c.count;
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugGetQoS(), 0);
    std::string expected = "Num of QoS rules: " + std::to_string(c.count) + "\n";
    for (int i = 0; i < 40; ++i)
      expected +=
          "\t rule " + std::to_string(i) + ":\n\t\tCAP= 1\n\t\tid= Differenciated services\n";
    EXPECT_EQ(out.text(), expected);
  }
  ASSERT_EQ(QOS_READ_BLOCK_RULES, 255);
}

TEST(QosRuleTable, NamesTheClassifiersById) {
  EXPECT_EQ(sizeof(qos_rule_table) / sizeof(qos_rule_table[0]), 25u);
  EXPECT_STREQ(qos_rule_table[0], "Destination Address of the Ethernet frame");
  EXPECT_STREQ(qos_rule_table[12], "TCP Source Port");
  EXPECT_STREQ(qos_rule_table[16], "Multicast address IPv4");
  EXPECT_STREQ(qos_rule_table[18], "Differenciated services");
  EXPECT_STREQ(qos_rule_table[19], "Multicast MAC address IPV4 managed");
  EXPECT_STREQ(qos_rule_table[24], "Multicast IGMP (mcast addr and IPV4 proto IGMP)");
}

}  // namespace
}  // namespace plctest
