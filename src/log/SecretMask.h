// One process-wide set of secrets (user tokens, passwords) that every log sink writes as "***".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kMaxSecrets = 4096;  // the most recently registered are kept

// Registers `secret` and its percent-encoded form. Empty texts are ignored. Thread-safe.
void registerSecret(std::string_view secret);

// `text` with every registered secret replaced by "***"; the longest secret wins where several
// start at one place. Thread-safe.
std::string maskSecrets(std::string_view text);

// Forgets every secret (for tests).
void clearSecrets();

// A JSON text for the log: the values of members named "token" or "password" (any case, at any
// depth) become "***", then registered secrets are masked. A text that is not JSON gets only
// the latter.
std::string maskJsonSecrets(std::string_view json);

}  // namespace ostrel
