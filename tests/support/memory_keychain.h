// A keychain that keeps nothing and answers every call at once: windows under
// test never read or write the user's own secrets.
#pragma once

#include "common/secure_store.h"

namespace mirvan::testing {

class MemoryKeychain : public KeychainBackend {
 public:
  void read(const QString&, Done d) override { d({true}); }
  void write(const QString&, const QString&, Done d) override { d({true}); }
  void remove(const QString&, Done d) override { d({true}); }
};

}  // namespace mirvan::testing
