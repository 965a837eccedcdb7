// context_test.cpp - start and stop, the local MAC, the local open, the
// device password setting and adapter parameter access.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plc_lib_fixture.h"

using namespace plctest;
using fakeplc::Request;

namespace {

// Drives the library's start, stop, local open, device password and parameter calls against a fake
// driver that records requests and gives scripted replies. A test sets up the replies, calls the
// library, then looks at g_plcLibState, the recorded requests or the captured output. The fixture
// resets the global state before each test, and its teardown fails a test that leaves a
// confirmation unreleased or frees one wrongly. start() clears the request log once the library is
// initialised, so later checks see just what the test itself caused.
class ContextTest : public PlcLibTest {};

TEST_F(ContextTest, SetLocalMacStoresLowercaseTextAndReturnsMinusOneWithoutInit) {
  // The -1 does not mean the address was rejected: without initialisation the text is still stored
  // and marked as known.
  EXPECT_EQ(devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac), -1);

  EXPECT_EQ(g_plcLibState.local_mac_known, 1);
  EXPECT_EQ(g_plcLibState.initialised, 0);
  const char expected[20] = "00:1a:2b:3c:4d:5e";  // NUL-padded to 20
  // Compares all 20 bytes, so the three NULs after the 17 characters are checked too, which a
  // string compare would miss.
  EXPECT_EQ(std::memcmp(g_plcLibState.local_mac, expected, 20), 0);
  EXPECT_TRUE(drv().requests.empty());
}

TEST_F(ContextTest, SetLocalMacReplacesTheText) {
  const uint8_t first[6] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
  devCtrl_homeplugSetLocalPlcDeviceMac(first);
  devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
  EXPECT_STREQ(g_plcLibState.local_mac, kLocalMacText);
  // Both addresses give 17 characters, so bytes 17 to 19 are the padding that has to stay zero.
  for (size_t i = 17; i < 20; ++i) EXPECT_EQ(g_plcLibState.local_mac[i], 0);
}

TEST_F(ContextTest, IniAndCloseDriveTheDriverOnlyWhenTheyChangeState) {
  devCtrl_homeplugClose();  // not initialised: nothing
  EXPECT_TRUE(drv().requests.empty());

  devCtrl_homeplugIni();
  devCtrl_homeplugIni();
  devCtrl_homeplugClose();
  devCtrl_homeplugClose();

  // Both Ini calls reach the driver, but only one Close does: the first and last find the library
  // uninitialised and send nothing.
  EXPECT_EQ(drv().calls(),
            (std::vector<std::string>{"l2driver_ini", "l2driver_ini", "l2driver_close"}));
  EXPECT_EQ(drv().requests[0].text, "plc0");
  EXPECT_EQ(g_plcLibState.initialised, 0);
}

// The answer and the number of driver opens are separate expectations, because a call that opens
// nothing can still return true.
struct OpenLocalCase {
  bool init;
  bool mac_known;
  bool driver_accepts;
  bool answer;
  int opens;
};

class OpenLocalTest : public PlcLibTest, public ::testing::WithParamInterface<OpenLocalCase> {};

TEST_P(OpenLocalTest, OpensOnlyWhenInitialisedAndTheMacIsKnown) {
  const OpenLocalCase &c = GetParam();
  if (c.init) devCtrl_homeplugIni();
  if (c.mac_known) devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
  drv().open_default = c.driver_accepts;
  // Drops what the set-up calls recorded, so that the log holds only what the open sends.
  drv().requests.clear();

  EXPECT_EQ(devCtl_homeplugOpenLocal(), c.answer);

  ASSERT_EQ(drv().count("l2driver_open"), c.opens);
  if (c.opens) {
    const Request r = drv().of("l2driver_open")[0];
    EXPECT_EQ(r.text, kLocalMacText);
    EXPECT_EQ(r.password, kDevicePassword);
  }
}

// In the first three rows initialisation or the MAC is missing: the answer is true with no driver
// call, even in the third, where the driver would refuse. In the last two the driver is asked once
// and its answer is passed on.
INSTANTIATE_TEST_SUITE_P(Cases, OpenLocalTest,
                         ::testing::Values(OpenLocalCase{false, false, true, true, 0},
                                           OpenLocalCase{false, true, true, true, 0},
                                           OpenLocalCase{true, false, false, true, 0},
                                           OpenLocalCase{true, true, true, true, 1},
                                           OpenLocalCase{true, true, false, false, 1}));

