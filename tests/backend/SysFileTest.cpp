/*
 * Exercises the file service client against a fake backend that records every request. A download
 * first asks getFileInfo, then fetches the bytes and keeps them under a folder built from the
 * session's scheme. Later calls for the same document reuse that local copy. Failures reach
 * onError and the log. An upload builds a multipart body in steps, asks getFileSetup where to send
 * it, then reports progress, completion and the returned ids. Each test registers backend routes
 * before it builds a TSysFile, then checks the recorded requests, the returned stream and the log
 * buffer.
 */
#include "backend/SysFile.h"

#include "backend/HttpQueryMethod.h"

#include "BackendFixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fstream>
#include <future>
#include <iterator>

namespace ostrel::testing {
namespace {

using test::RecordedRequest;
using test::Reply;

// Reads the stream to its end as raw characters, so binary content and embedded NUL bytes compare
// exactly.
std::string readAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

class SysFileTest : public BackendTest {
 protected:
  // Runs the base fixture first, then sets the scheme name that the expected download folder below
  // depends on.
  void SetUp() override {
    BackendTest::SetUp();
    session.SchemeName = "crm";
  }
  // The expected download folder is the fixture root, a fixed segment, the scheme from SetUp and
  // the subfolder given to TSysFile. The first test passes that subfolder as "\\reports\\" with
  // backslashes and still expects this folder.
  std::filesystem::path folder() const { return root / "Tavrin7" / "crm" / "reports"; }
  // Registers a successful info reply for document 42. The extension of filename becomes the
  // extension of the local file, and a non-empty url sends the download to that address instead of
  // the file service path.
  void fileInfo(const std::string& filename, const std::string& url = "") {
    boost::json::object o{{"SymbCode", "OK"}, {"document_id", 42}, {"content_type", "text/xml"}, {"filename", filename},
                          {"file_size", 5}, {"load_type", ""}, {"load_params", ""}, {"url", url}};
    backend.on("POST", "/files/getFileInfo", Reply::json(boost::json::serialize(o)));
  }
  // Texts handed to onError, in arrival order; tests that loop over cases clear it each round.
  std::vector<std::string> errors;
  // Must be called on each TSysFile before the call whose failures are checked.
  void collectErrors(TSysFile& f) {
    f.onError = [this](TSysFile&, const std::string& text) { errors.push_back(text); };
  }
};

// Each round uses a fresh TSysFile. The first round asks for info and downloads; the second only
// asks for info and reads the copy already on disk. That makes three requests in total.
TEST_F(SysFileTest, FetchesADocumentOnceAndReusesTheLocalCopy) {
  fileInfo("templates/report.fr3");
  backend.on("GET", "/files/get/*", Reply::bytes("<xml/>"));
  for (int round = 0; round < 2; ++round) {
    TSysFile file(&session, "\\reports\\");
    auto in = file.GetFile(42);
    ASSERT_TRUE(in);
    EXPECT_EQ(readAll(*in), "<xml/>");
    // The local name is the document id plus the extension of the server-side name, so
    // templates/report.fr3 becomes 42.fr3.
    EXPECT_EQ(file.DownloadedFileName(), (folder() / "42.fr3").string());
  }
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u) << "info, download, info";
  // Parsed JSON is compared, so key order and whitespace in the body don't matter.
  EXPECT_EQ(boost::json::parse(requests[0].body), boost::json::parse(R"({"token":"tok-3f9a","document_id":42})"));
  EXPECT_EQ(requests[1].target, "/files/get/tok-3f9a/42");
  // The download goes out with version 10 and a fixed User-Agent; the upload test below expects
  // version 11.
  EXPECT_EQ(requests[1].version, 10);
  EXPECT_EQ(requests[1].header("User-Agent"), "Mozilla/4.0");
  EXPECT_EQ(requests[2].target, "/files/getFileInfo");
  EXPECT_TRUE(logHasInOrder({"", "", "GET (download) response headers:", "File written"}));
  // The token sits in the download path, yet it must not appear anywhere in the log.
  EXPECT_EQ(log().find("tok-3f9a"), std::string::npos);
}

// A url in the info reply replaces the download address. A name with no extension gives a local
// file named by the id alone.
TEST_F(SysFileTest, NamesAndLinksOfDocuments) {
  fileInfo("README", "http://" + backend.address() + "/direct/file");
  backend.on("GET", "/direct/file", Reply::bytes("plain"));
  TSysFile file(&session, "\\reports\\");
  auto in = file.GetFile(42);
  ASSERT_TRUE(in);
  EXPECT_EQ(file.DownloadedFileName(), (folder() / "42").string());
  EXPECT_EQ(backend.requests().back().target, "/direct/file");
  // A name that tries to leave the folder keeps only its own extension.
  EXPECT_EQ(TTavrinFileInfo(1, "", "..\\..\\x.fr3/../../evil", 0, "", "", "").GetExtention(), "");
  // Only the part after the last dot of the last path element counts, so a dot in a directory name
  // is ignored and a.tar.gz yields ".gz".
  EXPECT_EQ(TTavrinFileInfo(1, "", "dir.d/a.tar.gz", 0, "", "", "").GetExtention(), ".gz");
}

// The token becomes a single path segment, so its slash and space are encoded as %2F and %20
// instead of splitting the path.
TEST_F(SysFileTest, TokenInTheDownloadPathIsPercentEncoded) {
  session.token = "a/b c";
  fileInfo("r.fr3");
  backend.on("GET", "/files/get/*", Reply::bytes("x"));
  TSysFile file(&session, "reports");
  ASSERT_TRUE(file.GetFile(42));
  EXPECT_EQ(backend.requests().back().target, "/files/get/a%2Fb%20c/42");
}

// The cases cover a JSON reply with a message, a JSON reply whose empty message is replaced by its
// SymbCode, and a non-JSON body. The non-JSON body gets a parse entry in the log and an empty
// middle line.
TEST_F(SysFileTest, FailedDownloadsLeaveNoFile) {
  struct Case {
    int status;
    std::string body;
    std::string middle;  // what onError gets between the reason and the address
    bool parseEntries;
  } cases[] = {
      {404, R"({"SymbCode":"NOT_FOUND","Message":"Файл удалён"})", "Файл удалён", false},
      {500, R"({"SymbCode":"FILE_ERROR","Message":""})", "FILE_ERROR", false},
      {404, "<html>gone</html>", "", true},
  };
  // The log buffer, the collected errors and both routes are reset on each pass, so each case's
  // assertions see only its own output.
  for (const auto& c : cases) {
    resetLogBuffer();
    errors.clear();
    fileInfo("r.fr3");
    backend.on("GET", "/files/get/*", Reply::bytes(c.body, c.status));
    TSysFile file(&session, "reports");
    collectErrors(file);
    EXPECT_FALSE(file.GetFile(42)) << c.body;
    std::error_code ec;
    // The error_code overload of is_empty returns false instead of throwing when the folder is
    // missing, so this also requires the folder to exist.
    EXPECT_TRUE(std::filesystem::is_empty(folder(), ec)) << "left a file for " << c.body;
    ASSERT_EQ(errors.size(), 1u);
    const std::string url = "Url: " + backend.address() + "/files/get/tok-3f9a/42";
    // Only the text from the first CRLF onward is fixed. For the 500 case that is
    // "\r\nFILE_ERROR\r\nUrl: " followed by the address, and this error text carries the token
    // even though the log must not.
    EXPECT_EQ(errors[0].substr(errors[0].find("\r\n")), "\r\n" + c.middle + "\r\n" + url);
    EXPECT_TRUE(logHasInOrder({"Error while downloading file!"}));
    EXPECT_NE(log().find(c.body), std::string::npos);
    EXPECT_EQ(log().find("Error while parsing response json: ") != std::string::npos, c.parseEntries);
    EXPECT_EQ(log().find("tok-3f9a"), std::string::npos);
  }
}

// A non-OK SymbCode in the info reply ends GetFile with no onError call. An HTTP 500 on the info
// request does report, with a text starting "Error!: ".
TEST_F(SysFileTest, RefusedInformationGivesNothing) {
  backend.on("POST", "/files/getFileInfo", Reply::json(R"({"SymbCode":"INVALID_TOKEN"})"));
  TSysFile file(&session, "reports");
  collectErrors(file);
  EXPECT_FALSE(file.GetFile(42));
  EXPECT_TRUE(errors.empty());

  backend.on("POST", "/files/getFileInfo", Reply::json("{}", 500));
  EXPECT_FALSE(file.GetFile(42));
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(errors[0].rfind("Error!: ", 0), 0u);
  // Both recorded requests are info requests; neither failure went on to a download.
  EXPECT_EQ(backend.requestCount(), 2u) << "no download was tried";
}

// Message wins when it is non-empty, otherwise SymbCode is used. Empty input gives "" and writes
// nothing to the log. JSON without these keys gives "". A non-object value gives "" and logs the
// text it could not use.
TEST_F(SysFileTest, JsonErrorMessages) {
  EXPECT_EQ(TSysFile::GetJsonErrorMsg(""), "");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(TSysFile::GetJsonErrorMsg(R"({"SymbCode":"E","Message":"m"})"), "m");
  EXPECT_EQ(TSysFile::GetJsonErrorMsg(R"({"SymbCode":"E","Message":""})"), "E");
  EXPECT_EQ(TSysFile::GetJsonErrorMsg(R"({"other":1})"), "");
  EXPECT_EQ(TSysFile::GetJsonErrorMsg("[1]"), "");
  EXPECT_TRUE(logHasInOrder({"Error while parsing response json - text: [1]"}));
}

// Four threads ask for the same document at once. Exactly one GET may happen, and every reader
// must get the whole file, never a partly written copy.
TEST_F(SysFileTest, ConcurrentRequestsDownloadOnceAndReadWholeFiles) {
  fileInfo("r.fr3");
  backend.holdUntil("POST", "/files/getFileInfo", 4);  // all four reach the download together
  // One MiB (1,048,576 bytes), large enough that a reader opening the file while it is still being
  // written would get a shorter string.
  const std::string content(1 << 20, 'z');
  backend.on("GET", "/files/get/*", Reply::bytes(content));
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 4; ++i)
    readers.push_back(std::async(std::launch::async, [&] {
      TSysFile file(&session, "reports");
      auto in = file.GetFile(42);
      // "none" stands for a null stream so a failure shows up as a readable mismatch.
      return in ? readAll(*in) : std::string("none");
    }));
  for (auto& r : readers) EXPECT_EQ(r.get(), content);
  int downloads = 0;
  // The bool adds as 0 or 1, so this counts GET requests.
  for (const auto& r : backend.requests()) downloads += r.method == "GET";
  EXPECT_EQ(downloads, 1);
}

