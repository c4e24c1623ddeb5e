#include "backend/SysFile.h"

#include "backend/BackendApi.h"
#include "backend/HttpQueryMethod.h"
#include "log/SecretMask.h"
#include "log/UCommonFunctions.h"
#include "log/syslog.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Json.h"
#include "platform/MainThread.h"
#include "platform/Codec.h"
#include "platform/Text.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <fstream>

namespace ostrel {

namespace {

constexpr auto kInactivity = std::chrono::seconds(600000);

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Up to `limit` bytes of a received file as text: UTF-8 when it is that (cut at a character
// boundary), else read as Windows-1251.
std::string receivedText(const std::filesystem::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  for (std::size_t cut = 0; cut < 4 && cut <= bytes.size(); ++cut)
    if (isValidUtf8(std::string_view(bytes).substr(0, bytes.size() - cut))) return bytes.substr(0, bytes.size() - cut);
  return fromWindows1251(bytes);
}

std::string hostOf(const std::string& address) {
  std::string_view rest = address;
  if (auto scheme = rest.find("//"); scheme != std::string_view::npos) rest = rest.substr(scheme + 2);
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

std::string TTavrinFileInfo::GetExtention() const { return getExtention(plainFileName(filename)); }

TSysFile::TSysFile(TTavrinSession* session, const std::string& dir) : Session(session), self_(std::make_shared<TSysFile*>(this)) {
  HttpCli.limits.inactivity = kInactivity;
  HttpCli.limits.total = kBackendCallLimit;
  path = storageFolder(Session ? Session->SchemeName : std::string());
  if (Session) registerSecret(Session->token);
  // The sub-folder comes with separators of either kind; only its plain names are kept.
  std::string part;
  for (char c : dir + "/") {
    if (c != '/' && c != '\\') {
      part += c;
    } else if (!part.empty()) {
      if (auto name = plainFileName(part); !name.empty()) path /= name;
      part.clear();
    }
  }
}

TSysFile::TSysFile(TTavrinSession* session, std::int32_t document_id, std::string attach_type, std::int32_t folder_id)
    : attach_type(std::move(attach_type)),
      folder_id(folder_id),
      Session(session),
      _document_id(document_id),
      self_(std::make_shared<TSysFile*>(this)) {
  HttpCli.limits.inactivity = kInactivity;
  HttpCli.limits.total = kBackendCallLimit;
  if (Session) registerSecret(Session->token);
  HttpCli.beforeHeaderSend = [this](std::vector<std::string>& lines) { HttpUploadHeaders(lines); };
  HttpCli.onDataSent = [this](std::uint64_t block, std::uint64_t, std::uint64_t) {
    if (!asyncUpload_) return HttpUploadProcess(block);
    std::weak_ptr<TSysFile*> alive = self_;
    MainThread::post([alive, block] {
      if (auto self = alive.lock(); self && *self) (*self)->HttpUploadProcess(block);
    });
  };
}

TSysFile::~TSysFile() {
  *self_ = nullptr;
  HttpCli.abort();
}

void TSysFile::ErrorMSG(const std::string& text) {
  if (onError) onError(*this, text);
}

// ---- download -------------------------------------------------------------------------------

std::unique_ptr<TTavrinFileInfo> TSysFile::GetFileInfo(std::int32_t document_id) {
  try {
    TSysHttpQueryMethod http;
    http.QuerySync({{"token", Session->token}, {"document_id", document_id}}, Session->address + "/files/getFileInfo");
    const Envelope reply = parseEnvelope(http.strResult);
    if (!reply.ok()) return nullptr;
    auto text = [&](const char* name) { return reply.text(name); };
    auto number = [&](const char* name) {
      const auto* v = reply.member(name);
      return v && !v->is_null() ? static_cast<std::int32_t>(v->to_number<double>()) : 0;
    };
    return std::make_unique<TTavrinFileInfo>(number("document_id"), text("content_type"), text("filename"),
                                             number("file_size"), text("load_type"), text("load_params"), text("url"));
  } catch (const std::exception& e) {
    ErrorMSG(std::string("Error!: ") + e.what());
    return nullptr;
  }
}

std::unique_ptr<std::istream> TSysFile::GetFile(std::int32_t attach_id) {
  const std::unique_ptr<TTavrinFileInfo> info = GetFileInfo(attach_id);
  if (!info) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  const std::filesystem::path local = path / (std::to_string(attach_id) + info->GetExtention());
  _downloaded_fileName = local.string();
  const std::string link =
      !info->url.empty() ? info->url : backendUrl(Session->address, {"files", "get", Session->token, std::to_string(attach_id)});
  FileLock lock(local);
  if (auto in = openCachedFile(local)) return in;
  return GetRemoteFile(link, local, false);
}

std::unique_ptr<std::istream> TSysFile::GetPatternReport(const std::string& ReportId) {
  if (!isReportId(ReportId)) {
    _downloaded_fileName.clear();
    AddLogString("Template refused: the report id \"" + ReportId + "\" is not a decimal number");
    return nullptr;
  }
  std::filesystem::create_directories(path);
  const std::filesystem::path local = path / (ReportId + ".fr3");
  _downloaded_fileName = local.string();
  FileLock lock(local);
  if (auto in = openCachedFile(local)) return in;
  return GetRemoteFile(backendUrl(Session->address, {"template", ReportId}), local, false);
}

std::unique_ptr<std::istream> TSysFile::GetRemoteFile(const std::string& link, const std::filesystem::path& fname, bool) {
  const auto fetch = [&](std::ostream& out, const std::filesystem::path& part) {
    const HttpResult result = HttpCli.send(defaultClientRequest("GET", link), &out);
    out.flush();
    if (failsBlockingRequest(result)) {
      downloadFailed(failureText(result), link, part, 4096);
      return false;
    }
    AddLogString("");
    AddLogString("");
    AddLogString("GET (download) response headers:");
    AddLogString(joinLines(result.headerLines));
    return true;
  };
  auto in = downloadFile(fname, fetch, [&](const std::string& reason, const std::filesystem::path& part) {
    downloadFailed(reason, link, part, part.empty() ? 0 : 512);
  });
  if (in) AddLogString("File written");
  return in;
}

void TSysFile::downloadFailed(const std::string& message, const std::string& link,
                              const std::filesystem::path& received, std::size_t limit) {
  std::string text;
  if (!received.empty()) {
    text = receivedText(received, limit);
    std::error_code ec;
    std::filesystem::remove(received, ec);
  }
  ErrorMSG(message + "\r\n" + GetJsonErrorMsg(text) + "\r\nUrl: " + link);
  AddLogString("Error while downloading file!");
  AddLogString(message + "\r\nUrl: " + link);
  AddLogString(maskJsonSecrets(text));
}

std::string TSysFile::GetJsonErrorMsg(const std::string& text) {
  if (text.empty()) return {};
  try {
    const Envelope reply = parseEnvelope(text);
    if (std::string m = reply.text("Message"); !m.empty()) return m;
    return reply.text("SymbCode");
  } catch (const std::exception& e) {
    AddLogString(std::string("Error while parsing response json: ") + e.what());
    AddLogString("Error while parsing response json - text: " + maskSecrets(text));
    return {};
  }
}

// ---- upload ---------------------------------------------------------------------------------

void TSysFile::AppendStreamJSON() {
  if (g_boundary.empty()) g_boundary = kBoundary;
  boost::json::object part{{"token", Session ? Session->token : std::string()},
                           {"parent_id", std::to_string(_document_id)}};
  if (folder_id >= 0) part["folder_id"] = folder_id;
  httpContent += "--" + g_boundary + "\r\n";
  httpContent += "Content-Disposition: form-data; name=\"UploadData\"\r\n";
  httpContent += "Content-Type: Application/JSON\r\n";
  httpContent += "\r\n";
  httpContent += writeJson(part) + "\r\n";
}

bool TSysFile::AppendStream(const std::string& filename, bool islast) {
  LastUploadFilename = filename;
  if (g_boundary.empty()) g_boundary = kBoundary;
  httpContent += "--" + g_boundary + "\r\n";
  httpContent += "Content-Disposition: form-data; name=\"files[]\"; filename=\"" +
                 std::filesystem::path(filename).filename().string() + "\"\r\n";
  httpContent += "Content-Type: binary/octet-stream\r\n";
  httpContent += "\r\n";
  AddLogString("TSysFile.AppendStream " + filename);
  std::ifstream in(filename, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    AddLogString("TSysFile.AppendStream\r\nCannot read file " + filename);
    httpContent.clear();
    return false;
  }
  httpContent += bytes;
  httpContent += "\r\n";
  if (islast) AppendStreamTail();
  return true;
}

void TSysFile::AppendStreamTail() { httpContent += "--" + g_boundary + "--"; }

void TSysFile::Clear() { httpContent.clear(); }

std::string TSysFile::setupUploadAddress(const std::string& fallback) {
  TSysHttpQueryMethod http;
  // A failed setup post ends the whole upload call with its error.
  http.QuerySync({{"token", Session->token}, {"parent_id", _document_id}, {"attach_type", attach_type}},
                 Session->address + "/files/getFileSetup");
  std::string address = fallback;
  try {
    const Envelope reply = parseEnvelope(http.strResult);
    const auto* storage = reply.member("storage_type");
    if (reply.ok() && storage && jsonCellText(*storage) == "EXTERNAL") {
      const auto* server = reply.member("server_address");
      address = (server ? jsonCellText(*server) : std::string()) + "/files/upload" + "/";
      Options(address);
    }
  } catch (const std::exception& e) {
    ErrorMSG(std::string("Error!: ") + e.what());
  }
  return address;
}

void TSysFile::Options(const std::string& address) {
  HttpClient client;
  client.verifyPeer = HttpCli.verifyPeer;
  client.limits = HttpCli.limits;
  client.beforeHeaderSend = [](std::vector<std::string>& lines) {
    static const std::vector<std::string> added{
        "Access-Control-Allow-Origin: *", "Access-Control-Request-Method: POST",
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3", "Accept-Encoding: gzip, deflate", "Content-Length: 0"};
    // An added line replaces the client's own line of that name rather than doubling it.
    auto name = [](std::string_view line) { return line.substr(0, line.find(':')); };
    if (!lines.empty()) {
      const auto replaced = std::remove_if(lines.begin() + 1, lines.end(), [&](const std::string& line) {
        return std::any_of(added.begin(), added.end(), [&](const std::string& a) { return iequalsAscii(name(a), name(line)); });
      });
      lines.erase(replaced, lines.end());
    }
    lines.insert(lines.end(), added.begin(), added.end());
    AddLogString("");
    AddLogString("");
    AddLogString("OPTIONS request headers:");
    AddLogString(joinLines(lines));
  };
  const HttpResult result = client.send(defaultClientRequest("OPTIONS", address));
  AddLogString("");
  AddLogString("");
  AddLogString("OPTIONS response headers:");
  AddLogString(joinLines(result.headerLines));
  if (failsBlockingRequest(result)) throw HttpQueryError(failureText(result), result.error, result.status);
}

std::string TSysFile::prepareUpload() {
  uploadCancelled_ = false;
  return setupUploadAddress(Session->address + "/files/upload");
}

HttpRequest TSysFile::uploadRequest() {
  HttpRequest request = defaultClientRequest("POST", uploadAddress_);
  request.body = httpContent;
  return request;
}

void TSysFile::HttpUploadHeaders(std::vector<std::string>& lines) {
  std::string requestLine = lines.empty() ? std::string() : lines.front();
  if (auto at = requestLine.rfind("HTTP/1.0"); at != std::string::npos) requestLine.replace(at, 8, "HTTP/1.1");
  lines = {requestLine,
           "User-Agent: Mozilla/4.0",
           "Host: " + hostOf(uploadAddress_),
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
           "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3",
           "Accept-Encoding: gzip, deflate",
           "X-Compress: 1",
           "Connection: keep-alive",
           "Content-Type: multipart/form-data; boundary=" + g_boundary,
           "Content-Length: " + std::to_string(UploadSizeTotal)};
  AddLogString("");
  AddLogString("");
  AddLogString("POST upload request headers:");
  AddLogString(joinLines(lines));
}

void TSysFile::HttpUploadProcess(std::uint64_t block) {
  UploadSizeCurrent += block;
  if (onUploadProgress) onUploadProgress(*this, UploadSizeTotal, UploadSizeCurrent);
}

void TSysFile::Upload() {
  uploadAddress_ = prepareUpload();
  UploadSizeTotal = httpContent.size();
  asyncUpload_ = true;
  std::weak_ptr<TSysFile*> alive = self_;
  HttpCli.sendAsync(uploadRequest(), [alive](HttpResult result) {
    if (auto self = alive.lock(); self && *self) (*self)->HttpUploadDone(result);
  });
  UploadSizeCurrent = 0;
}

void TSysFile::UploadSync() {
  uploadAddress_ = prepareUpload();
  UploadSizeTotal = httpContent.size();
  asyncUpload_ = false;
  const HttpResult result = HttpCli.send(uploadRequest());
  HttpUploadDone(result);
  if (failsBlockingRequest(result)) throw HttpQueryError(failureText(result), result.error, result.status);
}

void TSysFile::UploadCancel() {
  uploadCancelled_ = true;
  HttpCli.abort();
  httpContent.clear();
}

void TSysFile::HttpUploadDone(const HttpResult& result) {
  AddLogString("");
  AddLogString("");
  AddLogString("POST upload response headers:");
  AddLogString(joinLines(result.headerLines));
  httpContent.clear();  // the body has gone out
  if (uploadCancelled_) return;
  rawStrResult = result.body;
  if (result.error == HttpError::Aborted) return;
  AddLogString("");
  AddLogString("");
  const std::string where = "\r\nUrl: " + uploadAddress_;
  bool ok = false;
  std::string errorText = rawStrResult + where;
  if (result.status == 200) {
    try {
      const Envelope reply = parseEnvelope(rawStrResult);
      if (reply.ok()) {
        ok = true;
        if (const auto* ids = reply.member("attach_id"); ids && ids->is_array())
          for (const auto& id : ids->get_array()) AttachesIds.push_back(static_cast<std::int32_t>(id.to_number<double>()));
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) errorText = GetJsonErrorMsg(rawStrResult) + where;
  }
  if (!ok) {
    AddLogString("Error while uploading file!");
    AddLogString(maskJsonSecrets(rawStrResult) + where);
    ErrorMSG(errorText);
  }
  if (onUploadDone) onUploadDone(*this);
}

}  // namespace ostrel
