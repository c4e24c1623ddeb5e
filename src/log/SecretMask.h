// One process-wide set of secrets (user tokens, passwords) that every log sink writes as "***".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kMaxSecrets = 4096;      // the most recently used are kept, pinned ones besides
inline constexpr std::size_t kMinSecretLength = 8;   // in bytes; shorter texts would mask ordinary words

// Registers `secret` and its percent-encoded form, or refreshes them: registering again makes a
// secret the most recent. Texts shorter than kMinSecretLength are ignored. Thread-safe.
void registerSecret(std::string_view secret);

// Registers `secret` as above and keeps it however many others come after, until unpinned: a
// host's own token and password live as long as the process. Pins count. Thread-safe.
void pinSecret(std::string_view secret);
// Makes a pinned secret an ordinary one again (the most recent); it is not forgotten at once.
void unpinSecret(std::string_view secret);

// `text` with every registered secret replaced by "***"; the longest secret wins where several
// start at one place. Thread-safe.
std::string maskSecrets(std::string_view text);

// Forgets every secret (for tests).
void clearSecrets();

// True for the names whose values are secrets wherever they stand (request parameters, JSON
// members, report variables): "reportrun", "password", "token", in any case. Their values are
// masked by place, whether registered or not.
bool isSecretName(std::string_view name);

// A JSON text for the log: the values of members with a secret name (at any depth) become "***", then registered secrets are masked. A text that is not JSON gets only
// the latter.
std::string maskJsonSecrets(std::string_view json);

}  // namespace ostrel