// ---- upload ---------------------------------------------------------------------------------

class UploadTest : public SysFileTest {
 protected:
  // Binary mode writes the bytes unchanged, including the NUL in b.bin.
  std::filesystem::path writeFile(const std::string& name, const std::string& content) {
    auto p = root / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Reply to the setup request that decides where the upload is sent.
  void setupReply(const std::string& body) { backend.on("POST", "/files/getFileSetup", Reply::json(body)); }
};

// AppendStreamJSON writes the UploadData part. Each AppendStream adds a files[] part, and true on
// the last one closes the body with the final "--" boundary.
TEST_F(UploadTest, BuildsTheMultipartBody) {
  const auto a = writeFile("a.txt", "AAA");
  const auto b = writeFile("b.bin", std::string("\0\x01", 2));
  // The last argument -1 leaves folder_id out of the JSON part, while 0 puts "folder_id":0 in.
  // parent_id goes into the part as the string "7".
  TSysFile up(&session, 7, "doc", -1);
  up.AppendStreamJSON();
  ASSERT_TRUE(up.AppendStream(a.string(), false));
  ASSERT_TRUE(up.AppendStream(b.string(), true));
  const std::string B = TSysFile::kBoundary;
  EXPECT_EQ(up.body(), "--" + B + "\r\nContent-Disposition: form-data; name=\"UploadData\"\r\nContent-Type: Application/JSON\r\n\r\n" +
                           R"({"token":"tok-3f9a","parent_id":"7"})" + "\r\n--" + B +
                           "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.txt\"\r\nContent-Type: binary/octet-stream\r\n\r\nAAA\r\n--" +
                           B + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"b.bin\"\r\nContent-Type: binary/octet-stream\r\n\r\n" +
                           std::string("\0\x01", 2) + "\r\n--" + B + "--");

  TSysFile withFolder(&session, 7, "doc", 0);
  withFolder.AppendStreamJSON();
  EXPECT_NE(withFolder.body().find(R"("folder_id":0)"), std::string::npos);

  // A missing source file makes AppendStream fail and empties the whole body, not just that part.
  EXPECT_FALSE(withFolder.AppendStream((root / "missing").string(), true));
  EXPECT_EQ(withFolder.body(), "") << "an unreadable file drops the whole body";
}

// UploadSync sends the setup request, then the multipart POST. Progress reports the total as
// UploadSizeTotal and ends with the full body size. onUploadDone runs once, and AttachesIds takes
// the attach_id array.
TEST_F(UploadTest, UploadsWithTheReplacedHeaderList) {
  // Lower-case "external" is not treated as external storage, so server_address is ignored and the
  // default upload path is used.
  setupReply(R"({"SymbCode":"OK","storage_type":"external","server_address":"http://elsewhere"})");
  backend.on("POST", "/files/upload", Reply::json(R"({"SymbCode":"OK","attach_id":[5,7]})"));
  const auto a = writeFile("a.txt", std::string(100000, 'a'));
  TSysFile up(&session, 7, "doc", -1);
  std::uint64_t lastSent = 0;
  int done = 0;
  up.onUploadProgress = [&](TSysFile&, std::uint64_t total, std::uint64_t sent) {
    EXPECT_EQ(total, up.UploadSizeTotal);
    lastSent = sent;
  };
  up.onUploadDone = [&](TSysFile&) { ++done; };
  up.AppendStreamJSON();
  ASSERT_TRUE(up.AppendStream(a.string(), true));
  // The body size is both the expected Content-Length and the last progress value.
  const std::size_t size = up.body().size();
  up.UploadSync();

  EXPECT_EQ(up.AttachesIds, (std::vector<std::int32_t>{5, 7}));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(lastSent, size);
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u) << "lower-case storage type keeps the default address";
  // In the setup request parent_id is a number, unlike the string inside the multipart JSON part.
  EXPECT_EQ(boost::json::parse(requests[0].body),
            boost::json::parse(R"({"token":"tok-3f9a","parent_id":7,"attach_type":"doc"})"));
  const RecordedRequest& upload = requests[1];
  EXPECT_EQ(upload.version, 11);
  EXPECT_EQ(upload.target, "/files/upload");
  // The exact list and order are checked, so any extra, missing or reordered header fails.
  EXPECT_EQ(upload.headerLines(),
            (std::vector<std::string>{"User-Agent: Mozilla/4.0", "Host: " + backend.address(),
                                      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                      "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3",
                                      "Accept-Encoding: gzip, deflate", "X-Compress: 1", "Connection: keep-alive",
                                      "Content-Type: multipart/form-data; boundary=" + TSysFile::kBoundary,
                                      "Content-Length: " + std::to_string(size)}));
  EXPECT_EQ(upload.body.size(), size);
  EXPECT_TRUE(logHasInOrder({"POST upload request headers:", "POST upload response headers:"}));
}

// Upper-case EXTERNAL switches to server_address. An OPTIONS request goes first, then the POST,
// both to /ext/files/upload/ with a trailing slash.
TEST_F(UploadTest, ExternalStorageGetsAPreflight) {
  // The external server is the fake backend under another path.
  setupReply(R"({"SymbCode":"OK","storage_type":"EXTERNAL","server_address":"http://)" + backend.address() + R"(/ext"})");
  backend.on("OPTIONS", "/ext/files/upload/", Reply::bytes(""));
  backend.on("POST", "/ext/files/upload/", Reply::json(R"({"SymbCode":"OK","attach_id":[9]})"));
  TSysFile up(&session, 7, "doc", -1);
  up.AppendStreamJSON();
  // The JSON part followed by the closing boundary, with no file parts.
  up.AppendStreamTail();
  up.UploadSync();
  EXPECT_EQ(up.AttachesIds, (std::vector<std::int32_t>{9}));
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  const RecordedRequest& options = requests[1];
  EXPECT_EQ(options.method, "OPTIONS");
  const auto lines = options.headerLines();
  const std::vector<std::string> added{"Access-Control-Allow-Origin: *", "Access-Control-Request-Method: POST",
                                       "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                       "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3",
                                       "Accept-Encoding: gzip, deflate", "Content-Length: 0"};
  ASSERT_GE(lines.size(), added.size());
  // Only the last six header lines are fixed; lines before them are not checked.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), added);
  EXPECT_TRUE(logHasInOrder({"OPTIONS request headers:", "OPTIONS response headers:"}));
}

// A non-OK SymbCode in a 200 reply reports its Message and the address. A 500 reply reports the
// raw body, and UploadSync then throws. onUploadDone runs in both cases, and no ids are kept.
TEST_F(UploadTest, RejectedUploadsAreReported) {
  setupReply(R"({"SymbCode":"OK"})");
  TSysFile up(&session, 7, "doc", -1);
  collectErrors(up);
  int done = 0;
  up.onUploadDone = [&](TSysFile&) { ++done; };

  backend.on("POST", "/files/upload", Reply::json(R"({"SymbCode":"QUERY_ERROR","Message":"Квота"})"));
  up.AppendStreamJSON();
  up.AppendStreamTail();
  up.UploadSync();
  const std::string url = "\r\nUrl: " + backend.address() + "/files/upload";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Квота" + url);

  backend.on("POST", "/files/upload", Reply::json("raw failure", 500));
  // Clear empties the previous body so the same object can build a new one.
  up.Clear();
  up.AppendStreamJSON();
  up.AppendStreamTail();
  EXPECT_THROW(up.UploadSync(), HttpQueryError);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "raw failure" + url);
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(up.AttachesIds.empty());
  EXPECT_TRUE(logHasInOrder({"Error while uploading file!", "raw failure" + url}));
}

// Upload runs in the background, but onUploadDone must run on the main thread. The test therefore
// pumps the event loop, for at most 10 seconds, until the callback has run.
TEST_F(UploadTest, AsynchronousUploadReportsOnTheMainThread) {
  setupReply(R"({"SymbCode":"OK"})");
  backend.on("POST", "/files/upload", Reply::json(R"({"SymbCode":"OK","attach_id":[3]})"));
  TSysFile up(&session, 7, "doc", -1);
  bool done = false;
  up.onUploadDone = [&](TSysFile&) {
    EXPECT_TRUE(MainThread::isMainThread());
    done = true;
  };
  up.AppendStreamJSON();
  up.AppendStreamTail();
  up.Upload();
  ASSERT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(10)));
  EXPECT_EQ(up.AttachesIds, (std::vector<std::int32_t>{3}));
}

}  // namespace
}  // namespace ostrel::testing