// ---- device password setting ------------------------------------------------

TEST_F(ContextTest, PasswordSettingIsHandedToOpenAndNeverPrinted) {
  writePasswordFile(std::string(kDevicePassword) + "\r\nsecond line\n");
  // Capturing starts before start() because the password file is read during initialisation, and
  // anything printed then must count.
  capture();
  start();
  devCtl_homeplugOpenLocal();
  const std::string out = captured();

  EXPECT_EQ(out, "");
  ASSERT_EQ(drv().count("l2driver_open"), 1);
  EXPECT_EQ(drv().of("l2driver_open")[0].password, kDevicePassword);
}

// The content is a std::string so that a row can hold a NUL byte; a char pointer would end the
// text there.
struct BadPasswordCase {
  const char *name;
  std::string content;  // file content; "-": no file at all
};

class BadPasswordTest : public PlcLibTest, public ::testing::WithParamInterface<BadPasswordCase> {};

TEST_P(BadPasswordTest, GivesOneMessageAndAnEmptyPassword) {
  const BadPasswordCase &c = GetParam();
  // The marker "-" leaves the file out, so a file holding exactly that one character cannot be a
  // case here.
  if (c.content == "-")
    setenv("PLCMGR_DEVICE_PASSWORD_FILE", "/nonexistent/plcmgr/pw", 1);
  else
    writePasswordFile(c.content);

  capture();
  devCtrl_homeplugIni();
  devCtrl_homeplugIni();  // read again, but said only once a process
  devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
  devCtl_homeplugOpenLocal();
  const std::string out = captured();

  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("device password"), std::string::npos) << out;
  // Skips "-" and the empty content: searching for an empty string matches at position 0 and would
  // fail the check. For the others the first ten characters, such as "secretpass", must not show
  // up in the message.
  if (c.content.size() > 2) {
    EXPECT_EQ(out.find(c.content.substr(0, 10)), std::string::npos) << out;
  }
  ASSERT_EQ(drv().count("l2driver_open"), 1);
  // An unusable setting does not stop the open; it goes ahead with an empty password.
  EXPECT_EQ(drv().of("l2driver_open")[0].password, "");
}

// Fifty characters is one more than the longest password accepted below. The NUL row passes its
// length, 21, explicitly: 9 characters, the NUL, 10 more and the newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPasswordTest,
    ::testing::Values(BadPasswordCase{"missing", "-"}, BadPasswordCase{"empty", ""},
                      BadPasswordCase{"empty_line", "\nsecret-on-line-two\n"},
                      BadPasswordCase{"fifty_chars", std::string(50, 'p') + "\n"},
                      BadPasswordCase{"control_char", "secretpass\tword\n"},
                      BadPasswordCase{"cut_short_by_a_nul",
                                      std::string("secret-pw\0rest-of-it\n", 21)}),
    [](const auto &info) { return std::string(info.param.name); });

// A FIFO or a device as the setting must neither block nor flood the host
// process: anything but a regular file is no usable setting.
TEST_F(ContextTest, PasswordFileThatIsNotARegularFileIsRefusedWithoutBlocking) {
  const std::string fifo = ::testing::TempDir() + "plcmgr_device_password_fifo";
  // The temporary directory outlives the test, and mkfifo fails if an earlier run left the name
  // behind.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &path : {fifo, std::string("/dev/zero"), ::testing::TempDir()}) {
    setenv("PLCMGR_DEVICE_PASSWORD_FILE", path.c_str(), 1);
    // The message comes once a process, so the password state is reset for each path to let it
    // appear again.
    g_plcDevicePassword = PlcDevicePassword{};
    capture();
    alarm(20);  // a blocking open would end the test here
    start();
    alarm(0);
    devCtl_homeplugOpenLocal();
    const std::string out = captured();
    EXPECT_NE(out.find("no usable device password in " + path), std::string::npos) << out;
    EXPECT_EQ(drv().of("l2driver_open").back().password, "") << path;
    // Returns the library to the uninitialised state, so the next path goes through a full start.
    devCtrl_homeplugClose();
  }
  unlink(fifo.c_str());
}

