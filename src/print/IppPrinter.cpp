#include "print/IppPrinter.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace ostrel::print {
namespace {

using Ipp = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

constexpr std::size_t kChunk = 64 * 1024;  // in bytes, per write of the document
constexpr double kWaitSlice = 0.25;        // in seconds: how often a wait checks the deadline

// libcups keeps its password callback per thread: a printer that asks for a password gets
// none, rather than a prompt on the server's terminal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

bool hasKeyword(ipp_attribute_t* attr, const char* value) {
  for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
    const char* s = ippGetString(attr, i, nullptr);
    if (s && std::strcmp(s, value) == 0) return true;
  }
  return false;
}

bool hasEnum(ipp_attribute_t* attr, int value) {
  for (int i = 0, n = ippGetCount(attr); i < n; ++i)
    if (ippGetInteger(attr, i) == value) return true;
  return false;
}

std::string statusText(ipp_t* response) {
  std::string text = ippErrorString(ippGetStatusCode(response));
  if (ipp_attribute_t* m = ippFindAttribute(response, "status-message", IPP_TAG_TEXT))
    if (const char* s = ippGetString(m, 0, nullptr); s && *s) text += " (" + std::string(s) + ")";
  return text;
}

}  // namespace

IppPrinter::IppPrinter(const std::string& uri, Clock::time_point deadline) : deadline_(deadline) {
  std::array<char, 32> scheme{};
  std::array<char, 256> user{}, host{};
  std::array<char, 1024> resource{};
  int port = 0;
  const http_uri_status_t parsed =
      httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme.data(), scheme.size(), user.data(), user.size(),
                      host.data(), host.size(), &port, resource.data(), resource.size());
  const std::string kind = scheme.data();
  if (parsed < HTTP_URI_STATUS_OK || (kind != "ipp" && kind != "ipps") || !host[0])
    throw PrintError("the printer's address is not an ipp:// or ipps:// URI");
  resource_ = resource.data();
  place_ = std::string(host.data()) + ":" + std::to_string(port);
  // The printer-uri attribute without the user part, which may hold a password.
  std::array<char, 2048> clean{};
  httpAssembleURI(HTTP_URI_CODING_MOST, clean.data(), clean.size(), kind.c_str(), nullptr, host.data(), port,
                  resource.data());
  uri_ = clean.data();

  cupsSetPasswordCB2(noPassword, nullptr);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left <= 0) throw PrintError("the printer at " + place_ + " was not reached in time");
  const http_encryption_t encryption = kind == "ipps" ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
  http_ = httpConnect2(host.data(), port, nullptr, AF_UNSPEC, encryption, 1, static_cast<int>(left), nullptr);
  if (!http_) {
    if (Clock::now() >= deadline_) throw PrintError("the printer at " + place_ + " was not reached in time");
    const int error = errno;
    throw PrintError("the printer at " + place_ + " cannot be reached: " +
                     (error ? std::strerror(error) : cupsLastErrorString()));
  }
  httpSetTimeout(http_, kWaitSlice, &IppPrinter::keepWaiting, this);
}

IppPrinter::~IppPrinter() {
  if (http_) httpClose(http_);
}

int IppPrinter::keepWaiting(http_t*, void* self) {
  return Clock::now() < static_cast<IppPrinter*>(self)->deadline_ ? 1 : 0;
}

void IppPrinter::fail(const std::string& what) const {
  if (Clock::now() >= deadline_) throw PrintError("the printer at " + place_ + " did not answer in time");
  throw PrintError(what + ": " + cupsLastErrorString());
}

PrinterStatus IppPrinter::status() {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
  static const char* const wanted[] = {"printer-state",           "printer-state-message",
                                       "printer-is-accepting-jobs", "document-format-supported",
                                       "operations-supported",      "page-delivery-supported"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  Ipp response(cupsDoRequest(http_, request, resource_.c_str()), ippDelete);  // frees the request
  if (!response) fail("the printer at " + place_ + " did not tell its state");
  if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
    throw PrintError("the printer at " + place_ + " did not tell its state: " + statusText(response.get()));

  PrinterStatus status;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
    status.stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
    if (const char* s = ippGetString(a, 0, nullptr)) status.message = s;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
    status.accepting = ippGetBoolean(a, 0) != 0;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "document-format-supported", IPP_TAG_MIMETYPE))
    status.printsPdf = hasKeyword(a, "application/pdf") || hasKeyword(a, "application/octet-stream");
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "operations-supported", IPP_TAG_ENUM))
    status.printJob = hasEnum(a, IPP_OP_PRINT_JOB);
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "page-delivery-supported", IPP_TAG_KEYWORD))
    status.reversesPages = hasKeyword(a, "reverse-order");
  return status;
}

int IppPrinter::print(const PrintJob& job) {
  // A printer busy with another job asks to be asked again: it is, with growing pauses, while
  // the deadline allows.
  for (std::chrono::milliseconds pause(100);; pause = std::min(pause * 2, std::chrono::milliseconds(2000))) {
    Ipp response = send(job);
    const ipp_status_t status = ippGetStatusCode(response.get());
    if (status == IPP_STATUS_ERROR_BUSY && Clock::now() + pause < deadline_) {
      std::this_thread::sleep_for(pause);
      continue;
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
      throw PrintError("the printer at " + place_ + " refused the job: " + statusText(response.get()));
    ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
    if (!id) throw PrintError("the printer at " + place_ + " accepted the job without a job id");
    return ippGetInteger(id, 0);
  }
}

std::unique_ptr<ipp_t, void (*)(ipp_t*)> IppPrinter::send(const PrintJob& job) {
  Ipp request(ippNewRequest(IPP_OP_PRINT_JOB), ippDelete);
  ipp_t* r = request.get();
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri_.c_str());
  if (!job.userName.empty())
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, job.userName.c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.jobName.c_str());
  ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
  ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", job.copies);
  if (job.collate) {
    ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
                 *job.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
  }
  if (job.reverseByPrinter) ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, "page-delivery", nullptr, "reverse-order");

  // Chunked: the length the library would declare covers the document but not the request
  // before it, so a fixed length cuts the document's end.
  http_status_t sent = cupsSendRequest(http_, r, resource_.c_str(), CUPS_LENGTH_VARIABLE);
  for (std::size_t at = 0; sent == HTTP_STATUS_CONTINUE && at < job.document.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, job.document.size() - at);
    sent = cupsWriteRequestData(http_, job.document.data() + at, n);
  }
  if (sent != HTTP_STATUS_CONTINUE) fail("the job could not be sent to the printer at " + place_);
  Ipp response(cupsGetResponse(http_, resource_.c_str()), ippDelete);
  if (!response) fail("the printer at " + place_ + " did not answer the job");
  return response;
}

}  // namespace ostrel::print
