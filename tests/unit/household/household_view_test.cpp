// The household tool's view: the status file read, the stations joined, and
// what each rendering shows of it (texts from the network escaped, unknown
// rates never shown as 0).
#include "household_view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace household;

// A fixed clock, passed to the parser and the table so that every age is exact. The file's written
// time is one second earlier.
const int64_t kNow = 2000000000;

// The extenders go verbatim into the array, so a caller joins several objects with commas itself.
// The limit of 15 seconds is what the tests set their last-seen times around.
std::string statusText(const std::string &extenders) {
  return R"({"version":1,"written":1999999999,"offlineAfterSeconds":15,)"
         R"("gateway":{"mac":"02:00:C0:00:02:01","mode":"strict","crc":"0x0000ABCD"},)"
         R"("refused":{"auth":7,"direction":1,"malformed":2,"plain":0,"unkept":0},"extenders":[)" +
         extenders + "]}";
}

// Texts are pasted in as they are, so a caller that needs a quote or a control character must pass
// it already escaped for JSON. The check times repeat the seen times.
std::string ext(const std::string &mac, const std::string &plcMac, const char *state,
                int64_t lastSeen, int64_t firstSeen = kNow - 100) {
  return R"({"mac":")" + mac + R"(","ip":"192.0.2.10","plcMac":")" + plcMac +
         R"(","mode":"secured","state":")" + state + R"(","firstSeen":)" +
         std::to_string(firstSeen) + R"(,"lastSeen":)" + std::to_string(lastSeen) +
         R"(,"firstCheck":)" + std::to_string(firstSeen) + R"(,"lastCheck":)" +
         std::to_string(lastSeen) +
         R"(,"crc":"0x0000ABCD","refused":{"auth":0,"direction":0,"malformed":0,"plain":3},"lastRefused":null})";
}

// A parse failure is reported but does not stop the test, and the household is returned anyway; a
// test that indexes the extenders asserts their count first.
Household parsed(const std::string &extenders) {
  Household h;
  std::string err;
  EXPECT_TRUE(parse_status(statusText(extenders), kNow, h, &err)) << err;
  return h;
}

