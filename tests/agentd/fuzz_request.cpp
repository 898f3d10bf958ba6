// Fuzz entry: raw bytes split into a request head and a body, through the same head checks
// and request handling that the server runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/front_end.h"
#include "shared/json_read.h"
#include "shared/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirvan::agentd;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Layout: header lines "name: value" up to a blank line, then the body.
  HttpRequest request;
  request.method = "POST";
  request.target = "/rpc";
  const std::size_t split = input.find("\n\n");
  const std::string_view head = input.substr(0, split == std::string_view::npos ? 0 : split);
  request.body = std::string(split == std::string_view::npos ? input : input.substr(split + 2));
  std::size_t start = 0;
  while (start < head.size()) {
    const std::size_t nl = std::min(head.find('\n', start), head.size());
    const std::string_view line = head.substr(start, nl - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(line.substr(colon + 1)));
    }
    start = nl + 1;
  }
  static const LocalConfig config = [] {
    LocalConfig c;
    c.token = "fuzz-token";
    c.state_dir = std::filesystem::temp_directory_path() / "mirvan-agentd-fuzz";
    c.audit_path = (c.state_dir / "audit.jsonl").string();
    c.unix_now = [] { return std::int64_t{1'700'000'000}; };
    c.no_diagnostics = true;  // keeps runs fast and free of outside programs
    return c;
  }();
  (void)handle_request(request, config);

  // The reader and writer must agree on everything the reader accepts.
  const JsonReadResult parsed = read_json(request.body);
  if (parsed.ok) {
    const std::string once = write_json(parsed.value);
    const JsonReadResult again = read_json(once);
    if (!again.ok || write_json(again.value) != once) __builtin_trap();
  }
  return 0;
}
