// The Qt application and log of widget tests.
#pragma once

#include <QString>
#include <QStringList>

namespace mirvan::testing {

// A QApplication for tests that build widgets, made once, whose settings go to
// a private folder rather than the user's.
void ensureGuiApp();

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList lines() const;
  bool contains(const QString& text) const;
};

}  // namespace mirvan::testing
