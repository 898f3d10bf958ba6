// Time-based one-time codes (RFC 6238 over RFC 4226: HMAC-SHA1, 30-second steps,
// six digits) and the base32 text that authenticator apps take secrets in. The
// simulated core checks two-factor codes with it; the tests' fake cloud uses the
// same functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirvan::sim {

// RFC 4648 base32 without padding, upper case.
std::string base32Encode(std::string_view bytes);
// Accepts upper or lower case, ignores spaces and trailing "="; none on any other
// character.
std::optional<std::string> base32Decode(std::string_view text);

// The six-digit code of a base32 secret at a Unix time; empty when the secret is
// not base32.
std::string totpCode(std::string_view secretBase32, int64_t unixSeconds);

// True when `code` is the code at `unixSeconds` or one step before or after it
// (clocks of phones and computers drift a little).
bool totpMatches(std::string_view secretBase32, std::string_view code, int64_t unixSeconds);

}  // namespace mirvan::sim
