#include "shared/audit.h"

#include "shared/json_write.h"
#include "shared/state_dir.h"

namespace mirvan::agentd {

std::string audit_line(const nlohmann::json& arg, const std::optional<std::string>& error,
                       std::string_view method, bool ok, std::int64_t ts) {
  std::string out = "{\"arg\":";
  append_json(out, arg);
  out += ",\"error\":";
  if (error) {
    append_json_string(out, *error);
  } else {
    out += "null";
  }
  out += ",\"method\":";
  append_json_string(out, method);
  out += ok ? ",\"ok\":true" : ",\"ok\":false";
  out += ",\"ts\":";
  out += std::to_string(ts);
  out += "}\n";
  return out;
}

void append_audit(const std::filesystem::path& path, std::string_view line,
                  const std::filesystem::path& state_dir) {
  // One write of the whole line, so concurrent writers never interleave inside a line.
  if (!state_dir.empty() && path.parent_path() == state_dir) {
    (void)write_state_file(state_dir, path.filename().string(), line, WriteMode::kAppend);
  } else {
    (void)write_private_file(path, line, WriteMode::kAppend);
  }
}

}  // namespace mirvan::agentd
