#pragma once
// The home, address-book and peer models in each window: every session object's
// cloud address book, LAN peers and (empty) directory-account model, wired to its
// window's engine and shell, and the session services' LAN-peer refresh.

namespace mirvan {

// Makes every session object built from now on own them (once per process).
void registerHomeModels();

}  // namespace mirvan
