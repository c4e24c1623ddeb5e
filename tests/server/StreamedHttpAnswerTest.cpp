// A long PDF answer reaches an HTTP/1.1 client while it is written: chunked, the same document as
// the export of the finished report; once its first bytes have gone, a failure or a client that
// leaves cuts the connection (never a whole-looking answer) and frees the slot.
#include "engine/Report.h"
#include "export/PdfExporter.h"
#include "server/AnswerBuffer.h"
#include "server/ServerFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace ostrel::server::test {
namespace {

using ostrel::test::RawConnection;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string withoutTime(std::string pdf) {
  pdf = std::regex_replace(pdf, std::regex("/CreationDate\\([^)]*\\)"), "/CreationDate()");
  return std::regex_replace(pdf, std::regex("/ID\\[<[0-9A-Fa-f]*><[0-9A-Fa-f]*>\\]"), "/ID[]");
}

std::string finishedExport(const std::string& templateText) {
  engine::Report report;
  std::istringstream in(templateText);
  report.LoadFromStream(in);
  if (!report.PrepareReport()) throw std::runtime_error(report.lastError());
  std::ostringstream out;
  exports::exportPdf(report.prepared(), out);
  return out.str();
}

class StreamedHttpAnswerTest : public ::testing::Test, public ServerFixture {};

TEST_F(StreamedHttpAnswerTest, ALongPdfGoesOutChunkedToHttp11AsTheFinishedReportsExport) {
  start();
  const std::string expected = withoutTime(finishedExport(rowsTemplate(20000)));
  ASSERT_GT(expected.size(), AnswerBuffer::kHeld + AnswerBuffer::kPiece) << "too short to be sent in pieces";
  const HttpResult streamed = get("/?report=rows&format=pdf");
  ASSERT_TRUE(streamed.completed()) << streamed.errorText;
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(streamed.header("Content-Length"), "");
  EXPECT_EQ(streamed.header("Content-Type"), "application/pdf");
  EXPECT_EQ(withoutTime(streamed.body), expected);

  // An HTTP/1.0 client cannot tell a cut body from a whole one: it gets the whole answer framed
  // by its length. So does a short answer, which is held until it is done.
  RawConnection old(server->port());
  old.send("GET /?report=rows&format=pdf HTTP/1.0\r\n\r\n");
  const RawConnection::Response whole = old.read();
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole[boost::beast::http::field::content_length], std::to_string(whole.body().size()));
  EXPECT_EQ(withoutTime(whole.body()), expected);
  const HttpResult small = get("/?report=15&format=pdf");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.header("Content-Length"), std::to_string(small.body.size()));
  server->Close();
  const std::string access = readLogFile("access.log");
  EXPECT_TRUE(contains(access, "\"GET /?report=rows&format=pdf\" 200 " + std::to_string(streamed.body.size()) + " "))
      << access;
}

TEST_F(StreamedHttpAnswerTest, AFailureAfterTheFirstBytesCutsTheAnswerAndServingGoesOn) {
  start({.maxReports = 1});
  const HttpResult cut = get("/?report=rowscut&format=pdf");
  EXPECT_FALSE(cut.completed() && cut.status == 200) << "a cut PDF taken for a whole one";
  // The same failure before any byte went is an error status.
  const HttpResult early = get("/?report=fail&format=pdf");
  EXPECT_EQ(early.status, 500);
  const HttpResult next = get("/?report=15&format=pdf");
  EXPECT_EQ(next.status, 200);
  server->Close();
  const std::string access = readLogFile("access.log");
  EXPECT_TRUE(std::regex_search(access, std::regex("\"GET /\\?report=rowscut&format=pdf\" 500 [0-9]+ .* cut after [0-9]+ bytes")))
      << access;
  EXPECT_TRUE(contains(readLogFile("error.log"), "The report has more than 300 pages"));
}

TEST_F(StreamedHttpAnswerTest, AClientThatLeavesMidAnswerStopsTheBuildAndFreesTheSlot) {
  gate_ = std::make_shared<Gate>();
  start({.maxReports = 1});
  {
    RawConnection client(server->port());
    client.send("GET /?report=rowsheld&format=pdf HTTP/1.1\r\nHost: x\r\n\r\n");
    // The first bytes are with the client while the build waits at row 2000.
    EXPECT_TRUE(contains(client.readUntil("%PDF-"), "Transfer-Encoding: chunked"));
    gate_->waitForArrivals(1);
  }  // gone
  gate_->open();
  // With one slot, this request gets it only once the build that lost its client has stopped.
  const HttpResult next = get("/?report=15&format=pdf");
  EXPECT_EQ(next.status, 200);
  server->Close();
  const std::string access = readLogFile("access.log");
  EXPECT_TRUE(std::regex_search(access, std::regex("\"GET /\\?report=rowsheld&format=pdf\" 499 [0-9]+ .* cut after [0-9]+ bytes")))
      << access;
}

}  // namespace
}  // namespace ostrel::server::test
