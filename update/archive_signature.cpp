#include "archive_signature.h"

#include <sodium.h>

#include <fstream>

namespace mirvan::update {
namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // read() turns a failed read (a folder, an unreadable device) into the bad
  // bit; copying the stream buffer would pass it off as an empty file.
  std::string data;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

std::optional<SigningKey> parse_signing_key(const std::string& hex) {
  SigningKey key{};
  std::size_t length = 0;
  if (hex.size() != key.size() * 2 ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) !=
          0 ||
      length != key.size()) {
    return std::nullopt;
  }
  return key;
}

ArchiveCheck check_archive_signature(const std::string& archive, const SigningKey& key) {
  ArchiveCheck result;
  if (sodium_init() < 0) {
    result.error = "the signature library could not start";
    return result;
  }
  auto data = read_file(archive);
  if (!data) {
    result.error = "cannot read " + archive;
    return result;
  }
  auto signature = read_file(archive + ".sig");
  if (!signature) {
    result.error = "cannot read " + archive + ".sig";
    return result;
  }
  if (signature->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(data->data()),
                                  data->size(), key.data()) != 0) {
    result.error = "the signature of " + archive + " does not verify";
    return result;
  }
  result.ok = true;
  result.payload = std::move(*data);
  return result;
}

ArchiveCheck SignatureVerifier::check(const std::string& archive) {
  if (!key_) return ArchiveCheck{false, "no update signing key was built in", {}};
  return check_archive_signature(archive, *key_);
}

}  // namespace mirvan::update
