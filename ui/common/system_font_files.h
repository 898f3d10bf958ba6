// What the system's font configuration already serves, so that the kit does not
// parse a font file a second time to register a face the system has.
#pragma once

#include <QSet>
#include <QString>
#include <thread>

namespace mirvan::kit {

// The system's font files that are the only file of their face (each family
// name at the file's weight, slant and width). A face the system has in two
// files (say a TrueType and a WOFF2 copy) is left out: which one the system
// hands out is not the kit's choice. Empty where the platform has no such list.
QSet<QString> mvSoleSystemFaceFiles();

// Reads the system's font configuration on a thread of its own, from the moment
// it is made, while the process loads other things; `wait()` before the font
// database is first used. Nothing to read where the platform has no such
// configuration. Waits when destroyed.
class SystemFontsWarmUp {
 public:
  SystemFontsWarmUp();
  ~SystemFontsWarmUp();
  SystemFontsWarmUp(const SystemFontsWarmUp&) = delete;
  SystemFontsWarmUp& operator=(const SystemFontsWarmUp&) = delete;
  void wait();

 private:
  std::thread thread_;
};

}  // namespace mirvan::kit
