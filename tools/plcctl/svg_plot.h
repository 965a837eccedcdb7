// A line plot of SNR against tone index as plain SVG text.
#pragma once

#include <string>
#include <vector>

namespace plcctl {

struct PlotSeries {
  std::string label;           // legend text (station MAC)
  std::vector<double> values;  // y value per tone index
};

// One polyline per series, axes with ticks and labels, a legend.
std::string render_snr_svg(const std::vector<PlotSeries> &series, const std::string &title);

std::string xml_escape(const std::string &s);

// Tick positions from 0 to at least max: steps of 1, 2 or 5 times a power of ten.
std::vector<double> nice_ticks(double max, int target_count);

}  // namespace plcctl
