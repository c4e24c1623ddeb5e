// The demo backend's requests, apart from sockets: one HTTP request in, one reply out.
//
// Sign-in: POST /authorize/register {"project"} gives a guest token; POST /authorize/auth
// {"token", "login", "passhash", "authtoken"} binds it to the user when the hash (MD5 of the
// upper-cased login and the password, Windows-1251, upper-case hex) matches; POST
// /authorize/unregister {"token"} ends it.
//
// Report runs: POST /report/prepare {"token", "report_id", "params": {NAME: value}} answers
// {"SymbCode": "OK", "reportrun": RUN}. RUN is the token a report request carries: it selects
// the report and its parameter values for GET /in-params/RUN, /data-list/RUN and
// /data/RUN/QUERY. POST /report/runDelayed {"token", "report_id", NAME: value...} stores a run,
// computes it in the background and answers {"run_id", "reportrun"}; when the run ends, every
// push connection of the user gets {"type": "REPORT_READY", "data": {...}}; POST
// /report/getReportResult {"token", "report_id"} returns its cursors.
//
// Replies to POST requests are envelopes {"SymbCode", "Message", "OutParams"} with status 200;
// a token that is not known gives "INVALID_TOKEN", one past its lifetime "TOKEN_EXPIRED".
#pragma once

#include "Catalog.h"
#include "Database.h"
#include "Tokens.h"

#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::demo {

struct Settings {
  std::string user = "demo";      // the one user who may sign in
  std::string password = "demo";  // a documented demo default; set your own with --password
  std::chrono::seconds tokenLifetime{8 * 3600};  // without use
};

struct HttpCall {
  std::string method;
  std::string target;  // path and query, as in the request line
  std::string contentType;
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Service {
 public:
  // Sends a text to every push connection of a user.
  using Push = std::function<void(const std::string& login, const std::string& text)>;

  Service(ConnectionPool& pool, TokenStore& tokens, Settings settings);
  ~Service();  // waits for delayed runs in progress
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Set before requests arrive; delayed runs call it from their own thread.
  void setPush(Push push) { push_ = std::move(push); }
  // Waits for the delayed runs in progress; none start afterwards.
  void finishDelayed() { delayed_.join(); }
  HttpReply handle(const HttpCall& call);

  struct SampleRun {
    std::int64_t reportId = 0;
    std::string name;
    std::string reportrun;
    bool delayed = false;  // started as a delayed run; report requests add "delayed_rep"
  };
  // Signs the user in and prepares a run of every sample report with its defaults (delayed
  // ones are started), so that an operator can open them at once.
  std::vector<SampleRun> sampleRuns();
  // The report a run token (as it stands in a path, maybe percent-encoded) was made for; 0 for
  // any other token.
  std::int64_t reportOfRun(const std::string& token);

  // The target with tokens hidden, for logs.
  static std::string loggable(const std::string& target);

 private:
  HttpReply route(const HttpCall& call);

  // GET
  HttpReply inParams(const std::string& token);
  HttpReply dataList(const std::string& token);
  HttpReply data(const std::string& token, const std::string& query);
  HttpReply fileBytes(const std::string& token, const std::string& id);
  HttpReply templateBytes(const std::string& id);
  // POST, JSON in and out
  boost::json::object registerGuest(const std::string& body);
  boost::json::object authenticate(const boost::json::object& request);
  boost::json::object unregister(const boost::json::object& request);
  boost::json::object queryRun(const boost::json::object& request);
  boost::json::object prepareRun(const boost::json::object& request);
  boost::json::object runDelayed(const boost::json::object& request);
  boost::json::object reportResult(const boost::json::object& request);
  boost::json::object htmlReport(const boost::json::object& request);
  boost::json::object fileInfo(const boost::json::object& request);
  boost::json::object fileSetup(const boost::json::object& request);
  boost::json::object upload(const HttpCall& call);

  // The caller's token; throws TokenRefused unless it is a live user or run token.
  TokenInfo requireUser(const std::string& token);
  std::string userTokenOf(const std::string& token, const TokenInfo& info) const;
  void computeDelayed(std::int64_t runId, ReportDef report, ParamValues params, std::string login);

  ConnectionPool& pool_;
  TokenStore& tokens_;
  Settings settings_;
  std::string passHash_;  // what the user's sign-in must send
  Push push_;
  boost::asio::thread_pool delayed_{1};
};

}  // namespace ostrel::demo
