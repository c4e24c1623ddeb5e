#include "engine/Report.h"

#include "engine/TemplateLoader.h"
#include "engine/TextShaper.h"

#include <chrono>

namespace ostrel::engine {

Report::Report() = default;
Report::~Report() = default;

void Report::LoadFromStream(std::istream& in) {
  template_.reset();
  template_ = std::make_shared<const Template>(loadTemplate(in, log_));
  mergeTemplateVariables();
}

void Report::setTemplate(std::shared_ptr<const Template> loaded) {
  template_ = std::move(loaded);
  mergeTemplateVariables();
}

void Report::mergeTemplateVariables() {
  if (!template_) return;
  for (const auto& v : template_->variables) {
    const Variable* existing = variables_.find(v.name);
    if (!existing || !existing->isData) variables_.setExpression(v.name, v.expression);
  }
}

void Report::addDataSource(std::string name, MemTable* table) { sources_.push_back(DataSource{std::move(name), table}); }

bool Report::PrepareReport(const PagesFinished& pagesFinished) {
  lastError_.clear();
  prepared_ = PreparedReport{};
  if (!template_) {
    lastError_ = "No report template is loaded";
    return false;
  }
  try {
    // Borrowed for the build only: the exports that follow get the same shaper, with what it
    // learned about the report's fonts.
    PooledShaper shaper = borrowTextShaper();
    BuildInput in;
    in.report = template_.get();
    in.sources = sources_;
    in.variables = &variables_;
    in.measurer = shaper.get();
    in.log = &log_;
    in.limits = limits;
    in.pictures = pictures.get();
    in.pagesFinished = pagesFinished;
    in.started = localDateTime(std::chrono::system_clock::now());
    prepared_ = buildReport(in);
  } catch (const std::exception& e) {
    lastError_ = e.what();
    log_.add("The report was not built: " + lastError_);
    prepared_ = PreparedReport{};
    return false;
  }
  if (onEndDoc) onEndDoc(*this);
  return true;
}

void Report::Clear() {
  template_.reset();
  sources_.clear();
  variables_.clear();
  prepared_ = PreparedReport{};
  lastError_.clear();
  log_.clear();
}

}  // namespace ostrel::engine
