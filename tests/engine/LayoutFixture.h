// Helpers for layout tests on exact positions: a fixed-width measurer (7 px a character, lines
// 14 px high) makes every break and position computable by hand; fixtures have 10 mm margins.
#pragma once

#include "engine/Layout.h"
#include "engine/TemplateLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::engine::layout_test {

namespace fs = std::filesystem;

class FixedMeasurer final : public TextMeasurer {
 public:
  double width(std::string_view text, const FontSpec&) override {
    double n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return 7 * n;
  }
  FontMetrics metrics(const FontSpec&) override { return {10, 4}; }
};

constexpr double kMm = 96 / 25.4;
constexpr double kTop = 10 * kMm;  // every fixture has 10 mm margins

struct PlacedText {
  std::string name, text;
  const PreparedText* item;
};

inline std::vector<PlacedText> texts(const PreparedPage& page) {
  std::vector<PlacedText> out;
  for (const auto& item : page.items)
    if (const auto* t = std::get_if<PreparedText>(&item)) {
      std::string text;
      for (const auto& l : t->lines) text += (text.empty() ? "" : "|") + l.text;
      out.push_back({t->style().name, text, t});
    }
  return out;
}

// "Name: text" of every text on a page, in drawing order.
inline std::vector<std::string> summary(const PreparedPage& page) {
  std::vector<std::string> out;
  for (const auto& t : texts(page)) out.push_back(t.name + ": " + t.text);
  return out;
}

inline const PreparedText& find(const PreparedPage& page, const std::string& name) {
  for (const auto& item : page.items)
    if (const auto* t = std::get_if<PreparedText>(&item); t && t->style().name == name) return *t;
  throw std::runtime_error("no text " + name);
}

struct Column {
  std::string name;
  FieldType type;
};

inline std::unique_ptr<MemTable> table(const std::vector<Column>& columns, const std::vector<std::vector<CellValue>>& rows) {
  auto t = std::make_unique<MemTable>();
  for (const auto& c : columns) t->addField(c.name, c.type);
  t->open();
  for (const auto& row : rows) {
    t->append();
    for (std::size_t i = 0; i < row.size(); ++i) t->setValue(static_cast<int>(i), row[i]);
    t->post();
  }
  return t;
}

inline bool logHas(const ReportLog& log, const std::string& part) {
  for (const auto& line : log.lines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// One build of a fixture with its own log, variables and measurer.
struct LayoutBuild {
  // Loads a fixture; `tweak` may change the loaded template before the build.
  PreparedReport build(const std::string& fixture, std::vector<DataSource> sources = {},
                       const std::function<void(Template&)>& tweak = {}) {
    std::ifstream file(std::string(OSTREL_FIXTURES) + "/templates/" + fixture, std::ios::binary);
    report = loadTemplate(file, log);
    if (tweak) tweak(report);
    for (const auto& v : report.variables) variables.setExpression(v.name, v.expression);
    input.report = &report;
    input.sources = std::move(sources);
    input.variables = &variables;
    input.measurer = &measurer;
    input.log = &log;
    return buildReport(input);
  }

  Band& band(const std::string& name) {
    for (auto& b : report.pages[0].bands)
      if (b.name == name) return b;
    throw std::runtime_error("no band " + name);
  }

  ReportLog log;
  Template report;
  Variables variables;
  FixedMeasurer measurer;
  BuildInput input;
};

class LayoutFeatures : public ::testing::Test, public LayoutBuild {};

}  // namespace ostrel::engine::layout_test
