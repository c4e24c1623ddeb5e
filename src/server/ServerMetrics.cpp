#include "server/ServerMetrics.h"

#include "engine/FontNames.h"

#include <sstream>

namespace ostrel::server {

void ServerMetrics::record(int status, const std::string& format, const std::string& source, long long buildMs,
                           long long exportMs) {
  std::lock_guard lock(mutex_);
  ++requests_[{status, format}];
  if (source == "-") return;
  if (source == "cache") ++cacheHits_;
  else ++builds_, buildSeconds_ += static_cast<double>(buildMs) / 1000;
  if (status == 200) ++exports_, exportSeconds_ += static_cast<double>(exportMs) / 1000;
}

void ServerMetrics::recordNotes(std::size_t count) {
  std::lock_guard lock(mutex_);
  notes_ += count;
}

std::string ServerMetrics::text(std::size_t busySlots, std::size_t waitingRequests) const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "# HELP ostrel_requests_total Answered requests by status and report format.\n"
      << "# TYPE ostrel_requests_total counter\n";
  for (const auto& [key, count] : requests_)
    out << "ostrel_requests_total{status=\"" << key.first << "\",format=\"" << key.second << "\"} " << count << '\n';
  out << "# HELP ostrel_report_build_seconds Time spent building reports.\n"
      << "# TYPE ostrel_report_build_seconds summary\n"
      << "ostrel_report_build_seconds_sum " << buildSeconds_ << "\nostrel_report_build_seconds_count " << builds_
      << "\n# HELP ostrel_report_export_seconds Time spent exporting reports.\n"
      << "# TYPE ostrel_report_export_seconds summary\n"
      << "ostrel_report_export_seconds_sum " << exportSeconds_ << "\nostrel_report_export_seconds_count " << exports_
      << "\n# HELP ostrel_cache_hits_total Reports answered from the build cache.\n"
      << "# TYPE ostrel_cache_hits_total counter\nostrel_cache_hits_total " << cacheHits_
      << "\n# HELP ostrel_report_notes_total Notes the engine wrote on reports (missing data, expression errors, "
         "pictures).\n# TYPE ostrel_report_notes_total counter\nostrel_report_notes_total "
      << notes_ << "\n# HELP ostrel_slots_busy Report slots in use.\n# TYPE ostrel_slots_busy gauge\nostrel_slots_busy "
      << busySlots
      << "\n# HELP ostrel_slots_waiting Requests waiting for a report slot.\n# TYPE ostrel_slots_waiting gauge\n"
      << "ostrel_slots_waiting " << waitingRequests << '\n';
  return out.str();
}

namespace {

// A label value: backslash, double quote and line end escaped.
std::string label(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

const char* routeName(engine::FontRoute route) {
  switch (route) {
    case engine::FontRoute::Installed: return "installed";
    case engine::FontRoute::MetricCompatible: return "metric";
    case engine::FontRoute::Substituted: return "substitute";
    case engine::FontRoute::Fallback: break;
  }
  return "fallback";
}

}  // namespace

std::string fontsText() {
  std::ostringstream out;
  out << "# HELP ostrel_font_installed Installed font families.\n# TYPE ostrel_font_installed gauge\n";
  for (const std::string& family : engine::installedFontFamilies())
    out << "ostrel_font_installed{family=\"" << label(family) << "\"} 1\n";
  out << "# HELP ostrel_font_drawn_as Fonts templates name and the family that draws them: installed, metric "
         "(a family of the same widths), substitute (one of near widths) or fallback.\n"
      << "# TYPE ostrel_font_drawn_as gauge\n";
  for (const engine::FontChoice& c : engine::fontTable())
    out << "ostrel_font_drawn_as{name=\"" << label(c.name) << "\",family=\"" << label(c.drawnAs) << "\",route=\""
        << routeName(c.route) << "\"} 1\n";
  return out.str();
}

}  // namespace ostrel::server
