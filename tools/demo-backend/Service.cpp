/*
 * Turns one HTTP call into one reply. handle wraps route and converts the exceptions thrown by
 * handlers into JSON envelopes, with a status that depends on the method. route splits the decoded
 * path and dispatches by method and segment count, and the token handlers check their token
 * against the shared TokenStore before they use the database. The sign-in hash is computed once at
 * construction, and delayed runs execute on a one-thread pool that the destructor joins.
 */
#include "Service.h"

#include "ServiceSupport.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "tasks/ULoginTask.h"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <regex>

namespace ostrel::demo {

namespace json = boost::json;

Service::Service(ConnectionPool& pool, TokenStore& tokens, Settings settings)
    : pool_(pool), tokens_(tokens), settings_(std::move(settings)) {
  // authenticate compares each sign-in against this hash; it is computed before the password is
  // cleared.
  passHash_ = passwordHash(settings_.user, settings_.password);
  settings_.password.clear();  // only the hash is kept
}

// join waits for queued and running delayed runs, so none is still executing once the Service is
// gone.
Service::~Service() { delayed_.join(); }

std::string Service::loggable(const std::string& target) {
  static const std::regex kToken("[0-9a-fA-F]{32,}");
  return std::regex_replace(target, kToken, "***");
}

HttpReply Service::handle(const HttpCall& call) {
  try {
    // For the three client errors, POST callers read the failure from the envelope with status
    // 200, while other methods get 403 or 400. Database and other errors give 500 for every
    // method.
    return route(call);
  } catch (const TokenRefused& e) {
    return jsonReply(envelope(e.code, e.what()), call.method == "POST" ? 200 : 403);
  } catch (const UserError& e) {
    return jsonReply(envelope("QUERY_USER_ERROR", e.what()), call.method == "POST" ? 200 : 400);
  } catch (const BadRequest& e) {
    return jsonReply(envelope("QUERY_ERROR", e.what()), call.method == "POST" ? 200 : 400);
  } catch (const SqlError& e) {
    return jsonReply(envelope("QUERY_ERROR", std::string("Ошибка базы данных: ") + e.what()), 500);
  } catch (const std::exception& e) {
    return jsonReply(envelope("QUERY_ERROR", std::string("Внутренняя ошибка: ") + e.what()), 500);
  }
}

HttpReply Service::route(const HttpCall& call) {
  // Anything that is not an origin-form path with an optional query is answered 404.
  const auto url = boost::urls::parse_origin_form(call.target);
  if (!url) return jsonReply(envelope("NOT_FOUND", "Неверный адрес"), 404);
  std::vector<std::string> path;
  // Segments come percent-decoded, so an escaped token still matches.
  for (const std::string segment : url->segments()) path.push_back(segment);
  // True when the path starts with the given segments; the callers check the exact segment count
  // separately.
  const auto is = [&](std::initializer_list<std::string_view> prefix) {
    if (path.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (const auto p : prefix)
      if (path[i++] != p) return false;
    return true;
  };

  // Answered before method routing, and for any path.
  if (call.method == "OPTIONS") {
    // Pre-flight of browser-side uploads.
    HttpReply reply{204, "", "", {}};
    reply.headers = {{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type, X-Compress"},
                     {"Access-Control-Max-Age", "600"}};
    return reply;
  }

  if (call.method == "GET") {
    if (path.size() == 2 && is({"in-params"})) return inParams(path[1]);
    if (path.size() == 2 && is({"data-list"})) return dataList(path[1]);
    if (path.size() == 3 && is({"data"})) return data(path[1], path[2]);
    if (path.size() == 4 && is({"files", "get"})) return fileBytes(path[2], path[3]);
    if (path.size() == 2 && is({"template"})) return templateBytes(path[1]);
  }

  if (call.method == "POST") {
    // A trailing slash is accepted here; it leaves an empty third segment.
    if ((path.size() == 2 || (path.size() == 3 && path[2].empty())) && is({"files", "upload"}))
      return jsonReply(upload(call));
    if (path.size() == 2 && is({"authorize", "register"})) return jsonReply(registerGuest(call.body));
    // Any other POST is looked up by its two segments joined with a slash, such as "query/run".
    // The body is parsed as an object only when a name matches.
    const std::string name = path.size() == 2 ? path[0] + "/" + path[1] : std::string();
    using Handler = json::object (Service::*)(const json::object&);
    static const std::pair<std::string_view, Handler> kCalls[] = {
        {"authorize/auth", &Service::authenticate},       {"authorize/unregister", &Service::unregister},
        {"query/run", &Service::queryRun},                {"report/prepare", &Service::prepareRun},
        {"report/runDelayed", &Service::runDelayed},      {"report/getReportResult", &Service::reportResult},
        {"report/getHTMLReport", &Service::htmlReport},   {"files/getFileInfo", &Service::fileInfo},
        {"files/getFileSetup", &Service::fileSetup},
    };
    for (const auto& [n, handler] : kCalls)
      if (n == name) return jsonReply((this->*handler)(parseObject(call.body)));
  }

  // Reached by other methods, and by GET or POST paths that match no route.
  return jsonReply(envelope("NOT_FOUND", "Неизвестный запрос"), 404);
}

std::int64_t Service::reportOfRun(const std::string& token) {
  // The token is parsed as a path so a percent-encoded token is decoded the same way route decodes
  // its segments.
  const std::string path = "/" + token;  // the view below points into it
  const auto url = boost::urls::parse_origin_form(path);
  if (!url || url->segments().empty()) return 0;
  TokenInfo info;
  // A token that is not valid gives 0, and so does a valid token that is not a run token.
  if (tokens_.find(std::string(*url->segments().begin()), info) != TokenState::Valid) return 0;
  return info.kind == TokenInfo::Kind::Run ? info.reportId : 0;
}

TokenInfo Service::requireUser(const std::string& token) {
  TokenInfo info;
  switch (tokens_.find(token, info)) {
    case TokenState::Unknown: throw TokenRefused("INVALID_TOKEN", "Сессия не найдена, войдите снова");
    case TokenState::Expired: throw TokenRefused("TOKEN_EXPIRED", "Срок действия сессии истёк, войдите снова");
    case TokenState::Valid: break;
  }
  // Run tokens pass as well as user tokens; only guest tokens are refused here.
  if (info.kind == TokenInfo::Kind::Guest) throw TokenRefused("INVALID_TOKEN", "Вход не выполнен");
  return info;
}

std::string Service::userTokenOf(const std::string& token, const TokenInfo& info) const {
  // A run token stands for its parent token; any other token is normalised.
  return info.kind == TokenInfo::Kind::Run ? info.parent : TokenStore::normalise(token);
}

// ---- sign-in ----

json::object Service::registerGuest(const std::string& body) {
  // Clients put the project name in without escaping; a name that breaks the JSON is refused.
  const json::object request = parseObject(body);
  // Answers OK with a new guest token, which authenticate later binds to the user.
  return json::object{{"SymbCode", "OK"}, {"token", tokens_.issueGuest(member(request, "project"))}};
}

json::object Service::authenticate(const json::object& request) {
  const std::string token = member(request, "token");
  TokenInfo info;
  switch (tokens_.find(token, info)) {
    case TokenState::Unknown: return envelope("INVALID_TOKEN", "Сессия не найдена, зарегистрируйтесь снова");
    case TokenState::Expired: return envelope("TOKEN_EXPIRED", "Срок действия сессии истёк");
    case TokenState::Valid: break;
  }
  // Only a guest token can be bound, so a token already tied to the user is refused.
  if (info.kind != TokenInfo::Kind::Guest) return envelope("INVALID_TOKEN", "Сессия уже привязана к пользователю");
  // The login compares case-insensitively, and the sent hash is upper-cased before it is compared
  // with the stored upper-case hex.
  const bool loginMatches = equalsIgnoreCase(member(request, "login"), settings_.user);
  const bool hashMatches = constantTimeEquals(toUpper(member(request, "passhash")), passHash_);
  // A wrong login, a wrong hash and a failed bind all get the same message, so the reply does not
  // tell which one failed.
  if (!loginMatches || !hashMatches || !tokens_.bindUser(token, settings_.user))
    return envelope("INVALID_LOGIN_OR_PASSWORD", "Неверный логин или пароль");
  return json::object{{"SymbCode", "OK"},
                      {"token", TokenStore::normalise(token)},
                      {"login", settings_.user},
                      {"OutParams", json::array()}};
}

json::object Service::unregister(const json::object& request) {
  const std::string token = member(request, "token");
  // Throws for unknown, expired or guest tokens, so a token that fails this check is never
  // dropped.
  requireUser(token);
  tokens_.drop(token);
  return json::object{{"SymbCode", "OK"}, {"OutParams", json::array()}};
}

// ---- named queries ----

json::object Service::queryRun(const json::object& request) {
  requireUser(member(request, "token"));
  const std::string name = member(request, "queryName");
  ParamValues params;
  if (const auto* p = request.if_contains("params"); p && p->is_object())
    for (const auto& [key, value] : p->get_object()) params[std::string(key)] = jsonCellText(value);
  // The "0" prefix keeps stol from seeing an empty string. A missing count becomes 0, which below
  // means all rows.
  const long count = std::stol("0" + digitsOf(member(request, "count")));
  const long start = std::stol("0" + digitsOf(member(request, "start_count")));

  auto db = pool_.acquire();
  const auto sql = namedQuery(*db, name);
  // A missing query is returned as an error envelope rather than thrown.
  if (!sql) return envelope("QUERY_ERROR", "Запрос не найден: " + name);
  Statement statement = db->prepare(*sql);
  bindNamed(statement, params);
  json::object cursor = resultSet(statement, DateStyle::DayMonthYear, start, count > 0 ? count : -1);
  // ROW_COUNT is the number of rows returned after start and count are applied, not the query's
  // total.
  const auto rows = static_cast<std::int64_t>(cursor.at("list").as_array().size());
  return json::object{{"SymbCode", "OK"},
                      {"OutParams", json::array{outParam("RESULT", "CURSOR", std::move(cursor)),
                                                outParam("ROW_COUNT", "NUMBER", rows)}}};
}

}  // namespace ostrel::demo