// A file others can read still works, with one warning a process that names
// the path and nothing of the content.
TEST_F(ContextTest, PasswordFileOthersCanReadIsUsedWithOneWarning) {
  const std::string path = writePasswordFile(std::string(kDevicePassword) + "\n");
  // Has to follow writePasswordFile, which sets the mode to 0600.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  capture();
  start();
  devCtrl_homeplugIni();  // read again, warned once
  devCtl_homeplugOpenLocal();
  const std::string out = captured();
  // Comparing the whole output proves both points at once: a single warning despite two reads, and
  // no trace of the password.
  EXPECT_EQ(out, "plcmgr: the device password file " + path + " can be read by other users\n");
  EXPECT_EQ(drv().of("l2driver_open")[0].password, kDevicePassword);
}

TEST_F(ContextTest, PasswordOfFortyNineCharactersIsAccepted) {
  // The upper edge of the accepted length; 50 characters are refused in the table above.
  const std::string pw(49, 'Z');
  writePasswordFile(pw);  // no newline at the end
  capture();
  start();
  devCtl_homeplugOpenLocal();
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(drv().of("l2driver_open")[0].password, pw);
}

// ---- adapter parameters -------------------------------------------------------

TEST_F(ContextTest, GetParamWithTooManyItemsFailsAfterStoringTheCountAndReleasing) {
  start();
  // The reply reports 65 items, one more than the 64 that the parameter block holds.
  drv().get_param[APFW_PARAM_ALIAS] = fakeplc::textParam("x", 65);
  ApfwParam block{};

  EXPECT_EQ(devCtl_homeplugApfwGetParam(APFW_PARAM_ALIAS, &block), -1);

  // The count is stored before it is checked, so after a -1 it may exceed the block and must not
  // be used as a loop bound.
  EXPECT_EQ(block.count, 65);
  EXPECT_EQ(drv().freed_by_call["Free_APFW_GET_PARAM_CNF"], 1);
  EXPECT_EQ(drv().outstanding(), 0);
  EXPECT_EQ(drv().bad_frees, 0);
}

TEST_F(ContextTest, GetParamTextIdsTakeTheLowByteAndClearTheRest) {
  start();
  for (uint16_t id : {APFW_PARAM_ALIAS, APFW_PARAM_LOGICAL_NETWORK}) {
    fakeplc::GetParamReply r;
    // Only the low byte of each word survives: 0x11223341 becomes 0x41 and 0x00000143 becomes
    // 0x43.
    r.words = {0x11223341, 0xFFFFFF42, 0x00000143, 0x44, 0x45};
    drv().get_param[id] = r;
    ApfwParam block;
    // The 0xAA fill exposes words the library leaves untouched, which would read 0xAAAAAAAA
    // instead of 0.
    std::memset(&block, 0xAA, sizeof block);

    ASSERT_EQ(devCtl_homeplugApfwGetParam(id, &block), 0);

    EXPECT_EQ(block.count, 5);
    const uint32_t expected[5] = {0x41, 0x42, 0x43, 0x44, 0x45};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block.items[i], expected[i]) << i;
    for (int i = 5; i < 64; ++i) EXPECT_EQ(block.items[i], 0u) << i;
  }
  EXPECT_EQ(drv().outstanding(), 0);
}

TEST_F(ContextTest, GetParamOtherIdsCopyTheFirstCountBytes) {
  start();
  fakeplc::GetParamReply r;
  r.words = {0x04030201, 0x08070605};
  drv().get_param[APFW_PARAM_LED_CTRL] = r;
  ApfwParam block;
  std::memset(&block, 0xAA, sizeof block);

  ASSERT_EQ(devCtl_homeplugApfwGetParam(APFW_PARAM_LED_CTRL, &block), 0);

  // Two items reported: the first two bytes of the data, the rest cleared.
  uint8_t expected[sizeof block.items] = {};
  // The count of 2 is taken as bytes here, not words, so the second word is not copied at all.
  // Copying from the same native memory keeps the expectation right for either byte order.
  std::memcpy(expected, r.words.data(), 2);
  EXPECT_EQ(std::memcmp(block.items, expected, sizeof expected), 0);
}

TEST_F(ContextTest, GetParamWithoutConfirmationFailsWithNothingToRelease) {
  start();
  drv().get_param_default.st.status = CNF_NO_RESPONSE;
  ApfwParam block{};
  EXPECT_EQ(devCtl_homeplugApfwGetParam(APFW_PARAM_ALIAS, &block), -1);
  // No confirmation arrived, so the failing path must skip the release it performs when the item
  // count is too large.
  EXPECT_EQ(drv().count("Free_APFW_GET_PARAM_CNF"), 0);
}

