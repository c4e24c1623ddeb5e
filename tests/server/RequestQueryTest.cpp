#include "server/RequestQuery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::server {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const RequestVariables& variables) {
  Pairs out;
  for (const auto& v : variables) out.emplace_back(v.name, v.value);
  return out;
}

struct Case {
  const char* what;
  bool post;
  std::string target, body;
  std::optional<std::string> report;
  Pairs variables;
  std::string error = {};
};

TEST(RequestQuery, GetAndPostTable) {
  const std::vector<Case> cases = {
      {"report, token and one more", false, "/?report=15&reportrun=tok&name=Ivan", "", "15",
       {{"reportrun", "'tok'"}, {"name", "'Ivan'"}}},
      {"path plays no part, names any case, written names kept", false, "/some/page?REPORT=15&Format=pdf&Name=a", "",
       "15", {{"Name", "'a'"}}},
      {"every consumed name", false,
       "/?report=1&format=pdf&multipage=1&pagenav=1&pagerange=1-2&sessionid=s&cacheid=c&print=1&prn=1&getvariable=x"
       "&pages=1&copies=2&collate=1&reverse=0&printer=p&title=T&DPI=150&quality=80&sheets=page&separator=;&pdfa=1",
       "", "1", {{"title", "'T'"}}},
      {"GET values are decoded twice", false, "/?report=1&a=%2541&b=%252B&c=%2B&d=a+b", "", "1",
       {{"a", "'A'"}, {"b", "'+'"}, {"c", "' '"}, {"d", "'a b'"}}},
      {"an encoded & splits after the first decoding", false, "/?report=1&v=a%26b", "", "1",
       {{"v", "'a'"}, {"b", "''"}}},
      {"duplicates kept in order, empty pairs skipped", false, "/?a=1&&report=2&a=2&flag", "", "2",
       {{"a", "'1'"}, {"a", "'2'"}, {"flag", "''"}}},
      {"report decoded too, UTF-8", false, "/?report=%25D0%25BE%D1%82", "", "от", {}},
      {"loose percent signs stay", false, "/?report=1&p=100%25&q=%zz", "", "1", {{"p", "'100%'"}, {"q", "'%zz'"}}},
      {"not UTF-8", false, "/?report=1&v=%FF", "", "1", {}, "Request parameters must be UTF-8 text"},
      {"no report: not a report request", false, "/index.html?x=1", "", std::nullopt, {{"x", "'1'"}}},
      {"POST body as it stands, values decoded once", true, "/", "Report=15&reportrun=t&v=a%2Bb&w=x+y", "15",
       {{"reportrun", "'t'"}, {"v", "'a+b'"}, {"w", "'x y'"}}},
      {"POST ignores the target's query", true, "/?report=9", "v=1", std::nullopt, {{"v", "'1'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestQuery q = c.post ? parsePostBody(c.target, c.body) : parseGetTarget(c.target);
    EXPECT_EQ(q.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(q.reportName, c.report);
    EXPECT_EQ(pairs(q.variables), c.variables);
  }
}

TEST(RequestQuery, OwnParametersAndTokenForms) {
  const RequestQuery q = parseGetTarget("/css/x.css?FORMAT=PDF&format=html&reportrun=a%2520b&report=3");
  ASSERT_NE(q.param("format"), nullptr);
  EXPECT_EQ(*q.param("format"), "PDF");  // the first one counts
  EXPECT_EQ(q.path, "/css/x.css");
  // Both the once-decoded and the final form are masked in logs.
  EXPECT_EQ(q.secrets, (std::vector<std::string>{"a%20b", "a b"}));
}

TEST(RequestQuery, LoggedTargetsMaskSecretValuesByPlace) {
  // Masked by place, so the answer does not matter: a bad parameter before the token, a token
  // too short to register, a token holding line ends, an unknown method's target.
  const struct {
    std::string target, logged;
  } cases[] = {
      {"/?v=%FF&reportrun=s3cr3t-token-1&report=1", "/?v=\xFF&reportrun=***&report=1"},
      {"/?report=1&REPORTRUN=e&x=e", "/?report=1&REPORTRUN=***&x=e"},
      {"/?report=1&reportrun=tok%0D%0Aen%1B&x=1", "/?report=1&reportrun=***&x=1"},
      {"/?password=pa+ss&Token=t%26k=1&a=b", "/?password=***&Token=***&k=1&a=b"},
      {"/?reportrun&reportrun=&=x&a=%0A", "/?reportrun&reportrun=***&=x&a=%0A"},
      {"/?a=1&reportrun%3Dtok-by-encoding&", "/?a=1&reportrun=***&"},
      {"/path%0D%0Ano-query", "/path%0D%0Ano-query"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(loggableTarget(c.target), c.logged) << c.target;
}

}  // namespace
}  // namespace ostrel::server
