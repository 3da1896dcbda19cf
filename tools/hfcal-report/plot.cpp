// The history plot of one constant: as-found and as-left by run, as inline SVG. The runs
// stand at equal steps in the record's order (calibrations months apart and a restore
// minutes after its adjustment stay apart), the value axis has round ticks.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "report.hpp"

namespace report {

namespace {

constexpr double kWidth = 640, kHeight = 280;
constexpr double kLeft = 64, kRight = kWidth - 16, kTop = 36, kBottom = 218;
// Beyond this many runs the series are lines alone; the table below has every number.
constexpr std::size_t kMostMarkers = 400;
// Beyond this many runs only every k-th run is labelled.
constexpr std::size_t kMostLabels = 16;
// Up to this many runs each label has the run's date too.
constexpr std::size_t kMostDates = 8;

struct Series {
  const char* name;  // the class and the legend's text
  const char* colour;
  const char* dash;  // "" solid
  std::string Point::*value;
  bool circle;  // else a square, so that the two tell apart in black and white
};
// As-left first: where both are equal, the as-found circle is drawn inside its square.
constexpr Series kSeries[] = {{"as-left", "#c2410c", "5 3", &Point::asLeft, false},
                              {"as-found", "#1f5fa8", "", &Point::asFound, true}};

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

struct Axis {
  double low = 0, high = 1, step = 1;
  int decimals = 0;
};

// Round ticks (1, 2 or 5 times a power of ten) that take in every value, about five.
Axis ValueAxis(double low, double high) {
  if (high - low < 1e-9 * std::max(1.0, std::fabs(high))) {
    const double pad = std::max(std::fabs(high) * 0.1, 0.01);
    low -= pad;
    high += pad;
  }
  const double raw = (high - low) / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  Axis axis;
  axis.step = step;
  axis.low = std::floor(low / step + 1e-9) * step;
  axis.high = std::ceil(high / step - 1e-9) * step;
  if (axis.high <= axis.low) axis.high = axis.low + step;
  axis.decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
  return axis;
}

}  // namespace

std::string Plot(const History& history, const std::string& id) {
  const std::size_t n = history.points.size();
  double low = INFINITY, high = -INFINITY;
  for (const Point& p : history.points) {
    for (const Series& s : kSeries) {
      if (const std::optional<double> v = Number(p.*s.value)) {
        low = std::min(low, *v);
        high = std::max(high, *v);
      }
    }
  }
  if (low > high) low = high = 0;
  const Axis axis = ValueAxis(low, high);
  const auto x = [&](std::size_t i) {
    return kLeft + (static_cast<double>(i) + 0.5) * (kRight - kLeft) / static_cast<double>(n);
  };
  const auto y = [&](double v) {
    return kBottom - (v - axis.low) / (axis.high - axis.low) * (kBottom - kTop);
  };
  const std::string name = history.compartment + history.constant;

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Num(kWidth) + " " +
                    Num(kHeight) + "\" role=\"img\" aria-labelledby=\"" + id +
                    "-title\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" "
                    "font-size=\"11\">\n";
  svg += "<title id=\"" + id + "-title\">" + Escape(name) +
         (history.serial.empty() ? " on mainframe \"" + Escape(history.identification) + "\""
                                 : " of plug-in " + Escape(history.serial)) +
         ": as-found and as-left values of " + std::to_string(n) + " runs, runs " +
         Escape(history.points.front().run) + " to " + Escape(history.points.back().run) +
         "</title>\n";

  // The value axis: grid lines with their labels, and its name.
  const int ticks = static_cast<int>(std::lround((axis.high - axis.low) / axis.step));
  for (int t = 0; t <= ticks; ++t) {
    const double v = axis.low + t * axis.step;
    char label[48];
    std::snprintf(label, sizeof label, "%.*f", axis.decimals,
                  std::fabs(v) < axis.step / 2 ? 0.0 : v);
    svg += "<g class=\"y-tick\"><line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kRight) + "\" y1=\"" +
           Num(y(v)) + "\" y2=\"" + Num(y(v)) +
           "\" stroke=\"#d4d4d4\" stroke-width=\"1\"/><text x=\"" + Num(kLeft - 6) + "\" y=\"" +
           Num(y(v) + 4) + "\" text-anchor=\"end\">" + label + "</text></g>\n";
  }
  svg += "<text class=\"axis-name\" transform=\"translate(16 " + Num((kTop + kBottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">value</text>\n";

  // The run axis: one step per run, labelled by run number (and date while they fit).
  svg += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kRight) + "\" y1=\"" +
         Num(kBottom) + "\" y2=\"" + Num(kBottom) + "\" stroke=\"#333\" stroke-width=\"1\"/>\n";
  svg += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft) + "\" y1=\"" +
         Num(kTop) + "\" y2=\"" + Num(kBottom) + "\" stroke=\"#333\" stroke-width=\"1\"/>\n";
  const std::size_t every = (n + kMostLabels - 1) / kMostLabels;
  for (std::size_t i = 0; i < n; i += every) {
    const Point& p = history.points[i];
    svg += "<g class=\"x-tick\" data-run=\"" + Escape(p.run) + "\"><line x1=\"" + Num(x(i)) +
           "\" x2=\"" + Num(x(i)) + "\" y1=\"" + Num(kBottom) + "\" y2=\"" + Num(kBottom + 4) +
           "\" stroke=\"#333\"/><text x=\"" + Num(x(i)) + "\" y=\"" + Num(kBottom + 16) +
           "\" text-anchor=\"middle\">" + Escape(p.run) + "</text>";
    if (n <= kMostDates) {
      svg += "<text x=\"" + Num(x(i)) + "\" y=\"" + Num(kBottom + 29) +
             "\" text-anchor=\"middle\" font-size=\"9\" fill=\"#555\">" +
             Escape(p.time.substr(0, 10)) + "</text>";
    }
    svg += "</g>\n";
  }
  svg += "<text class=\"axis-name\" x=\"" + Num((kLeft + kRight) / 2) + "\" y=\"" +
         Num(kHeight - 8) + "\" text-anchor=\"middle\">run</text>\n";

  // The two series: a line through the runs that have the value, a marker on each.
  for (const Series& s : kSeries) {
    std::string points;
    for (std::size_t i = 0; i < n; ++i) {
      if (const std::optional<double> v = Number(history.points[i].*s.value))
        points += (points.empty() ? "" : " ") + Num(x(i)) + "," + Num(y(*v));
    }
    if (points.empty()) continue;
    svg += std::string("<polyline class=\"series ") + s.name + "\" points=\"" + points +
           "\" fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"1.5\"" +
           (*s.dash ? std::string(" stroke-dasharray=\"") + s.dash + "\"" : "") + "/>\n";
    if (n > kMostMarkers) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const Point& p = history.points[i];
      const std::string& text = p.*s.value;
      const std::optional<double> v = Number(text);
      if (!v) continue;
      const std::string shown(base::Trim(text));
      const std::string data =
          " data-run=\"" + Escape(p.run) + "\" data-value=\"" + Escape(shown) + "\"";
      const std::string tip = "<title>run " + Escape(p.run) + " (" + Escape(p.time.substr(0, 10)) +
                              "): " + s.name + " " + Escape(shown) + "</title>";
      if (s.circle) {
        svg += std::string("<circle class=\"point ") + s.name + "\"" + data + " cx=\"" + Num(x(i)) +
               "\" cy=\"" + Num(y(*v)) + "\" r=\"4\" fill=\"" + s.colour + "\">" + tip +
               "</circle>\n";
      } else {
        svg += std::string("<rect class=\"point ") + s.name + "\"" + data + " x=\"" +
               Num(x(i) - 3.5) + "\" y=\"" + Num(y(*v) - 3.5) +
               "\" width=\"7\" height=\"7\" fill=\"white\" stroke=\"" + s.colour +
               "\" stroke-width=\"1.5\">" + tip + "</rect>\n";
      }
    }
  }

  // The legend, above the plot area.
  svg += "<g class=\"legend\">";
  svg += "<circle cx=\"" + Num(kLeft + 8) + "\" cy=\"16\" r=\"4\" fill=\"" + kSeries[1].colour +
         "\"/><text x=\"" + Num(kLeft + 18) + "\" y=\"20\">as-found</text>";
  svg += "<line x1=\"" + Num(kLeft + 96) + "\" x2=\"" + Num(kLeft + 120) +
         "\" y1=\"16\" y2=\"16\" stroke=\"" + kSeries[0].colour +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/><rect x=\"" + Num(kLeft + 104.5) +
         "\" y=\"12.5\" width=\"7\" height=\"7\" fill=\"white\" stroke=\"" + kSeries[0].colour +
         "\" stroke-width=\"1.5\"/><text x=\"" + Num(kLeft + 126) + "\" y=\"20\">as-left</text>";
  svg += "</g>\n</svg>";
  return svg;
}

}  // namespace report
