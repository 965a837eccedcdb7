/*
 * Builds a fixed-size SVG line plot as one string. render_snr_svg scans the series for their
 * longest length and highest finite value, has nice_ticks turn those into axis ranges, and maps
 * data to pixels through two lambdas. Elements are then appended back to front, since SVG paints
 * in document order: background, grid, axes, curves, legend. Caller-supplied text passes through
 * xml_escape.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plcctl {

std::string xml_escape(const std::string &s) {
  std::string o;
  // Unsigned, so UTF-8 bytes from 0x80 up do not compare as negative and get replaced as control
  // characters.
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&apos;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (c < 0x20 && c != '\t' && c != '\n')
          o += '?';
        else
          o += static_cast<char>(c);
    }
  }
  return o;
}

// Rounds the ideal spacing up to a round step, then counts up from 0 until max is covered. For max
// 916 and target 10, raw is 91.6 and mag 10; 10, 20 and 50 are too small, so the step is 100 and
// the ticks run from 0 to 1000.
std::vector<double> nice_ticks(double max, int target_count) {
  // The negated test also catches NaN, which would otherwise keep the tick loop from ending.
  if (!(max > 0) || !std::isfinite(max)) max = 1;
  if (target_count < 1) target_count = 1;
  double raw = max / target_count;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  std::vector<double> t;
  for (int i = 0;; ++i) {
    double v = i * step;
    t.push_back(v);
    // The tolerance accepts a tick that rounding left just short of max, avoiding an extra one.
    if (v >= max - 1e-9) break;
  }
  return t;
}

namespace {

const char *const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// %g drops trailing zeros, so whole ticks print as "100" and fractions as "0.5".
std::string label(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

}  // namespace

std::string render_snr_svg(const std::vector<PlotSeries> &series, const std::string &title) {
  // The wide right margin holds the legend, leaving a plot area of 660 by 430.
  const double W = 960, H = 540, left = 70, right = 230, top = 50, bottom = 60;
  const double pw = W - left - right, ph = H - top - bottom;
  size_t max_len = 0;
  double max_y = 0;
  for (const PlotSeries &s : series) {
    max_len = std::max(max_len, s.values.size());
    for (double v : s.values)
      if (std::isfinite(v)) max_y = std::max(max_y, v);
  }
  // Indices start at 0, so 917 values span 0 to 916. One value or none still gets a range of 1,
  // which keeps the division in X valid.
  std::vector<double> xt = nice_ticks(max_len > 1 ? static_cast<double>(max_len - 1) : 1, 10);
  // Without a positive finite value the range falls back to 10, giving ticks 0, 2, 4, 6, 8, 10.
  std::vector<double> yt = nice_ticks(max_y > 0 ? max_y : 10, 8);
  // The axes end at the last tick, which may lie beyond the data.
  double xmax = xt.back(), ymax = yt.back();
  auto X = [&](double x) { return left + pw * x / xmax; };
  // SVG y grows downwards, so 0 maps to 480 and ymax to 50.
  auto Y = [&](double y) { return top + ph - ph * y / ymax; };

  std::string o;
  o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"540\" "
       "viewBox=\"0 0 960 540\" font-family=\"sans-serif\" font-size=\"12\">\n";
  o += "<title>" + xml_escape(title) + "</title>\n";
  o += "<rect x=\"0\" y=\"0\" width=\"960\" height=\"540\" fill=\"white\"/>\n";
  o += "<text x=\"" + num(left + pw / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" +
       xml_escape(title) + "</text>\n";

  // Grid and ticks.
  o += "<g class=\"grid\" stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
  for (double t : xt)
    o += "<line x1=\"" + num(X(t)) + "\" y1=\"" + num(top) + "\" x2=\"" + num(X(t)) + "\" y2=\"" +
         num(top + ph) + "\"/>\n";
  for (double t : yt)
    o += "<line x1=\"" + num(left) + "\" y1=\"" + num(Y(t)) + "\" x2=\"" + num(left + pw) +
         "\" y2=\"" + num(Y(t)) + "\"/>\n";
  o += "</g>\n";
  o += "<g class=\"axes\" stroke=\"black\" stroke-width=\"1\">\n";
  o += "<line x1=\"" + num(left) + "\" y1=\"" + num(top + ph) + "\" x2=\"" + num(left + pw) +
       "\" y2=\"" + num(top + ph) + "\"/>\n";
  o += "<line x1=\"" + num(left) + "\" y1=\"" + num(top) + "\" x2=\"" + num(left) + "\" y2=\"" +
       num(top + ph) + "\"/>\n";
  for (double t : xt)
    o += "<line x1=\"" + num(X(t)) + "\" y1=\"" + num(top + ph) + "\" x2=\"" + num(X(t)) +
         "\" y2=\"" + num(top + ph + 5) + "\"/>\n";
  for (double t : yt)
    o += "<line x1=\"" + num(left - 5) + "\" y1=\"" + num(Y(t)) + "\" x2=\"" + num(left) +
         "\" y2=\"" + num(Y(t)) + "\"/>\n";
  o += "</g>\n";
  o += "<g class=\"ticks\">\n";
  for (double t : xt)
    o += "<text class=\"xtick\" x=\"" + num(X(t)) + "\" y=\"" + num(top + ph + 18) +
         "\" text-anchor=\"middle\">" + label(t) + "</text>\n";
  // The 4-pixel shift lowers the text baseline so that the label sits roughly centred on its tick.
  for (double t : yt)
    o += "<text class=\"ytick\" x=\"" + num(left - 8) + "\" y=\"" + num(Y(t) + 4) +
         "\" text-anchor=\"end\">" + label(t) + "</text>\n";
  o += "</g>\n";
  o += "<text class=\"xlabel\" x=\"" + num(left + pw / 2) + "\" y=\"" + num(H - 15) +
       "\" text-anchor=\"middle\">tone index</text>\n";
  // Rotates about the text's own anchor, (20, 265), so the label turns in place.
  o += "<text class=\"ylabel\" x=\"20\" y=\"" + num(top + ph / 2) +
       "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + num(top + ph / 2) +
       ")\">SNR (dB)</text>\n";

  // One polyline per station.
  for (size_t k = 0; k < series.size(); ++k) {
    const PlotSeries &s = series[k];
    std::string pts;
    for (size_t i = 0; i < s.values.size(); ++i) {
      // Non-finite values are drawn at zero, so later points keep their tone index. Negative
      // values are clamped to the baseline.
      double v = std::isfinite(s.values[i]) ? std::min(std::max(s.values[i], 0.0), ymax) : 0.0;
      if (!pts.empty()) pts += ' ';
      pts += num(X(static_cast<double>(i))) + "," + num(Y(v));
    }
    o += "<polyline class=\"series\" fill=\"none\" stroke=\"" +
         std::string(kColours[k % (sizeof kColours / sizeof kColours[0])]) +
         "\" stroke-width=\"1.2\" points=\"" + pts + "\"><title>" + xml_escape(s.label) +
         "</title></polyline>\n";
  }

  // Legend.
  o += "<g class=\"legend\">\n";
  // The legend starts at (750, 60), with rows 20 apart; the third is at y 100.
  double lx = left + pw + 20, ly = top + 10;
  for (size_t k = 0; k < series.size(); ++k) {
    double y = ly + 20.0 * static_cast<double>(k);
    // Same index rule as the polylines, so colours match; an eleventh series reuses the first
    // colour.
    const char *col = kColours[k % (sizeof kColours / sizeof kColours[0])];
    o += "<line x1=\"" + num(lx) + "\" y1=\"" + num(y) + "\" x2=\"" + num(lx + 24) + "\" y2=\"" +
         num(y) + "\" stroke=\"" + col + "\" stroke-width=\"3\"/>\n";
    o += "<text x=\"" + num(lx + 30) + "\" y=\"" + num(y + 4) + "\">" +
         xml_escape(series[k].label) + "</text>\n";
  }
  o += "</g>\n</svg>\n";
  return o;
}

}  // namespace plcctl
