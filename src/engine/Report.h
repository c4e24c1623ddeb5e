// One report object: a loaded template, the data sources and variables of one request, and the
// prepared pages built from them. Each report slot of the server has its own.
#pragma once

#include "engine/Layout.h"
#include "engine/PreparedPages.h"
#include "engine/ReportLog.h"
#include "engine/Template.h"
#include "engine/Variables.h"

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::engine {

class Report {
 public:
  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Loads a template. A file that is not a template raises TemplateError and leaves the report
  // without one. The template's variables join the report's; a request value set earlier keeps
  // its place.
  void LoadFromStream(std::istream& in);
  // Uses a template that is already loaded (a cache may share one among many reports).
  void setTemplate(std::shared_ptr<const Template> loaded);
  bool loaded() const { return template_ != nullptr; }
  const Template* templ() const { return template_.get(); }

  // The tables of this report under the names templates use; not owned.
  void addDataSource(std::string name, MemTable* table);
  void clearDataSources() { sources_.clear(); }
  const std::vector<DataSource>& dataSources() const { return sources_; }

  Variables& variables() { return variables_; }

  // Builds the prepared pages; false with lastError() set when the build cannot finish.
  // `pagesFinished` hears of pages as they become final (an export may start on them while
  // the build goes on); what it throws ends the build as a failure.
  bool PrepareReport(const PagesFinished& pagesFinished = {});
  const PreparedReport& prepared() const { return prepared_; }
  const std::string& lastError() const { return lastError_; }

  // Forgets the template, the data sources, the variables, the pages and the log.
  void Clear();

  ReportLog& log() { return log_; }
  BuildLimits limits;
  std::shared_ptr<const PictureSource> pictures;  // where linked pictures come from; null: none
  std::function<void(Report&)> onEndDoc;          // after the pages are prepared

 private:
  void mergeTemplateVariables();

  std::shared_ptr<const Template> template_;
  std::vector<DataSource> sources_;
  Variables variables_;
  PreparedReport prepared_;
  std::string lastError_;
  ReportLog log_;
};

}  // namespace ostrel::engine
