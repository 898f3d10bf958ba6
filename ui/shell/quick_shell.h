#pragma once
// The quick-support window's page on its engine: this computer's ID from the core,
// the online state from the global session's server model.

namespace mirvan {

// Registers the page of the quick-support window (once per process).
void registerQuickSupportPage();

}  // namespace mirvan
