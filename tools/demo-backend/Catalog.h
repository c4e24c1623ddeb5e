// The sample reports as the database describes them: parameters, data queries, named queries,
// templates and images, and the checks that turn outside parameter values into bindable ones.
#pragma once

#include "Database.h"
#include "ResultSets.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::demo {

// A failure whose message is meant for the user ("QUERY_USER_ERROR").
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int64_t kLogoFileId = 1;
inline constexpr std::int64_t kTemplateFileBase = 1000;  // template of report N is file 1000 + N

// Creates the tables, rewrites the catalogue, fills the sample data on first start and keeps the
// template and logo files in step with the program.
void prepareDatabase(Connection& db);

struct ParamDef {
  std::string name;
  std::string descr;
  std::string datatype;  // NUMBER, DATE or VARCHAR2
  std::optional<std::string> defaultValue;
};

struct ReportDef {
  std::int64_t id = 0;
  std::string name;
  std::vector<ParamDef> params;
  std::vector<std::pair<std::string, std::string>> queries;  // name, SQL; in run order
};

std::optional<ReportDef> findReport(Connection& db, std::int64_t id);
std::optional<std::string> namedQuery(Connection& db, const std::string& name);

// Every parameter of the report with its value: `given` where it names one (names compare
// without regard to case), else the default. Dates are kept as dd.mm.yyyy. Throws UserError
// for an unknown name or a value that does not fit the parameter's type.
ParamValues resolveParams(const ReportDef& report, const ParamValues& given);
// The values as the queries bind them: dates as yyyy-mm-dd.
ParamValues bindableParams(const ReportDef& report, const ParamValues& resolved);

// A data query of the report, run with the resolved values.
boost::json::object runReportQuery(Connection& db, const ReportDef& report, const std::string& sql,
                                   const ParamValues& resolved, DateStyle dates);

struct StoredFile {
  std::int64_t id = 0;
  std::string filename;
  std::string contentType;
  std::string modified;
  std::int64_t size = 0;
  std::string data;  // empty unless asked for
};
std::optional<StoredFile> findFile(Connection& db, std::int64_t id, bool withData);

// The current time in UTC as "yyyy-mm-dd hh:mm:ss".
std::string utcNowText();

// The report id of a URL path segment or JSON value: a positive decimal number, else nullopt.
std::optional<std::int64_t> parseId(const std::string& text);

}  // namespace ostrel::demo
