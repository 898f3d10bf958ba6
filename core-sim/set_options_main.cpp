// The options entry point the privileged settings helper calls: reads an
// options file, or standard input for "-", and writes it into the core
// option store in one step.
//
// The source is one JSON object of option key -> text value; an empty value
// removes the key. Exit codes: 0 applied; 2 the source could not be read;
// 3 the source is not such an object (nothing is applied); 5 the store could
// not be written. 4 is left to the helper's own failures.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim_files.h"
#include "sim_options.h"

namespace {

constexpr int kApplied = 0;
constexpr int kUnreadable = 2;
constexpr int kMalformed = 3;
constexpr int kNotStored = 5;

void complain(const std::string& message) {
  std::cerr << "mirvan-settings-helper: " << message << "\n";
}

int apply_options(const char* source) {
  const std::string name = source ? source : "";
  std::string text;
  if (name == "-") {
    if (!mirvan::sim::readAllFrom(STDIN_FILENO, text)) {
      complain(std::string("cannot read standard input: ") + std::strerror(errno));
      return kUnreadable;
    }
  } else if (!mirvan::sim::readWholeFile(name, text)) {
    complain("cannot read " + name + ": " + std::strerror(errno));
    return kUnreadable;
  }
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    complain("options must be a JSON object of option names and text values");
    return kMalformed;
  }
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& [key, value] : parsed.items()) {
    if (key.empty() || !value.is_string()) {
      complain("option \"" + key + "\" needs a non-empty name and a text value");
      return kMalformed;
    }
    values.emplace_back(key, value.get<std::string>());
  }
  if (!mirvan::sim::setCoreOptions(values)) {
    complain("cannot write the option store " + mirvan::sim::optionsFilePath());
    return kNotStored;
  }
  return kApplied;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t mirvan_set_options_main(
    const char* source) {
  return apply_options(source);
}
