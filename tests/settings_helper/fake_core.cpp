// A stand-in core library for the settings helper's tests. It records the
// options source it was given (and, for "-", what arrived on standard input)
// in the file named by MIRVAN_TEST_RECORD, and answers the status named by a
// source of the form "status:<n>" (0 otherwise).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" __attribute__((visibility("default"))) std::int32_t mirvan_set_options_main(
    const char* source) {
  std::string text = source;
  std::string input;
  if (text == "-") input.assign(std::istreambuf_iterator<char>(std::cin), {});
  if (const char* record = std::getenv("MIRVAN_TEST_RECORD")) {
    std::ofstream(record) << text << "\n" << input;
  }
  if (text.rfind("status:", 0) == 0) return std::atoi(text.c_str() + 7);
  return 0;
}
