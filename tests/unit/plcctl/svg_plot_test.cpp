// The SNR plot: one polyline per station, labelled axes with ticks, a legend,
// and text that cannot break the document.
#include <gtest/gtest.h>

#include "svg_plot.h"

namespace {

// Renders plots to SVG text and checks them by searching that text, with no XML parser involved.
// This helper counts occurrences of a substring, advancing one character after a match so that
// overlapping ones count too. The tests use it for polylines and for the points inside them, and
// look for labels together with their closing tags so that a number elsewhere in the document
// cannot match. The tick positions behind the axes are tested separately, as plain numbers.
size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(SvgPlot, OnePolylinePerStationWithAllItsPoints) {
  // The lengths differ so that a truncated or swapped series shows up. The longer one ends at tone
  // index 1154, which is why a tick at 1200 is expected.
  std::vector<plcctl::PlotSeries> s = {{"00:b0:52:00:00:11", std::vector<double>(917, 30.0)},
                                       {"00:b0:52:00:00:12", std::vector<double>(1155, 12.0)}};
  std::string svg = plcctl::render_snr_svg(s, "SNR per tone");
  EXPECT_EQ(count(svg, "<polyline"), 2u);
  std::vector<size_t> points;  // x,y pairs in each points attribute
  const std::string attr = "points=\"";
  for (size_t p = svg.find(attr); p != std::string::npos; p = svg.find(attr, p + 1)) {
    size_t start = p + attr.size(), end = svg.find('"', start);
    // A point is written as "x,y", so the number of commas equals the number of points.
    points.push_back(count(svg.substr(start, end - start), ","));
  }
  EXPECT_EQ(points, (std::vector<size_t>{917, 1155}));
  EXPECT_NE(svg.find(">tone index</text>"), std::string::npos);
  EXPECT_NE(svg.find(">SNR (dB)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">00:b0:52:00:00:11</text>"), std::string::npos);
  EXPECT_NE(svg.find(">00:b0:52:00:00:12</text>"), std::string::npos);
  // x ticks reach past the last tone, y ticks past the highest value
  EXPECT_NE(svg.find("class=\"xtick\""), std::string::npos);
  EXPECT_NE(svg.find(">1200</text>"), std::string::npos);
  EXPECT_NE(svg.find(">30</text>"), std::string::npos);
}

TEST(SvgPlot, TextIsEscaped) {
  // The control character has no escaped form in XML 1.0, so a question mark is expected in its
  // place.
  std::vector<plcctl::PlotSeries> s = {{"a<b>&\"c'\x01", {1, 2}}};
  std::string svg = plcctl::render_snr_svg(s, "T & <U>");
  EXPECT_NE(svg.find("a&lt;b&gt;&amp;&quot;c&apos;?"), std::string::npos);
  EXPECT_NE(svg.find("T &amp; &lt;U&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<U>"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

TEST(SvgPlot, NoStationsStillGivesAxes) {
  std::string svg = plcctl::render_snr_svg({}, "SNR per tone");
  EXPECT_EQ(count(svg, "<polyline"), 0u);
  EXPECT_NE(svg.find(">tone index</text>"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

struct TickCase {
  double max;
  int target;
  std::vector<double> ticks;
};

class NiceTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(NiceTicks, StepsOfOneTwoOrFive) {
  EXPECT_EQ(plcctl::nice_ticks(GetParam().max, GetParam().target), GetParam().ticks);
}

// The expected step is the smallest 1, 2 or 5 times a power of ten that is not below max / target,
// and the ticks run until they reach max. For 57 and 8 that is 7.1, rounded up to 10, ending at
// 60; for 1154 and 10 it is 115.4, rounded up to 200, ending at 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, NiceTicks,
    ::testing::Values(TickCase{57, 8, {0, 10, 20, 30, 40, 50, 60}},
                      TickCase{1154, 10, {0, 200, 400, 600, 800, 1000, 1200}},
                      TickCase{916, 10, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
                      TickCase{10, 8, {0, 2, 4, 6, 8, 10}}, TickCase{1, 2, {0, 0.5, 1}}));

}  // namespace
