// File service calls of Service: file information and bytes, upload setup and uploads.
#include "Multipart.h"
#include "Service.h"
#include "ServiceSupport.h"
#include "platform/Codec.h"
#include "platform/Json.h"

#include <filesystem>

namespace ostrel::demo {

namespace json = boost::json;

namespace {

// The type comes from the last extension only, compared without regard to ASCII case: "Scan.PNG"
// gives ".PNG" and so "image/png", while "a.tar.gz" gives ".gz" and a name with no extension gives
// "", both ending as application/octet-stream.
std::string contentTypeOf(const std::string& filename) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".png", "image/png"},       {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".pdf", "application/pdf"}, {".fr3", "application/xml"}, {".xml", "application/xml"},
      {".txt", "text/plain; charset=utf-8"}, {".html", "text/html; charset=utf-8"}};
  const std::string ext = std::filesystem::path(filename).extension().string();
  for (const auto& [e, type] : kTypes)
    if (iequalsAscii(e, ext)) return std::string(type);
  return "application/octet-stream";
}

// The plain base name of a file name as a client sent it, whatever its separators.
std::string baseName(const std::string& name) {
  // Both slash kinds split, so "C:\docs\a.txt" and "../a.txt" both yield "a.txt"; a name ending in
  // a separator, or one that is "." or "..", is stored as "file".
  const auto slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") base = "file";
  return base;
}


}  // namespace

HttpReply Service::fileBytes(const std::string& token, const std::string& id) {
  requireUser(token);
  const auto fileId = parseId(id);
  auto db = pool_.acquire();
  // This lookup passes true where fileInfo passes false, and it is the one that returns the stored
  // bytes; an id parseId rejects skips the database and gets the same 404 as a missing file.
  const auto file = fileId ? findFile(*db, *fileId, true) : std::nullopt;
  if (!file) return jsonReply(envelope("QUERY_USER_ERROR", "Файл не найден"), 404);
  return HttpReply{200, file->contentType, file->data, {}};
}

json::object Service::fileInfo(const json::object& request) {
  requireUser(member(request, "token"));
  const auto fileId = parseId(member(request, "document_id"));
  auto db = pool_.acquire();
  const auto file = fileId ? findFile(*db, *fileId, false) : std::nullopt;
  // This call answers in JSON, so a missing file becomes an error envelope rather than an HTTP
  // status.
  if (!file) return envelope("QUERY_USER_ERROR", "Файл не найден");
  return json::object{{"SymbCode", "OK"},
                      {"document_id", file->id},
                      {"content_type", file->contentType},
                      {"filename", file->filename},
                      {"file_size", file->size},
                      {"load_type", "DB"},
                      {"load_params", ""},
                      {"url", ""}};
}

json::object Service::fileSetup(const json::object& request) {
  requireUser(member(request, "token"));
  return json::object{{"SymbCode", "OK"}, {"storage_type", "INTERNAL"}, {"server_address", ""}};
}

json::object Service::upload(const HttpCall& call) {
  const auto boundary = formBoundary(call.contentType);
  if (!boundary) throw BadRequest("Ожидается multipart/form-data");
  std::vector<FormPart> parts;
  try {
    // Parser failures raised as std::invalid_argument become BadRequest, with the parser's text
    // appended.
    parts = parseForm(call.body, *boundary);
  } catch (const std::invalid_argument& e) {
    throw BadRequest(std::string("Некорректный запрос: ") + e.what());
  }
  const FormPart* meta = nullptr;
  // When several UploadData parts arrive, the last one wins; its JSON carries the token and target
  // ids, and the user is checked before anything is written.
  for (const FormPart& part : parts)
    if (part.name == "UploadData") meta = &part;
  if (!meta) throw BadRequest("Нет части UploadData");
  const json::object request = parseObject(meta->data);
  requireUser(member(request, "token"));
  const auto parent = parseId(member(request, "parent_id"));
  const std::string folder = member(request, "folder_id");

  auto db = pool_.acquire();
  Transaction tx(*db);
  Statement insert = db->prepare(
      "INSERT INTO files (parent_id, folder_id, filename, content_type, data, modified) "
      "VALUES (:parent, :folder, :name, :type, :data, :modified)");
  // Each files[] part becomes one row, and the transaction commits only after all of them are
  // inserted; ids come back in part order, and an upload with no files[] part returns an empty
  // attach_id list.
  json::array ids;
  for (const FormPart& part : parts) {
    if (part.name != "files[]") continue;
    const std::string name = baseName(part.filename);
    if (parent) insert.bind("parent", *parent);
    // The folder is bound only when it is a number of at most nine digits, which std::stol
    // converts without overflow; "12a" or a ten-digit id leaves it unbound.
    if (!digitsOf(folder).empty()) insert.bind("folder", std::int64_t{std::stol(folder)});
    insert.bind("name", name);
    insert.bind("type", contentTypeOf(name));
    // The blob is bound by position, as the fifth placeholder of the insert.
    insert.bindBlob(5, part.data);
    insert.bind("modified", utcNowText());
    insert.step();
    // The reset lets the one prepared statement run again for the next part, and lastInsertId is
    // read after each part's own insert.
    insert.reset();
    ids.emplace_back(db->lastInsertId());
  }
  tx.commit();
  return json::object{{"SymbCode", "OK"}, {"attach_id", std::move(ids)}};
}

}  // namespace ostrel::demo