TEST(HouseholdView, RefusesWhatIsNotAStatusFile) {
  // In turn: empty, a wrong top-level type, a wrong type for the extenders, cut off, and no JSON.
  // Failing is not enough, the parser must also say why.
  for (const char *bad : {"", "[]", "{\"extenders\":3}", "{\"extenders\":[", "not json"}) {
    Household h;
    std::string err;
    EXPECT_FALSE(parse_status(bad, kNow, h, &err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

TEST(HouseholdView, SilentForLongerThanTheLimitIsOfflineWhateverTheFileSays) {
  // Given as B, A, C but first seen 50, 60 and 10 seconds ago, so the result must come out as A,
  // B, C. B was silent for 16 seconds, over the limit; A for exactly 15, which still counts as
  // present.
  Household h = parsed(ext("02:00:00:00:00:0B", "", "in step", kNow - 16, kNow - 50) + "," +
                       ext("02:00:00:00:00:0A", "", "in step", kNow - 15, kNow - 60) + "," +
                       ext("02:00:00:00:00:0C", "", "no such state", kNow, kNow - 10));
  ASSERT_EQ(h.extenders.size(), 3u);
  // By first seen.
  EXPECT_EQ(h.extenders[0].mac, "02:00:00:00:00:0A");
  EXPECT_EQ(h.extenders[0].state, "in step");
  EXPECT_EQ(h.extenders[1].state, "offline");
  // Heard from just now, so not offline, but a state word the view does not know is not passed on.
  EXPECT_EQ(h.extenders[2].state, "unknown");
  // The counters keep the order auth, direction, malformed, plain: index 0 is the gateway's 7,
  // index 3 the extender's own 3.
  EXPECT_EQ(h.refused[0], 7u);
  EXPECT_EQ(h.extenders[0].refused[3], 3u);
}

TEST(HouseholdView, StationsJoinedByTheReportedAdapterMac) {
  struct Row {
    const char *what;
    bool library;
    const char *plcMac;
    const char *tableRate;
    // Raw JSON text: null when the library answered but no station matched, the quoted word when
    // the library itself was missing.
    const char *jsonTx;
    bool rateSeries;
  };
  const Row rows[] = {
      {"joined, case ignored", true, "00:B0:52:10:00:01", "482/455 Mbit/s", "482", true},
      {"no such station", true, "00:B0:52:10:00:09", "no station", "null", false},
      {"no adapter reported", true, "", "no station", "null", false},
      {"without the library", false, "00:B0:52:10:00:01", "unknown", "\"unknown\"", false},
  };
  for (const Row &r : rows) {
    Household h = parsed(ext("02:00:00:00:00:0A", r.plcMac, "in step", kNow));
    PlcView plc;
    plc.available = r.library;
    // Lower case here, upper case in the first row, so that row joins only if case is ignored. The
    // second row differs in its last digit and must not join.
    if (r.library) plc.stations.push_back(Station{"00:b0:52:10:00:01", 482, 455});
    if (!r.library) plc.why = "cannot load libplcmgr";
    join_stations(h, plc);
    EXPECT_NE(render_table(h, kNow).find(r.tableRate), std::string::npos) << r.what;
    EXPECT_NE(render_json(h).find(std::string("\"txRateMbps\":\t") + r.jsonTx), std::string::npos)
        << r.what << render_json(h);
    const std::string m = render_metrics(h);
    // 482 Mbit/s is 482,000,000 / 8 = 60,250,000 bytes per second. Without a known rate the series
    // is left out.
    EXPECT_EQ(m.find("wlsyn_extender_plc_tx_phy_rate_bytes_per_second{mac=\"02:00:00:00:00:0A\"} "
                     "60250000") != std::string::npos,
              r.rateSeries)
        << r.what;
    // A 0 would read as a measured rate. The search omits the start of the metric name, so it
    // catches any series with this ending.
    EXPECT_EQ(m.find("phy_rate_bytes_per_second{mac=\"02:00:00:00:00:0A\"} 0"), std::string::npos);
    EXPECT_NE(m.find(std::string("wlsyn_household_plc_library_up ") + (r.library ? "1" : "0")),
              std::string::npos);
  }
}

// A status file is the server's, but what it names came off the LAN: texts
// reach the terminal, the picture and the labels escaped.
TEST(HouseholdView, HostileTextsEscaped) {
  // A raw string, so the backslashes reach the JSON parser, which turns them into a quote, a line
  // feed and the escape byte that starts a terminal's clear-screen sequence.
  Household h = parsed(ext(R"(<b>&\"\n\u001b[2J)", "", "behind", kNow));
  join_stations(h, PlcView{});
  const std::string svg = render_svg(h);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;b&gt;&amp;"), std::string::npos);
  EXPECT_EQ(render_table(h, kNow).find('\x1b'), std::string::npos);
  const std::string m = render_metrics(h);
  // Labels have their own escaping: the quote and the line feed get a backslash, while the angle
  // brackets and the ampersand stay, unlike in the picture.
  EXPECT_NE(m.find(R"(mac="<b>&\"\n)"), std::string::npos) << m;
}

TEST(HouseholdView, PictureMarksWhatIsOutOfStep) {
  Household h = parsed(ext("02:00:00:00:00:0A", "", "in step", kNow) + "," +
                       ext("02:00:00:00:00:0B", "", "behind", kNow, kNow - 10));
  join_stations(h, PlcView{});
  const std::string svg = render_svg(h);
  EXPECT_NE(svg.find("data-state=\"behind\""), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
  EXPECT_NE(svg.find("02:00:00:00:00:0A"), std::string::npos);
  EXPECT_NE(svg.find(">unknown</text>"), std::string::npos) << "the rate on the line";
  // The closing tag and its line feed are 7 characters, so nothing may follow them.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST(HouseholdView, Ago) {
  // The flag decides alone here; the time beside it is ignored. Below, 600 s / 60 gives 10 min,
  // 7200 s / 3600 gives 2 h, and a time ahead of the clock counts as 0 s rather than a negative
  // age.
  EXPECT_EQ(ago(false, 0, kNow), "never");
  EXPECT_EQ(ago(true, kNow - 5, kNow), "5 s ago");
  EXPECT_EQ(ago(true, kNow - 600, kNow), "10 min ago");
  EXPECT_EQ(ago(true, kNow - 7200, kNow), "2 h ago");
  EXPECT_EQ(ago(true, kNow + 5, kNow), "0 s ago");
}

}  // namespace

// The gateway's pairing status: a last line in the table, a member in JSON
// (null when the platform could not be read), escaped as any text.
TEST(HouseholdView, PairingStatusShownWhenKnown) {
  Household h = parsed(ext("02:00:00:00:00:0A", "", "in step", kNow));
  join_stations(h, PlcView{});
  EXPECT_EQ(render_table(h, kNow).find("pairing:"), std::string::npos);
  EXPECT_NE(render_json(h).find("\"pairing\":\tnull"), std::string::npos) << render_json(h);
  h.pairing = "waiting (93 s left)";
  const std::string table = render_table(h, kNow);
  // 29 is the length of the expected line with its line feed, so this also proves that it comes
  // last.
  EXPECT_EQ(table.substr(table.size() - 29), "pairing: waiting (93 s left)\n") << table;
  EXPECT_NE(render_json(h).find("\"pairing\":\t\"waiting (93 s left)\""), std::string::npos);
  h.pairing = "aborted (\x1b[2J)";
  EXPECT_EQ(render_table(h, kNow).find('\x1b'), std::string::npos);
}
