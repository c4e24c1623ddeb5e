// Report calls of Service: parameter descriptions, query lists and data of a report run,
// templates, prepared and delayed runs, and reports as HTML.
#include "Service.h"
#include "ServiceSupport.h"
#include "platform/Codec.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <tuple>

namespace ostrel::demo {

namespace json = boost::json;

namespace {

// The shape of parameter descriptions and query lists: [{"value": result set}].
HttpReply listAnswer(json::array columns, json::array rows) {
  // The result set is {"columns": [[name, type], ...], "list": [[cell, ...], ...]}, placed under
  // "value" of the array's single element.
  return jsonReply(json::array{json::object{{"value", json::object{{"columns", std::move(columns)}, {"list", std::move(rows)}}}}});
}

json::array column(std::string_view name) { return json::array{name, "VARCHAR2"}; }

// A report_id that parseId rejects ends the call with a UserError before any connection is taken.
std::int64_t requireReportId(const json::object& request) {
  const auto id = parseId(member(request, "report_id"));
  if (!id) throw UserError("Неверный номер отчёта");
  return *id;
}

ReportDef requireReport(Connection& db, std::int64_t id) {
  auto report = findReport(db, id);
  if (!report) throw UserError("Отчёт не найден: " + std::to_string(id));
  return std::move(*report);
}


// A result set as a self-contained HTML page with one table.
std::string htmlPage(const std::string& title, const ParamValues& params, const json::object& rows) {
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
      "</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
      "th{background:#1f4e8c;color:#fff}th,td{border:1px solid #b8c4d6;padding:4px 8px}"
      "td.n{text-align:right}</style></head><body><h1>" +
      escapeHtml(title) + "</h1>";
  if (!params.empty()) {
    html += "<p>";
    for (const auto& [name, value] : params) html += escapeHtml(name) + ": " + escapeHtml(value) + "<br>";
    html += "</p>";
  }
  html += "<table><tr>";
  const auto& columns = rows.at("columns").as_array();
  // Column entries are [name, type] pairs, as column() builds them; only the name is printed as a
  // heading.
  for (const auto& c : columns) html += "<th>" + escapeHtml(c.as_array()[0].as_string()) + "</th>";
  html += "</tr>";
  for (const auto& row : rows.at("list").as_array()) {
    html += "<tr>";
    std::size_t i = 0;
    for (const auto& cell : row.as_array()) {
      // A cell is right-aligned when its column's type is NUMBER, cells past the last declared
      // column get a plain td, and a null cell stays empty: columns
      // [["QTY","NUMBER"],["NAME","VARCHAR2"]] with row [5, null] give <td
      // class="n">5</td><td></td>.
      const bool number = i < columns.size() && columns[i].as_array()[1] == "NUMBER";
      html += number ? "<td class=\"n\">" : "<td>";
      if (!cell.is_null()) html += escapeHtml(jsonCellText(cell));
      html += "</td>";
      ++i;
    }
    html += "</tr>";
  }
  return html + "</table></body></html>";
}

}  // namespace

// ---- GET ----

HttpReply Service::inParams(const std::string& token) {
  const TokenInfo info = requireUser(token);
  json::array columns{column("PARAM_NAME"), column("PARAM_DESCR"), column("DEFAULT_VALUE"), column("DATATYPE"),
                      column("PATTERN")};
  json::array rows;
  // Only run tokens list parameters; a guest or user token gets the column header with no rows.
  if (info.kind == TokenInfo::Kind::Run) {
    auto db = pool_.acquire();
    const ReportDef report = requireReport(*db, info.reportId);
    for (const ParamDef& p : report.params) {
      // The run's own value stands as the default, so the report shows what its data used.
      const auto it = info.params.find(p.name);
      // An absent or empty value becomes JSON null, and only DATE parameters carry a pattern,
      // dd.mm.yyyy.
      json::value value = it == info.params.end() || it->second.empty() ? json::value(nullptr) : json::value(it->second);
      rows.emplace_back(json::array{p.name, p.descr, std::move(value), p.datatype,
                                    p.datatype == "DATE" ? json::value("dd.mm.yyyy") : json::value(nullptr)});
    }
  }
  return listAnswer(std::move(columns), std::move(rows));
}

HttpReply Service::dataList(const std::string& token) {
  const TokenInfo info = requireUser(token);
  json::array rows;
  if (info.kind == TokenInfo::Kind::Run) {
    auto db = pool_.acquire();
    // One row per report query, holding its name; tokens that are not run tokens get no rows.
    for (const auto& [name, sql] : requireReport(*db, info.reportId).queries) rows.emplace_back(json::array{name});
  }
  return listAnswer(json::array{column("NAME_REPORT")}, std::move(rows));
}

HttpReply Service::data(const std::string& token, const std::string& query) {
  const TokenInfo info = requireUser(token);
  if (info.kind != TokenInfo::Kind::Run)
    return jsonReply(envelope("QUERY_USER_ERROR", "Токен не относится к запуску отчёта"), 400);
  auto db = pool_.acquire();
  const ReportDef report = requireReport(*db, info.reportId);
  // The query is picked by exact name, and its rows use DateStyle::Iso, where delayed runs and
  // HTML reports use DateStyle::DayMonthYear.
  for (const auto& [name, sql] : report.queries)
    if (name == query)
      return jsonReply(json::object{
          {"result", json::array{json::object{{"value", runReportQuery(*db, report, sql, info.params, DateStyle::Iso)}}}}});
  return jsonReply(envelope("QUERY_ERROR", "Запрос не найден: " + query), 404);
}

HttpReply Service::templateBytes(const std::string& id) {
  const auto reportId = parseId(id);
  auto db = pool_.acquire();
  // A template is stored as a file whose id is kTemplateFileBase plus the report id; both the
  // report and that file must exist, or the reply is 404.
  const auto file = reportId ? findFile(*db, kTemplateFileBase + *reportId, true) : std::nullopt;
  if (!reportId || !findReport(*db, *reportId) || !file)
    return jsonReply(envelope("QUERY_ERROR", "Шаблон отчёта не найден"), 404);
  return HttpReply{200, "application/xml; charset=utf-8", file->data, {}};
}

// ---- runs ----

std::vector<Service::SampleRun> Service::sampleRuns() {
  // One guest token, bound at once to the configured user, is the user token behind every sample
  // run.
  const std::string user = tokens_.issueGuest("demo");
  tokens_.bindUser(user, settings_.user);
  std::vector<std::tuple<std::int64_t, std::string, bool>> reports;
  {
    auto db = pool_.acquire();
    Statement s = db->prepare("SELECT id, name, delayed FROM reports ORDER BY id");
    while (s.step()) reports.emplace_back(s.integer(0), s.text(1), s.integer(2) != 0);
  }
  std::vector<SampleRun> runs;
  for (const auto& [id, name, delayed] : reports) {
    const json::object request{{"token", user}, {"report_id", id}};
    // Delayed reports go through runDelayed and others through prepareRun; either reply's
    // reportrun member is the run's token.
    const json::object reply = delayed ? runDelayed(request) : prepareRun(request);
    runs.push_back(SampleRun{id, name, member(reply, "reportrun"), delayed});
  }
  return runs;
}

json::object Service::prepareRun(const json::object& request) {
  const std::string token = member(request, "token");
  const TokenInfo info = requireUser(token);
  const std::int64_t reportId = requireReportId(request);
  ParamValues given;
  // Only an object under "params" counts here; null values become empty text and others their text
  // form, and resolveParams then completes them against the report.
  if (const auto* p = request.if_contains("params"); p && p->is_object())
    for (const auto& [key, value] : p->get_object()) given[std::string(key)] = value.is_null() ? "" : jsonCellText(value);
  auto db = pool_.acquire();
  const ReportDef report = requireReport(*db, reportId);
  ParamValues resolved = resolveParams(report, given);
  // The run token keeps the resolved values, which inParams, data and htmlReport read back from
  // it.
  const std::string run = tokens_.issueRun(userTokenOf(token, info), reportId, std::move(resolved));
  return json::object{{"SymbCode", "OK"}, {"reportrun", run}, {"report_id", std::to_string(reportId)}};
}

json::object Service::runDelayed(const json::object& request) {
  const std::string token = member(request, "token");
  const TokenInfo info = requireUser(token);
  const std::int64_t reportId = requireReportId(request);
  // Parameters come as further members of the request, or inside "params".
  ParamValues given;
  // Keys are read in request order, so a parameter given both as a member and inside params takes
  // whichever comes later: {"X":"1","params":{"X":"2"}} yields "2".
  for (const auto& [key, value] : request) {
    if (key == "token" || key == "report_id") continue;
    if (key == "params" && value.is_object()) {
      for (const auto& [k, v] : value.get_object()) given[std::string(k)] = v.is_null() ? "" : jsonCellText(v);
      continue;
    }
    given[std::string(key)] = value.is_null() ? "" : jsonCellText(value);
  }
  auto db = pool_.acquire();
  ReportDef report = requireReport(*db, reportId);
  ParamValues resolved = resolveParams(report, given);
  json::object paramsJson;
  for (const auto& [k, v] : resolved) paramsJson[k] = v;

  Statement insert = db->prepare(
      "INSERT INTO delayed_runs (login, report_id, params, status, created) "
      "VALUES (:login, :report, :params, 'RUNNING', :created)");
  insert.bind("login", info.login);
  insert.bind("report", reportId);
  insert.bind("params", writeJson(paramsJson));
  insert.bind("created", utcNowText());
  insert.step();
  const std::int64_t runId = db->lastInsertId();
  const std::string run = tokens_.issueRun(userTokenOf(token, info), reportId, resolved, runId);

  // The queries run on the delayed_ executor, so the reply returns before any of them starts; the
  // lambda holds its own report, values and login because this call's locals end when it returns.
  boost::asio::post(delayed_, [this, runId, report = std::move(report), resolved, login = info.login]() mutable {
    computeDelayed(runId, std::move(report), std::move(resolved), std::move(login));
  });
  return json::object{{"SymbCode", "OK"}, {"run_id", runId}, {"reportrun", run}, {"OutParams", json::array()}};
}

void Service::computeDelayed(std::int64_t runId, ReportDef report, ParamValues params, std::string login) {
  std::string status = "DONE", message;
  json::array cursors;
  // Any query failure makes the whole run ERROR with that exception's text, and result is then
  // left unbound, so no partial cursor list is stored.
  try {
    auto db = pool_.acquire();
    for (const auto& [name, sql] : report.queries)
      cursors.emplace_back(outParam(name, "CURSOR", runReportQuery(*db, report, sql, params, DateStyle::DayMonthYear)));
  } catch (const std::exception& e) {
    status = "ERROR";
    message = e.what();
  }
  // A failed update also becomes ERROR, so the notice below reports it even though the row is left
  // as it was.
  try {
    auto db = pool_.acquire();
    Statement update = db->prepare(
        "UPDATE delayed_runs SET status = :status, result = :result, message = :message, finished = :finished "
        "WHERE id = :id");
    update.bind("status", status);
    if (status == "DONE") update.bind("result", writeJson(cursors));
    if (!message.empty()) update.bind("message", message);
    update.bind("finished", utcNowText());
    update.bind("id", runId);
    update.step();
  } catch (const std::exception& e) {
    status = "ERROR";
    message = e.what();
  }
  // Without a push_ callback the outcome is seen only through reportResult; otherwise the login
  // that started the run gets a REPORT_READY message.
  if (!push_) return;
  json::object data{{"run_id", runId}, {"report_id", std::to_string(report.id)}, {"name", report.name}, {"status", status}};
  if (!message.empty()) data["message"] = message;
  push_(login, writeJson(json::object{{"type", "REPORT_READY"}, {"data", std::move(data)}}));
}

json::object Service::reportResult(const json::object& request) {
  const TokenInfo info = requireUser(member(request, "token"));
  const std::int64_t reportId = requireReportId(request);
  auto db = pool_.acquire();
  // A delayed run's own token names its run; otherwise the user's latest run of the report.
  Statement s = db->prepare(info.delayedRun
                                ? "SELECT id, report_id, status, result, message FROM delayed_runs WHERE id = :run"
                                : "SELECT id, report_id, status, result, message FROM delayed_runs "
                                  "WHERE login = :login AND report_id = :report ORDER BY id DESC LIMIT 1");
  if (info.delayedRun) {
    s.bind("run", info.delayedRun);
  } else {
    s.bind("login", info.login);
    s.bind("report", reportId);
  }
  // The report_id check keeps a run token for one report from reading another report's run; a
  // missing row and a mismatch give the same answer.
  if (!s.step() || s.integer(1) != reportId) return envelope("QUERY_USER_ERROR", "Нет запусков этого отчёта");
  const std::string status = s.text(2);
  if (status == "RUNNING") return envelope("QUERY_USER_ERROR", "Отчёт ещё формируется");
  if (status != "DONE") return envelope("QUERY_USER_ERROR", "Отчёт сформирован с ошибкой: " + s.text(4));
  // Only a DONE run reaches this parse, of the cursor list computeDelayed stored as result.
  json::value cursors = json::parse(s.text(3));
  return json::object{{"SymbCode", "OK"}, {"run_id", s.integer(0)}, {"OutParams", std::move(cursors)}};
}

json::object Service::htmlReport(const json::object& request) {
  const TokenInfo info = requireUser(member(request, "token"));
  const std::int64_t reportId = requireReportId(request);
  auto db = pool_.acquire();
  const ReportDef report = requireReport(*db, reportId);
  // "criteries": NAME|VALUE entries separated by backticks; names the report lacks are skipped.
  ParamValues given;
  // Values of a run token for this same report are the starting point, and criteries entries
  // override them.
  if (info.kind == TokenInfo::Kind::Run && info.reportId == reportId) given = info.params;
  const std::string criteries = member(request, "criteries");
  std::size_t pos = 0;
  // "REGION|North`LIMIT|10" gives "REGION|North" and "LIMIT|10"; only the first bar splits, so
  // values may hold bars, and entries without one are skipped. The <= makes the last entry, or an
  // empty criteries as one empty entry, be read.
  while (pos <= criteries.size()) {
    const std::size_t end = std::min(criteries.find('`', pos), criteries.size());
    const std::string entry = criteries.substr(pos, end - pos);
    if (const auto bar = entry.find('|'); bar != std::string::npos)
      for (const ParamDef& p : report.params)
        if (equalsIgnoreCase(p.name, entry.substr(0, bar))) given[p.name] = entry.substr(bar + 1);
    pos = end + 1;
  }
  const ParamValues resolved = resolveParams(report, given);
  std::string queryName = member(request, "query_name");
  // An empty query_name selects the query named MAIN; an unknown name gives a QUERY_ERROR
  // envelope.
  if (queryName.empty()) queryName = "MAIN";
  for (const auto& [name, sql] : report.queries) {
    if (name != queryName) continue;
    const json::object rows = runReportQuery(*db, report, sql, resolved, DateStyle::DayMonthYear);
    return json::object{{"SymbCode", "OK"},
                        {"OutParams", json::array{outParam("TITLE", "VARCHAR2", json::string(report.name)),
                                                  outParam("HTML", "CLOB", json::string(htmlPage(report.name, resolved, rows)))}}};
  }
  return envelope("QUERY_ERROR", "Запрос не найден: " + queryName);
}

}  // namespace ostrel::demo
