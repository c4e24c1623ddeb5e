// Shared pieces of the export tests: a grouped orders report built from our own template,
// LibreOffice as an independent reader, and a small CSV reader for what it writes.
#pragma once

#include "engine/Report.h"
#include "support/Process.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::exports::test {

// A PNG of `width` x `height` pixels, black or, with `red`, filled red.
inline std::string pngBytes(int width, int height, bool red = false) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (red) {
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  std::string bytes;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

// 80 orders of 8 customers in 2 regions, on two A4 pages; amounts in whole cents.
struct OrdersReport {
  engine::Report report;
  MemTable data;
  std::vector<double> amounts;
  double total = 0;

  OrdersReport() {
    data.addField("REGION", FieldType::Text, 50);
    data.addField("CUSTOMER", FieldType::Text, 50);
    data.addField("ORDERED", FieldType::DateTime);
    data.addField("ITEM", FieldType::Text, 50);
    data.addField("AMOUNT", FieldType::Number);
    data.open();
    for (int i = 0; i < 80; ++i) {
      const double amount = 1000 + i * 123.45 + (i % 3) * 0.01;
      amounts.push_back(amount);
      total += amount;
      data.append();
      data.setText(0, i < 40 ? "Север" : "Юг");
      data.setText(1, "Клиент \"" + std::to_string(i / 10) + "\"");
      data.setDateTime(2, encodeDateTime({2026, 3, 1 + i % 28, 0, 0, 0, 0}).value());
      data.setText(3, i % 2 ? "Бумага; А4" : "Ручка");
      data.setNumber(4, amount);
      data.post();
    }
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/groups-and-sums.fr3", std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data);
    if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
  }
  const engine::PreparedReport& prepared() const { return report.prepared(); }

  static const OrdersReport& get() {
    static const auto* orders = new OrdersReport();
    return *orders;
  }
};

// A contract whose clause is styled rich text (rich-clause.fr3): one row.
struct ClauseReport {
  engine::Report report;
  MemTable data;

  ClauseReport() {
    data.addField("NUMBER", FieldType::Text, 10);
    data.addField("PARTY", FieldType::Text, 40);
    data.addField("AMOUNT", FieldType::Number);
    data.open();
    data.append();
    data.setText(0, "C-7");
    data.setText(1, "Acme Ltd");
    data.setNumber(2, 1200);
    data.post();
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/rich-clause.fr3", std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data);
    if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
  }
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Expects each of `parts` in `text`, each after the one before (a document's reading order).
inline void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << "\"" << part << "\" after offset " << at << " in:\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
}

// Converts files with LibreOffice (one start for all of them) into `folder`, with a private
// profile there. `target` is a filter such as "txt:Text (encoded):UTF8".
inline void libreOfficeConvert(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files,
                               const std::string& target) {
  std::string command = "soffice -env:UserInstallation=file://" + (folder / "profile").string() +
                        " --headless --convert-to '" + target + "' --outdir " + quoted(folder / "converted");
  for (const auto& f : files) command += " " + quoted(f);
  ostrel::test::runCommand(command + " 2>&1");
}

// Semicolon-separated fields with double quotes, as LibreOffice writes them.
inline std::vector<std::vector<std::string>> parseCsv(const std::string& text, char separator = ';') {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool inQuotes = false;
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += '"', ++i;
      else if (c == '"') inQuotes = false;
      else rows.back().back() += c;
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == separator) {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else if (c != '\r') {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// The numbers of a column of amounts as LibreOffice shows them ("12,345.67").
inline double parseAmount(std::string text) {
  std::string digits;
  for (char c : text)
    if (c != ',' && c != ' ') digits += c;
  return std::stod(digits);
}

}  // namespace ostrel::exports::test
