// The backend's file service: documents and templates downloaded into a per-user folder and
// reused from there, and multipart uploads of local files.
#pragma once

#include "backend/UTavrinSession.h"
#include "platform/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class TTavrinFileInfo {
 public:
  TTavrinFileInfo() = default;
  TTavrinFileInfo(std::int32_t attach_id, std::string content_type, std::string filename, std::int32_t file_size,
                  std::string load_type, std::string load_params, std::string url)
      : attach_id(attach_id),
        content_type(std::move(content_type)),
        filename(std::move(filename)),
        file_size(file_size),
        load_type(std::move(load_type)),
        load_params(std::move(load_params)),
        url(std::move(url)) {}

  // Extension of the file's own name, dot included; directories in the name do not count.
  std::string GetExtention() const;

  std::int32_t attach_id = 0;
  std::string content_type;
  std::string filename;
  std::int32_t file_size = 0;
  std::string load_type;
  std::string load_params;
  std::string url;  // a direct download address; may be empty
};

class TSysFile {
 public:
  inline static const std::string kBoundary = "---------------------------20749591468514231891185997562";

  // Download side: files go below <user data>/Tavrin7/<scheme name>/<dir>.
  TSysFile(TTavrinSession* Session, const std::string& dir);
  // Upload side: files are attached to `document_id`, into `folder_id` when it is 0 or more.
  TSysFile(TTavrinSession* Session, std::int32_t document_id, std::string attach_type, std::int32_t folder_id);
  ~TSysFile();
  TSysFile(const TSysFile&) = delete;
  TSysFile& operator=(const TSysFile&) = delete;

  // ---- download ----
  // The local copy of a document, fetched when there is none; nullptr when it cannot be had.
  std::unique_ptr<std::istream> GetFile(std::int32_t attach_id);
  std::unique_ptr<TTavrinFileInfo> GetFileInfo(std::int32_t document_id);
  // The template of a report from the local cache, downloaded from the backend when missing or
  // unreadable; nullptr when it cannot be had. DownloadedFileName names the local file in
  // every case. A report id that is not a decimal number is refused before any use.
  std::unique_ptr<std::istream> GetPatternReport(const std::string& ReportId);
  // Fetches `link` into `fname` (whose folder must exist) and opens it. The file appears
  // complete or not at all. `renameFile` has no effect.
  std::unique_ptr<std::istream> GetRemoteFile(const std::string& link, const std::filesystem::path& fname,
                                              bool renameFile = false);
  // The error text of a JSON reply: its "Message", else its "SymbCode".
  static std::string GetJsonErrorMsg(const std::string& text);
  void ErrorMSG(const std::string& text);
  const std::string& DownloadedFileName() const { return _downloaded_fileName; }
  const std::string& ActualDownloadedFileName() const { return actual_downloaded_fileName; }

  // ---- upload ----
  void AppendStreamJSON();
  bool AppendStream(const std::string& filename, bool islast);
  void AppendStreamTail();
  void Upload();      // completion arrives later on the main thread
  void UploadSync();  // raises HttpQueryError like any blocking POST
  void UploadCancel();
  void Clear();
  std::int32_t document_id() const { return _document_id; }
  const std::string& body() const { return httpContent; }

  HttpClient HttpCli;  // downloads and uploads
  std::string g_boundary;
  std::string attach_type;
  std::string rawStrResult;
  std::string LastUploadFilename;
  std::int32_t folder_id = -1;
  std::vector<std::int32_t> AttachesIds;
  std::function<void(TSysFile&, std::uint64_t total, std::uint64_t sent)> onUploadProgress;
  std::function<void(TSysFile&)> onUploadDone;
  std::uint64_t UploadSizeTotal = 0;
  std::uint64_t UploadSizeCurrent = 0;
  std::int32_t mode = 0;
  std::function<void(TSysFile&, const std::string&)> onError;
  std::filesystem::path path;  // local folder of the download side
  TTavrinSession* Session;     // not owned

 private:
  std::string prepareUpload();
  std::string setupUploadAddress(const std::string& fallback);
  void Options(const std::string& address);
  void HttpUploadHeaders(std::vector<std::string>& lines);
  void HttpUploadProcess(std::uint64_t block);
  void HttpUploadDone(const HttpResult& result);
  HttpRequest uploadRequest();
  void downloadFailed(const std::string& message, const std::string& link, const std::filesystem::path& received,
                      std::size_t limit);

  std::int32_t _document_id = 0;
  std::string httpContent;  // the multipart body under construction
  std::string uploadAddress_;
  bool uploadCancelled_ = false;
  bool asyncUpload_ = false;
  std::shared_ptr<TSysFile*> self_;  // lets posted callbacks see whether the object is gone
  std::string _downloaded_fileName;
  std::string actual_downloaded_fileName;
};

}  // namespace ostrel