TEST_F(ContextTest, ParameterAccessNeedsInitialisation) {
  ApfwParam block{};
  // Count and width are otherwise acceptable, which leaves the missing initialisation as the
  // reason for the -1.
  block.count = 1;
  EXPECT_EQ(devCtl_homeplugApfwGetParam(APFW_PARAM_ALIAS, &block), -1);
  EXPECT_EQ(devCtl_homeplugApfwSetParam(1, APFW_PARAM_ALIAS, &block), -1);
  EXPECT_TRUE(drv().requests.empty());
}

TEST_F(ContextTest, SetParamWithWidthTwoSendsNothing) {
  start();
  ApfwParam block{};
  block.count = 1;
  // Widths 1 and 4 are accepted in the tests below; 2 is refused before anything reaches the
  // driver.
  EXPECT_EQ(devCtl_homeplugApfwSetParam(2, APFW_PARAM_ALIAS, &block), -1);
  EXPECT_TRUE(drv().requests.empty());
}

TEST_F(ContextTest, SetParamWidthOneSendsTheLowBytes) {
  start();
  ApfwParam block{};
  block.count = 4;
  // Higher bits are dropped without an error: 0x141 is sent as 0x41, and 0xFF43 as 0x43.
  block.items[0] = 0x141;
  block.items[1] = 0x42;
  block.items[2] = 0xFF43;
  block.items[3] = 0x44;

  EXPECT_EQ(devCtl_homeplugApfwSetParam(1, APFW_PARAM_ALIAS, &block), 0);

  ASSERT_EQ(drv().calls(), std::vector<std::string>{"Exec_APFW_SET_U8_PARAM"});
  const Request r = drv().requests[0];
  EXPECT_EQ(r.param_id, APFW_PARAM_ALIAS);
  EXPECT_EQ(r.width, 1u);
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.data, (fakeplc::Bytes{0x41, 0x42, 0x43, 0x44}));
}

TEST_F(ContextTest, SetParamWidthFourSendsTheWords) {
  start();
  ApfwParam block{};
  block.count = 1;
  block.items[0] = 0x03410105;

  EXPECT_EQ(devCtl_homeplugApfwSetParam(4, APFW_PARAM_LED_CTRL, &block), 0);

  ASSERT_EQ(drv().calls(), std::vector<std::string>{"Exec_APFW_SET_U32_PARAM"});
  const Request r = drv().requests[0];
  EXPECT_EQ(r.param_id, APFW_PARAM_LED_CTRL);
  EXPECT_EQ(r.width, 4u);
  // The count is in items of the given width, so one word goes with four data bytes.
  EXPECT_EQ(r.count, 1);
  uint32_t word = 0;
  ASSERT_EQ(r.data.size(), sizeof word);
  std::memcpy(&word, r.data.data(), sizeof word);
  EXPECT_EQ(word, 0x03410105u);
}

struct SetResultCase {
  uint32_t status;
  uint32_t result;
  int expected;
};

class SetParamResultTest : public PlcLibTest,
                           public ::testing::WithParamInterface<SetResultCase> {};

TEST_P(SetParamResultTest, SucceedsOnlyWhenArrivedWithResultZero) {
  start();
  drv().set_u8.st.status = GetParam().status;
  drv().set_u8.result = GetParam().result;
  ApfwParam block{};
  // A full block of 64 items is valid, so the outcome depends on the scripted status and result
  // alone.
  block.count = 64;
  capture();
  EXPECT_EQ(devCtl_homeplugApfwSetParam(1, APFW_PARAM_ALIAS, &block), GetParam().expected);
  // Failures are reported through the return value only; nothing may be printed.
  EXPECT_EQ(captured(), "");
}

// The second row arrives but carries a nonzero result. The last three have result 0, so the status
// alone must make them fail.
INSTANTIATE_TEST_SUITE_P(Cases, SetParamResultTest,
                         ::testing::Values(SetResultCase{CNF_ARRIVED, 0, 0},
                                           SetResultCase{CNF_ARRIVED, 1, -1},
                                           SetResultCase{CNF_NO_RESPONSE, 0, -1},
                                           SetResultCase{CNF_STA_ERROR, 0, -1},
                                           SetResultCase{7, 0, -1}));

}  // namespace
