#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {
namespace {

using SecretMask = LogTest;

TEST_F(SecretMask, EntriesShowSecretsAndTheirEncodedFormAsStars) {
  registerSecret("a b/c d/e");
  registerSecret("tok3n-long");
  // Too short to be secrets: they would turn ordinary letters of every line into stars.
  for (const char* word : {"", "e", "1234567"}) registerSecret(word);
  AddLogString("user=a b/c d/e url=/r?p=a%20b%2Fc%20d%2Fe&t=tok3n-long;tok3n-lon e 1234567");
  EXPECT_EQ(logBufferSnapshot(), "user=*** url=/r?p=***&t=***;tok3n-lon e 1234567\r\n");
}

TEST_F(SecretMask, LongestSecretWinsWhereSeveralStart) {
  struct Case {
    std::vector<std::string> secrets;
    std::string text, expected;
  } cases[] = {
      {{"abcdefgh", "abcdefghij"}, "xabcdefghijy abcdefghx", "x***y ***x"},
      {{"abcdefgh", "abcdefghijklmnop"}, "abcdefghijklmnop abcdefghijklmno", "*** ***ijklmno"},
      {{"abcdefgh", "cdefghij"}, "abcdefghij", "***ij"},  // the earlier start wins
  };
  for (const auto& c : cases) {
    clearSecrets();
    for (const auto& s : c.secrets) registerSecret(s);
    EXPECT_EQ(maskSecrets(c.text), c.expected) << c.text;
  }
}

TEST_F(SecretMask, KeepsOnlyTheMostRecentSecrets) {
  // A secret and its encoded form take one place and stay or go together; a text that is a
  // form of two secrets stays while either is kept.
  registerSecret("first secret/0");
  registerSecret("second%20secret");
  registerSecret("second secret");  // its encoded form is the secret before
  for (std::size_t i = 3; i < kMaxSecrets; ++i) registerSecret("plain-secret-" + std::to_string(i));
  const std::string text = "first secret/0 first%20secret%2F0 second%20secret second secret plain-secret-3";
  EXPECT_EQ(maskSecrets(text), "*** *** *** *** ***");

  registerSecret("one too many");
  registerSecret("two too many");
  EXPECT_EQ(maskSecrets(text), "first secret/0 first%20secret%2F0 *** *** ***");
  EXPECT_EQ(maskSecrets("one too many, two too many"), "***, ***");
}

TEST_F(SecretMask, PinnedAndRefreshedSecretsOutliveAnyTraffic) {
  // A host's own token is pinned; a session token in use is registered again on every use.
  pinSecret("host-own-token");
  pinSecret("host-password-hash");
  registerSecret("session-in-use");
  const auto traffic = [](const std::string& tag) {
    for (std::size_t i = 0; i < kMaxSecrets; ++i) {
      registerSecret(tag + std::to_string(i));
      if (i % 1000 == 0) registerSecret("session-in-use");
    }
  };
  traffic("request-a-");
  EXPECT_EQ(maskSecrets("host-own-token host-password-hash session-in-use request-a-0"), "*** *** *** request-a-0");

  // Unpinned, a secret is an ordinary one: kept while used, forgotten after enough others.
  unpinSecret("host-password-hash");
  unpinSecret("never-registered");  // unpinning does not register
  traffic("request-b-");
  EXPECT_EQ(maskSecrets("host-own-token host-password-hash session-in-use never-registered"),
            "*** host-password-hash *** never-registered");
}

TEST_F(SecretMask, MaskingWhileRegisteringFromSeveralThreads) {
  registerSecret("s3cr3t-token");
  constexpr int kWriters = 3, kEntries = 400;
  // Each entry names a secret the registrar may or may not have registered yet; the numbers
  // have equal widths so that no secret is a prefix of another.
  auto late = [](int j) { return "late-" + std::to_string(1000 + j); };
  auto entry = [&](int t, int j, bool masked) {
    return "writer " + std::to_string(t) + " entry " + std::to_string(j) + " key=*** tail=" +
           (masked ? std::string("***") : late(j));
  };
  std::thread registrar([&] {
    for (int j = 0; j < kEntries; ++j) registerSecret(late(j));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&, t] {
      for (int j = 0; j < kEntries; ++j)
        AddLogString("writer " + std::to_string(t) + " entry " + std::to_string(j) +
                     " key=s3cr3t-token tail=" + late(j));
    });
  registrar.join();
  for (auto& writer : writers) writer.join();

  const auto lines = splitLines(readFile(todaysFile()) + logBufferSnapshot());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kEntries));
  std::vector<int> next(kWriters, 0);
  for (const auto& line : lines) {
    int t = 0;
    while (t < kWriters && !(next[t] < kEntries && (line == entry(t, next[t], false) || line == entry(t, next[t], true))))
      ++t;
    ASSERT_LT(t, kWriters) << "unexpected line: " << line;
    ++next[t];
  }
  EXPECT_EQ(maskSecrets(late(0) + " " + late(kEntries - 1)), "*** ***");
}

}  // namespace
}  // namespace ostrel::testing
