/*
 * Checks how session objects copy and derive their fields: TTavrinSession::Assign, the TSession
 * constructor with its alias and display strings, and GetBackCompatSession, which builds a
 * TTavrinSession from a TSession. The user record is held by pointer, so sessions share it rather
 * than copy it.
 */
#include "backend/CurrentUser.h"
#include "backend/USession.h"
#include "backend/UTavrinSession.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(TavrinSessionTest, AssignCopiesEveryFieldAndSharesTheUser) {
  TCurrentUser user;
  TTavrinSession source;
  source.address = "http://backend:8080/api";
  source.login = "ivanov";
  source.password = "enc";
  source.passwordRaw = "raw";
  source.full_name = "Иванов И. И.";
  source.token = "tok";
  source.schemaID = 42;
  source.SchemeName = "PROD";
  source.CurrentUser = &user;
  source.AuthToken = "auth";

  TTavrinSession target;
  target.Assign(source);
  EXPECT_EQ(target.address, source.address);
  EXPECT_EQ(target.login, source.login);
  EXPECT_EQ(target.password, source.password);
  EXPECT_EQ(target.passwordRaw, source.passwordRaw);
  EXPECT_EQ(target.full_name, source.full_name);
  EXPECT_EQ(target.token, source.token);
  EXPECT_EQ(target.schemaID, source.schemaID);
  EXPECT_EQ(target.SchemeName, source.SchemeName);
  EXPECT_EQ(target.AuthToken, source.AuthToken);
  // The user record is shared: a change through one session shows through the other.
  ASSERT_EQ(target.CurrentUser, &user);
  // SetName goes through the source's pointer, and the target sees the change only because both
  // hold the same object.
  source.CurrentUser->SetName("renamed");
  EXPECT_EQ(target.CurrentUser->Name(), "renamed");

  // Assigning a session without a user drops the previous one.
  target.Assign(TTavrinSession{});
  // Assign also copies a null user and an empty login; it keeps none of the old values.
  EXPECT_EQ(target.CurrentUser, nullptr);
  EXPECT_EQ(target.login, "");
}

TEST(SessionTest, ConstructorAliasAndDisplay) {
  struct Case {
    std::string login, project, alias, display;
  };
  // The alias joins project and login with a dot and the display with a slash, project first;
  // empty parts leave a bare separator.
  const Case cases[] = {
      {"ivanov", "PROD", "PROD.ivanov", "PROD/ivanov"},
      {" ivanov ", " PROD ", " PROD . ivanov ", " PROD / ivanov "},  // nothing trimmed
      {"", "", ".", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("login '" + c.login + "', project '" + c.project + "'");
    // The constructor takes login, encoded password, project name and address in that order.
    const TSession s(c.login, "pw==", c.project, "http://host/api");
    EXPECT_EQ(s.login, c.login);
    EXPECT_EQ(s.passwordEncoded, "pw==");
    EXPECT_EQ(s.projectName, c.project);
    EXPECT_EQ(s.address, "http://host/api");
    EXPECT_EQ(s.SessionAlias(), c.alias);
    EXPECT_EQ(s.SessionDisplay(), c.display);
  }
}

TEST(SessionTest, BackCompatSessionCarriesOnlyTheSharedFields) {
  TCurrentUser user;
  TSession s("ivanov", "pw==", "PROD", "http://host/api");
  s.full_name = "Иванов И. И.";
  s.token = "tok";
  s.authToken = "auth";
  s.lastDataTime = "2024-01-01";
  s.CurrentUser = &user;

  // The new session takes projectName as SchemeName and copies address, full name, token and
  // login.
  const auto old = s.GetBackCompatSession();
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->address, "http://host/api");
  EXPECT_EQ(old->SchemeName, "PROD");
  EXPECT_EQ(old->full_name, "Иванов И. И.");
  EXPECT_EQ(old->token, "tok");
  EXPECT_EQ(old->login, "ivanov");
  // The encoded password and the auth token stay behind.
  EXPECT_EQ(old->password, "");
  EXPECT_EQ(old->passwordRaw, "");
  EXPECT_EQ(old->schemaID, 0);
  EXPECT_EQ(old->AuthToken, "");
}

}  // namespace
}  // namespace ostrel
