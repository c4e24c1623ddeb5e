/*
 * Sends one backend call and turns its reply into an outcome. A subclass supplies the request body
 * through GetQueryBody, and the owned HTTP method posts it to the session address followed by the
 * service path. QueryDone reads the HTTP method's result and fills ErrorCode, ErrorMessage,
 * fQueryError and ParamsOut. Its PreParseAction and SuccessAction hooks let subclasses see the raw
 * text and the accepted envelope. The constructor routes the HTTP method's completion to
 * QueryDone, and the async flag set by Query or QuerySync decides whether onQueryDone is then
 * called.
 */
#include "backend/TavrinServerMethod.h"

#include "backend/BackendApi.h"
#include "log/SecretMask.h"
#include "log/syslog.h"
#include "platform/Json.h"
#include "platform/MainThread.h"

namespace ostrel {

TTavrinServerMethod::TTavrinServerMethod(TTavrinSession* session, std::string service)
    : HttpQueryMethod(std::make_unique<TSysHttpQueryMethod>()), Session(session), Service(std::move(service)) {
  // The token is registered with the secret mask before any request is built, so logged request
  // bodies passed through maskJsonSecrets can hide it.
  if (Session) registerSecret(Session->token);
  // The callback captures this, and the HTTP method is owned by this object, so the callback
  // cannot outlive it through this member.
  HttpQueryMethod->onQueryDone = [this](TSysHttpQueryMethod&) { QueryDone(); };
}

TTavrinServerMethod::~TTavrinServerMethod() {
  Aborting = true;
  // The HTTP method, whose callback points back here, is released before ParamsOut and the other
  // members are destroyed.
  HttpQueryMethod.reset();
  ParamsOut.Clear();
}

// Without a session the address is the bare service path, e.g. "/report/getHTMLReport".
std::string TTavrinServerMethod::address() const { return (Session ? Session->address : std::string()) + Service; }

void TTavrinServerMethod::QuerySync() {
  const boost::json::object body = GetQueryBody();
  // async stays false for the whole call, so QueryDone does not invoke onQueryDone here; the
  // caller reads the outcome after QuerySync returns.
  async = false;
  try {
    HttpQueryMethod->QuerySync(body, address());
  } catch (const std::exception& e) {
    // Transport exceptions are logged with secrets masked and then judged by QueryDone from
    // whatever state the HTTP method holds, so QuerySync does not pass them on.
    AddLogString(" Exception with query json: " + maskJsonSecrets(writeJson(body)) + " Exception msg: " + e.what());
    QueryDone();
  }
}

void TTavrinServerMethod::Query() {
  const boost::json::object body = GetQueryBody();
  async = true;
  HttpQueryMethod->Query(body, address());
}

void TTavrinServerMethod::QueryDone() {
  MainThread::processPending();
  const TSysHttpQueryMethod& http = *HttpQueryMethod;
  if (http.canceled) {
    ErrorCode = "OK";  // a cancelled call counts as no error
  } else if (http.httpcode != 200) {
    fQueryError = qeDBMessage;
    ErrorCode = "QUERY_USER_ERROR";
    // 404 maps to the no-connection text and 500 to the server-error text; any other non-200 code,
    // e.g. 403, gets the unknown-error text.
    ErrorMessage = http.httpcode == 404 ? kNoConnection : http.httpcode == 500 ? kServerError : kUnknownError;
  } else {
    const std::string text = http.strResult;
    // Output parameters are cleared only when a 200 reply arrives; after a cancel or an HTTP
    // error, ParamsOut keeps what the previous call left.
    ParamsOut.Clear();
    std::string code;
    try {
      const Envelope envelope = parseEnvelope(text);
      PreParseAction(text);
      // A reply without a code gives "", which matches no branch below, so fQueryError and
      // ErrorMessage keep their earlier values.
      code = envelope.code.value_or("");
      ErrorCode = code;
      if (code == "OK") {
        SuccessAction(envelope);
        // If AddFromJson throws, the catch below keeps ErrorCode as the code already read, here
        // "OK", while setting fQueryError and the message.
        if (const auto* out = envelope.member("OutParams"); out && out->is_array()) ParamsOut.AddFromJson(*out);
      } else if (code == "QUERY_USER_ERROR" || code == "QUERY_ERROR") {
        fQueryError = qeDBMessage;
        ErrorMessage = envelope.message;
      } else if (code == "INVALID_TOKEN" || code == "TOKEN_EXPIRED") {
        doAuthRestart = true;
        // Token failures are reported as AUTH_RESTART; any other unknown code stays in ErrorCode
        // as sent, with fQueryError unchanged.
        ErrorCode = "AUTH_RESTART";
      }
    } catch (const std::exception&) {
      fQueryError = qeDBMessage;
      // When parsing fails before a code is read, code is still empty and so is ErrorCode.
      ErrorCode = code;
      ErrorMessage = "Server Error!";
    }
  }
  if (async && onQueryDone) onQueryDone(*this);
}

// Only the raw reply text is dropped; ParamsOut and the error fields keep their values.
void TTavrinServerMethod::Clear() { HttpQueryMethod->strResult.clear(); }

TTavrinDelayedReportDataMethod::TTavrinDelayedReportDataMethod(TTavrinSession* session, std::string report_id,
                                                               int fetchcount)
    : TTavrinServerMethod(session, "/report/getReportResult"), report_id(std::move(report_id)) {
  fFetchCount = fetchcount;
}

boost::json::object TTavrinDelayedReportDataMethod::GetQueryBody() {
  return {{"token", Session ? Session->token : std::string()}, {"report_id", report_id}};
}

TTavrinHTMLReportMethod::TTavrinHTMLReportMethod(TTavrinSession* session, std::string report_id,
                                                 std::string QueryMethodName, std::string Criteries)
    : TTavrinServerMethod(session, "/report/getHTMLReport"),
      report_id(std::move(report_id)),
      criteries(std::move(Criteries)) {
  fQueryName = std::move(QueryMethodName);
  fFetchCount = 1;
}

// report_code is not set by the constructor, so it is sent empty unless the caller assigns it
// before the query.
boost::json::object TTavrinHTMLReportMethod::GetQueryBody() {
  return {{"token", Session ? Session->token : std::string()},
          {"report_id", report_id},
          {"report_code", report_code},
          {"query_name", fQueryName},
          {"criteries", criteries}};
}

}  // namespace ostrel
