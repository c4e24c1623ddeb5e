// A PDF answer is written while its build goes on: the road answers the same document as an
// export of the finished report, and a request cancelled in the middle of its build answers no
// PDF and leaves no encoding thread behind.
#include "engine/PictureSource.h"
#include "export/PdfExporter.h"
#include "server/ReportJob.h"
#include "server/ServerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace ostrel::server {
namespace {

using test::kPng;

// A small picture for every link; the `cancelAt`th one asked for cancels the request, in the
// middle of the build.
class Pictures final : public engine::PictureSource {
 public:
  Pictures(CallContext* context, int cancelAt) : context_(context), cancelAt_(cancelAt) {}
  engine::PictureFile linkedFile(std::string_view) const override {
    if (context_ && ++asked_ == cancelAt_) context_->cancel();
    return {kPng, ""};
  }
  int asked() const { return asked_; }

 private:
  CallContext* context_;
  int cancelAt_;
  mutable std::atomic<int> asked_ = 0;
};

// 400 rows of one picture each (pictures-data.fr3), 20 to a page.
class PicturesReport final : public ReportSlotHandler {
 public:
  explicit PicturesReport(std::shared_ptr<const engine::PictureSource> pictures) : pictures_(std::move(pictures)) {
    data_.addField("PHOTO", FieldType::Text, 20);
    data_.open();
    for (int i = 0; i < 400; ++i) {
      data_.append();
      data_.setText(0, "p" + std::to_string(i) + ".png");
      data_.post();
    }
  }
  void getVariables(ReportSlot&, const std::string&, RequestVariables&, const std::string&) override {}
  void getReport(ReportSlot& slot, const std::string&, const std::string&) override { load(slot.report); }
  void load(engine::Report& report) {
    std::ifstream in(std::string(OSTREL_FIXTURES) + "/templates/pictures-data.fr3", std::ios::binary);
    report.LoadFromStream(in);
    report.addDataSource("fDataSet", &data_);
    report.pictures = pictures_;
  }

 private:
  std::shared_ptr<const engine::PictureSource> pictures_;
  MemTable data_;
};

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Threads of this process under its own name: the ones our code starts. (Libraries name theirs,
// such as the font library's start-up thread, which comes and goes on its own.)
std::size_t threadCount() {
  const std::string name = firstLine("/proc/self/comm");
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    n += firstLine(entry.path() / "comm") == name;
  return n;
}

// A joined thread can still be listed under /proc for a moment after pthread_join returns (the
// kernel reaps it just after waking the joiner), so the count is awaited, with a deadline that
// fails the test.
bool threadsReturnTo(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string withoutTime(std::string pdf) {
  pdf = std::regex_replace(pdf, std::regex("/CreationDate\\([^)]*\\)"), "/CreationDate()");
  return std::regex_replace(pdf, std::regex("/ID\\[<[0-9A-Fa-f]*><[0-9A-Fa-f]*>\\]"), "/ID[]");
}

struct Road {
  CallContext context;
  ReportSlot slot;
  ReportJob job;
  BuildCache cache;
  ServerLog log;

  std::shared_ptr<Pictures> pictures;

  explicit Road(int cancelAt) : pictures(std::make_shared<Pictures>(&context, cancelAt)) {
    slot.handler = std::make_unique<PicturesReport>(pictures);
    slot.report.limits.stop = &context;
    job.reportName = "pictures";
    job.format = exports::findFormat("pdf");
  }
  ReportAnswer produce() { return produceReport(slot, job, context, cache, log); }
};

TEST(StreamedAnswer, ThePdfAnswerIsTheFinishedReportsExport) {
  Road road(0);
  const ReportAnswer answer = road.produce();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.contentType, "application/pdf");

  PicturesReport same(std::make_shared<Pictures>(nullptr, 0));
  engine::Report report;
  same.load(report);
  ASSERT_TRUE(report.PrepareReport()) << report.lastError();
  ASSERT_EQ(report.prepared().pages.size(), 20u);
  std::ostringstream whole;
  exports::exportPdf(report.prepared(), whole);
  EXPECT_EQ(withoutTime(answer.body), withoutTime(whole.str()));
}

TEST(StreamedAnswer, ACancelledBuildAnswersNoPdfAndLeavesNoThread) {
  const std::size_t before = threadCount();
  Road road(230);  // on the twelfth page: the pages before it are with the encoders
  const ReportAnswer answer = road.produce();
  EXPECT_EQ(road.pictures->asked(), 230) << "the build stopped at its next band";
  EXPECT_EQ(answer.status, kClientGone);
  EXPECT_EQ(answer.body.find("%PDF"), std::string::npos);
  EXPECT_TRUE(threadsReturnTo(before)) << "the encoding threads ended with the request: " << threadCount() << " of ours, "
                                       << before << " before";
}

}  // namespace
}  // namespace ostrel::server
