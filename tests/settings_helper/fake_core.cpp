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

// The file that records the call; a second build of this library records elsewhere, so that a
// test can tell which of two libraries was loaded.
#ifndef MV_RECORD_VARIABLE
#define MV_RECORD_VARIABLE "MIRVAN_TEST_RECORD"
#endif

extern "C" __attribute__((visibility("default"))) std::int32_t mirvan_set_options_main(
    const char* source) {
  std::string text = source;
  std::string input;
  if (text == "-") input.assign(std::istreambuf_iterator<char>(std::cin), {});
  if (const char* record = std::getenv(MV_RECORD_VARIABLE)) {
    std::ofstream(record) << text << "\n" << input;
  }
  if (text.rfind("status:", 0) == 0) return std::atoi(text.c_str() + 7);
  return 0;
}
