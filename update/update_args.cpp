#include "update_args.h"

#include <limits>

namespace mirvan::update {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;  // clang 14 does not deduce aggregates by itself

}  // namespace

std::string debug_form(const ArgvError& error) {
  return std::visit(Overloaded{
                        [](const MissingFlag& e) { return "MissingFlag(\"" + e.text + "\")"; },
                        [](const InvalidPid&) { return std::string("InvalidPid"); },
                        [](const EmptyPath&) { return std::string("EmptyPath"); },
                        [](const RelativePath& e) { return "RelativePath(\"" + e.option + "\")"; },
                    },
                    error);
}

std::optional<std::uint32_t> parse_pid(const std::string& text) {
  std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

ParsedArgs parse_update_args(const std::vector<std::string>& args) {
  ParsedArgs out;
  bool have_pid = false, have_install = false, have_relaunch = false;
  auto path_error = [](const std::string& option,
                       const std::string& value) -> std::optional<ArgvError> {
    if (value.empty()) return EmptyPath{};
    if (value[0] != '/' && !(option == "--relaunch" && value == "none")) {
      return RelativePath{option};
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--wait-pid" || arg == "--install" || arg == "--relaunch") {
      if (i + 1 >= args.size()) {
        out.error = MissingFlag{arg};
        return out;
      }
      const std::string& value = args[++i];
      if (arg == "--wait-pid") {
        auto pid = parse_pid(value);
        if (!pid) {
          out.error = InvalidPid{};
          return out;
        }
        out.args.wait_pid = *pid;
        have_pid = true;
        continue;
      }
      if (auto error = path_error(arg, value)) {
        out.error = *error;
        return out;
      }
      (arg == "--install" ? out.args.install : out.args.relaunch) = value;
      (arg == "--install" ? have_install : have_relaunch) = true;
      continue;
    }
    out.error = MissingFlag{!arg.empty() && arg[0] == '-' ? "unknown flag" : "unknown positional"};
    return out;
  }
  if (!have_pid) {
    out.error = MissingFlag{"--wait-pid"};
  } else if (!have_install) {
    out.error = MissingFlag{"--install"};
  } else if (!have_relaunch) {
    out.error = MissingFlag{"--relaunch"};
  }
  return out;
}

}  // namespace mirvan::update
