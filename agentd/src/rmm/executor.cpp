#include "rmm/executor.h"

#include <charconv>
#include <mutex>

#include "main/dispatch.h"
#include "shared/json_write.h"
#include "shared/spawn.h"
#include "shared/system_info.h"
#include "shared/text.h"

namespace mirvan::rmm {
namespace {

using nlohmann::json;

// Shortest round-trip text of a 32-bit float in the envelope's number layout.
void append_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double as_double = 0;
  std::from_chars(buf, res.ptr, as_double);
  out += agentd::format_double(as_double);
}

ExecResult process_list() {
  // The same snapshot the local process listing gives by default.
  agentd::DispatchResult listing = agentd::rpc_list_processes(json::object());
  ExecResult r;
  if (!listing.ok) {
    r.failure = listing.error;
    r.exit_code = -1;
    return r;
  }
  std::string& out = r.output;
  out = "{\"processes\":[";
  bool first = true;
  for (const auto& p : listing.value.value("processes", json::array())) {
    if (!first) out += ',';
    first = false;
    out += "{\"pid\":" + std::to_string(p.value("pid", 0u)) + ",\"name\":";
    agentd::append_json_string(out, p.value("name", std::string()));
    out += ",\"cpu\":";
    append_float(out, static_cast<float>(p.value("cpu", 0.0)));
    out += ",\"mem_bytes\":" + std::to_string(p.value("mem_bytes", std::uint64_t{0}));
    out += ",\"start_time\":" + std::to_string(p.value("start_time", std::uint64_t{0})) + "}";
  }
  const json total = listing.value.value("total", json::object());
  out += "],\"total\":{\"cpu\":";
  append_float(out, static_cast<float>(total.value("cpu", 0.0)));
  out += ",\"mem_used\":" + std::to_string(total.value("mem_used", std::uint64_t{0}));
  out += ",\"mem_total\":" + std::to_string(total.value("mem_total", std::uint64_t{0}));
  out += ",\"proc_count\":" + std::to_string(total.value("proc_count", std::uint64_t{0})) + "}}";
  return r;
}

ExecResult kill_process(const KillProcessPlan& plan) {
  agentd::SharedSystemState& shared = agentd::shared_system_state();
  std::lock_guard<std::mutex> lock(shared.lock);
  auto outcome = agentd::kill_verified_process(shared.reader, plan.pid, plan.name, plan.start_time);
  ExecResult r;
  if (outcome == agentd::KillOutcome::kTerminated) {
    r.output = "terminated";
    return r;
  }
  r.error_output = agentd::kill_outcome_word(outcome);
  r.exit_code = 1;
  return r;
}

ExecResult script(const ScriptPlan& plan, const ExecLimits& limits) {
  auto argv = interpreter_command(plan.interpreter, plan.body);
  agentd::SpawnRequest req;
  req.program = argv.front();
  req.args.assign(argv.begin() + 1, argv.end());
  req.timeout = limits.script_timeout;
  req.output_cap = limits.output_cap;
  agentd::SpawnResult run = agentd::run_program(req);
  ExecResult r;
  if (run.spawn_error) {
    r.failure = "spawn failed: " + *run.spawn_error;
    r.exit_code = -1;
    return r;
  }
  r.output = agentd::utf8_lossy(run.out);
  r.error_output = agentd::utf8_lossy(run.err);
  r.exit_code = run.exit_code ? *run.exit_code : -1;
  if (run.out_truncated || run.err_truncated) {
    r.error_output += "\n[rmm] output truncated to " + std::to_string(limits.output_cap) + " bytes";
  }
  if (run.timed_out) {
    r.error_output += "\n[rmm] killed after " +
                      std::to_string(limits.script_timeout.count() / 1000) + " s time-out";
  }
  return r;
}

}  // namespace

std::vector<std::string> interpreter_command(const std::string& interpreter,
                                             const std::string& body) {
  if (interpreter == "powershell") {
    return {"powershell", "-NoProfile", "-NonInteractive", "-Command", body};
  }
  if (interpreter == "python") return {"python", "-c", body};
  if (interpreter == "cmd") return {"cmd", "/C", body};
  return {"sh", "-c", body};
}

ExecResult execute(const CommandPlan& plan, const ExecLimits& limits) {
  if (std::holds_alternative<InventoryRefreshPlan>(plan)) {
    ExecResult r;
    r.output = "inventory refresh requested";
    return r;
  }
  if (std::holds_alternative<ProcessListPlan>(plan)) return process_list();
  if (const auto* kill = std::get_if<KillProcessPlan>(&plan)) return kill_process(*kill);
  return script(std::get<ScriptPlan>(plan), limits);
}

}  // namespace mirvan::rmm
