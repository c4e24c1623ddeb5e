/*
 * Keeps the SQLite catalogue of sample reports and reads it back. prepareDatabase runs the schema
 * script, then in one transaction rewrites the catalogue and brings the template and logo files up
 * to date, and after the commit generates the sample data. findReport loads a report with its
 * parameters and queries in position order. resolveParams checks the values given from outside
 * against those parameters, and runReportQuery binds them through bindableParams, whose dates
 * become yyyy-mm-dd, to run one query.
 */
#include "Catalog.h"

#include "Logo.h"
#include "Resources.h"
#include "SampleData.h"
#include "platform/Text.h"

#include <chrono>
#include <cstdio>

namespace ostrel::demo {

namespace {


// Stores `data` as file `id` unless it holds those bytes already, so that a template's date
// changes only when the template does.
void keepFile(Connection& db, std::int64_t id, const std::string& filename, const std::string& contentType,
              std::string_view data) {
  {
    // When a row with this id, name and exact bytes exists, nothing is written, so `modified`
    // keeps its old value.
    Statement same = db.prepare("SELECT 1 FROM files WHERE id = :id AND filename = :name AND data = :data");
    same.bind("id", id);
    same.bind("name", filename);
    same.bindBlob(3, data);
    if (same.step()) return;
  }
  // OR REPLACE rewrites the whole row, so parent and folder become NULL and `modified` is set to
  // now.
  Statement put = db.prepare(
      "INSERT OR REPLACE INTO files (id, parent_id, folder_id, filename, content_type, data, modified) "
      "VALUES (:id, NULL, NULL, :name, :type, :data, :modified)");
  put.bind("id", id);
  put.bind("name", filename);
  put.bind("type", contentType);
  // Positional index 4 is the `:data` parameter of this statement, just as 3 was in the query
  // above.
  put.bindBlob(4, data);
  put.bind("modified", utcNowText());
  put.step();
}

bool validDate(int y, int m, int d) {
  if (y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Divisible by 4 but not by 100, or divisible by 400: 2000 is a leap year, 1900 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// "dd.mm.yyyy" or "yyyy-mm-dd" as "dd.mm.yyyy"; nullopt for anything else.
std::optional<std::string> normaliseDate(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // A count of 3 means `%c` found no character after the year, so nothing trails. The length of 10
  // and the separator at its fixed place pin the layout, so "1.2.2024" (too short) is rejected.
  if (text.size() == 10 && std::sscanf(text.c_str(), "%2d.%2d.%4d%c", &d, &m, &y, &tail) == 3 && text[2] == '.') {
  } else if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 &&
             text[4] == '-') {
  } else {
    return std::nullopt;
  }
  if (!validDate(y, m, d)) return std::nullopt;
  char buf[40];  // room for any int, so the compiler can prove nothing is cut
  // The output is always zero-padded and day-first, so a "yyyy-mm-dd" value is reordered.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d, m, y);
  return std::string(buf);
}

}  // namespace

std::string utcNowText() {
  using namespace std::chrono;
  // Fractions of a second are dropped; flooring to days gives midnight UTC, and the rest is the
  // time of day.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return buf;
}

std::optional<std::int64_t> parseId(const std::string& text) {
  // At most 12 digits keeps the value below 10^12, so it cannot overflow. Signs and spaces are
  // rejected, leading zeros are not: "007" gives 7, while "0" and "000" give nullopt.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0) return std::nullopt;
  return value;
}

void prepareDatabase(Connection& db) {
  // Only the schema runs outside the transaction; the catalogue and the files are committed
  // together, and sample data is generated after the commit.
  db.execScript(std::string(resource("schema.sql")));
  Transaction tx(db);
  db.execScript(std::string(resource("catalog.sql")));
  std::vector<std::pair<std::int64_t, std::string>> templates;
  {
    // Templates are collected first and this statement ends with its scope, before keepFile
    // prepares its own statements.
    Statement reports = db.prepare("SELECT id, template FROM reports ORDER BY id");
    while (reports.step()) templates.emplace_back(reports.integer(0), reports.text(1));
  }
  for (const auto& [id, name] : templates) keepFile(db, kTemplateFileBase + id, name, "application/xml", resource(name));
  // Unlike the templates, the logo is written only when file 1 is missing, and is never compared.
  if (!findFile(db, kLogoFileId, false)) keepFile(db, kLogoFileId, "logo.png", "image/png", drawLogoPng());
  tx.commit();
  generateSampleData(db);
}

std::optional<ReportDef> findReport(Connection& db, std::int64_t id) {
  ReportDef report;
  {
    Statement s = db.prepare("SELECT id, name FROM reports WHERE id = :id");
    s.bind("id", id);
    if (!s.step()) return std::nullopt;
    report.id = s.integer(0);
    report.name = s.text(1);
  }
  {
    Statement s = db.prepare(
        "SELECT name, descr, datatype, default_value FROM report_params WHERE report_id = :id ORDER BY position");
    s.bind("id", id);
    while (s.step()) {
      ParamDef p{s.text(0), s.text(1), s.text(2), std::nullopt};
      // A NULL default stays nullopt, which differs from an empty-text default.
      if (s.type(3) != Statement::Type::Null) p.defaultValue = s.text(3);
      report.params.push_back(std::move(p));
    }
  }
  {
    Statement s = db.prepare("SELECT name, sql FROM report_queries WHERE report_id = :id ORDER BY position");
    s.bind("id", id);
    while (s.step()) report.queries.emplace_back(s.text(0), s.text(1));
  }
  return report;
}

std::optional<std::string> namedQuery(Connection& db, const std::string& name) {
  Statement s = db.prepare("SELECT sql FROM named_queries WHERE name = :name");
  s.bind("name", name);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

ParamValues resolveParams(const ReportDef& report, const ParamValues& given) {
  // Unknown names are rejected before any value is checked; names compare without regard to case.
  for (const auto& [name, value] : given) {
    bool known = false;
    for (const ParamDef& p : report.params) known = known || equalsIgnoreCase(p.name, name);
    if (!known) throw UserError("Неизвестный параметр отчёта: " + name);
  }
  ParamValues resolved;
  for (const ParamDef& p : report.params) {
    std::string value = p.defaultValue.value_or("");
    // If `given` holds two spellings of one name, the last match in its iteration order wins.
    for (const auto& [name, v] : given)
      if (equalsIgnoreCase(p.name, name)) value = v;
    // Empty values skip the date and number checks and reach the length check, which they pass.
    // That check counts UTF-16 units and applies to every value that is not a non-empty DATE or
    // NUMBER.
    if (!value.empty() && p.datatype == "DATE") {
      const auto date = normaliseDate(value);
      if (!date) throw UserError("Параметр " + p.name + ": дата ожидается в виде дд.мм.гггг");
      value = *date;
    } else if (!value.empty() && p.datatype == "NUMBER") {
      if (!parseDecimal(value)) throw UserError("Параметр " + p.name + ": ожидается число");
    } else if (utf16Length(value) > 500) {
      throw UserError("Параметр " + p.name + ": значение слишком длинное");
    }
    // Keyed by the definition's spelling, not by the caller's.
    resolved[p.name] = value;
  }
  return resolved;
}

ParamValues bindableParams(const ReportDef& report, const ParamValues& resolved) {
  ParamValues out = resolved;
  for (const ParamDef& p : report.params) {
    auto it = out.find(p.name);
    // Only 10-character DATE values are reordered, from positions 6–9, 3–4 and 0–1, so
    // "dd.mm.yyyy" becomes "yyyy-mm-dd"; an empty date stays empty.
    if (it == out.end() || it->second.size() != 10 || p.datatype != "DATE") continue;
    const std::string& d = it->second;  // dd.mm.yyyy
    it->second = d.substr(6, 4) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2);
  }
  return out;
}

boost::json::object runReportQuery(Connection& db, const ReportDef& report, const std::string& sql,
                                   const ParamValues& resolved, DateStyle dates) {
  Statement statement = db.prepare(sql);
  std::set<std::string> texts;  // "007" stays a text where a text is meant
  // Every parameter that is not a NUMBER, dates included, is bound as text.
  for (const ParamDef& p : report.params)
    if (p.datatype != "NUMBER") texts.insert(p.name);
  bindNamed(statement, bindableParams(report, resolved), texts);
  return resultSet(statement, dates);
}

std::optional<StoredFile> findFile(Connection& db, std::int64_t id, bool withData) {
  // Without data, `length(data)` gives the size without reading the blob, and `data` stays empty.
  Statement s = db.prepare(withData ? "SELECT id, filename, content_type, modified, data FROM files WHERE id = :id"
                                    : "SELECT id, filename, content_type, modified, length(data) FROM files WHERE id = :id");
  s.bind("id", id);
  if (!s.step()) return std::nullopt;
  StoredFile f{s.integer(0), s.text(1), s.text(2), s.text(3), 0, {}};
  if (withData) {
    f.data = s.text(4);
    f.size = static_cast<std::int64_t>(f.data.size());
  } else {
    f.size = s.integer(4);
  }
  return f;
}

}  // namespace ostrel::demo
