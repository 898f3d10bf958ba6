#include "run_update.h"

#include <sstream>

#include "apply_script.h"
#include "bundle_paths.h"
#include "update_args.h"

namespace mirvan::update {
namespace {

constexpr const char* kApplyFailed =
    "app replace failed or was cancelled at the authorization prompt";

std::string describe_exit(const ProcessOutcome& outcome) {
  switch (outcome.kind) {
    case ProcessOutcome::Kind::kExited:
      return std::to_string(outcome.exit_code);
    case ProcessOutcome::Kind::kSignaled:
      return "signal";
    case ProcessOutcome::Kind::kSpawnError:
      break;
  }
  return "spawn error: " + outcome.spawn_error;
}

void log_output(const std::string& output, const LogFn& log) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) log("apply: " + line);
  }
}

// Runs the privileged replace; true when the new bundle is in place.
bool apply_bundle(const std::string& archive, const std::string& destination,
                  UpdateContext& context) {
  UpdatePlatform& platform = context.platform;
  ArchiveCheck check = platform.verifier->check(archive);
  if (!check.ok) {
    context.log("archive refused: " + check.error);
    return false;
  }
  ProcessOutcome outcome =
      platform.runner->run(apply_script(platform.steps), {archive, destination}, check.payload);
  context.log(platform.runner->name() + " exit: " + describe_exit(outcome));
  log_output(outcome.output, context.log);
  return outcome.kind == ProcessOutcome::Kind::kExited && outcome.exit_code == 0;
}

void reload_jobs(const std::string& destination, JobReloader& jobs) {
  for (bool product : {true, false}) {
    for (const auto& file : job_files(product)) jobs.launchctl({"unload", file});
  }
  for (const auto& file : job_files(installs_product(destination))) {
    jobs.launchctl({"load", "-w", file});
  }
}

}  // namespace

std::optional<std::string> wait_for_exit(std::uint32_t pid, Clock& clock, ProcessProbe& probe) {
  const auto deadline = clock.now() + kWaitTimeout;
  while (true) {
    if (clock.now() >= deadline) {
      return "timed out waiting for process " + std::to_string(pid) + " to exit";
    }
    if (!probe.alive(pid)) return std::nullopt;
    clock.sleep_for(kWaitInterval);
  }
}

std::optional<std::string> relaunch_app(const std::string& target, Opener& opener,
                                        const LogFn& log) {
  if (target == "none") {
    log("no relaunch requested: the service brings the app back");
    return std::nullopt;
  }
  std::string bundle = nearest_app_bundle(target).value_or(target);
  log("open " + bundle);
  return opener.open(bundle);
}

int run_update(const std::vector<std::string>& args, UpdateContext& context) {
  const LogFn& log = context.log;
  ParsedArgs parsed = parse_update_args(args);
  if (!parsed.ok()) {
    std::string form = debug_form(*parsed.error);
    log("bad argv: " + form);
    context.err << "mirvan-update: bad argv: " << form << "\n";
    return 1;
  }
  const UpdateArgs& a = parsed.args;
  log("start: wait_pid=" + std::to_string(a.wait_pid) + " install=" + a.install +
      " relaunch=" + a.relaunch + " os=" + context.platform.os_name);

  if (auto error = wait_for_exit(a.wait_pid, *context.platform.clock, *context.platform.probe)) {
    log("FAILED at wait-for-parent: " + *error);
    context.err << "mirvan-update: " << *error << "\n";
    return 1;
  }
  log("parent exited; applying artifact");

  const std::string destination = destination_for(context.self_path);
  log("replacing " + destination + " from " + a.install);
  if (!apply_bundle(a.install, destination, context)) {
    log(std::string("FAILED at apply: ") + kApplyFailed);
    if (auto error = relaunch_app(a.relaunch, *context.platform.opener, log)) {
      log("FAILED at relaunch after a failed apply: " + *error +
          " - THIS MACHINE NOW HAS NO APP RUNNING and, if nobody is at it, is unreachable until "
          "someone starts it");
    } else {
      log("relaunched " + a.relaunch +
          " after the failed apply; the machine keeps the build it had");
    }
    context.err << "mirvan-update: " << kApplyFailed << "\n";
    return 1;
  }

  reload_jobs(destination, *context.platform.jobs);
  log("applied; relaunching " + a.relaunch);
  if (auto error = relaunch_app(a.relaunch, *context.platform.opener, log)) {
    log("FAILED at relaunch: " + *error);
    context.err << "mirvan-update: " << *error << "\n";
    return 1;
  }
  log("done");
  return 0;
}

}  // namespace mirvan::update
