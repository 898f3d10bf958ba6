// What the tests of the remote page against the simulated core share: the
// core's test controls, a click, and the visible texts of a widget tree.
#pragma once

#include <dlfcn.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QtTest>

#include "common/mv_text.h"

namespace mirvan::testing {

// The simulated core's test controls.
struct SimControls {
  void (*reset)() = nullptr;
  char* (*history)(const char*) = nullptr;
  void (*scenario)(const char*, const char*) = nullptr;
  void (*manualClock)(bool) = nullptr;
  void (*advance)(int64_t) = nullptr;
  void (*drain)() = nullptr;
  bool (*set)(const char*, const char*) = nullptr;
  char* (*optionsPath)() = nullptr;

  bool load(const char* path) {
    void* h = dlopen(path, RTLD_NOW);
    if (!h) return false;
    auto bind = [h](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name));
      return slot != nullptr;
    };
    return bind(reset, "mirvan_sim_reset") && bind(history, "mirvan_sim_call_history") &&
           bind(scenario, "mirvan_sim_session_scenario") &&
           bind(manualClock, "mirvan_sim_session_manual_clock") &&
           bind(advance, "mirvan_sim_session_advance") && bind(drain, "mirvan_sim_drain") &&
           bind(set, "mirvan_sim_set") && bind(optionsPath, "mirvan_sim_options_path");
  }
  QStringList calls(const char* fn) const {
    char* text = history(fn);
    const QJsonArray all = QJsonDocument::fromJson(QByteArray(text)).array();
    free(text);
    QStringList out;
    for (const auto& call : all)
      out << QString::fromUtf8(QJsonDocument(call.toArray()).toJson(QJsonDocument::Compact));
    return out;
  }
};

inline void click(QWidget* w) {
  QVERIFY2(w, "no such widget");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
}

// The texts of a widget tree, in order (labels, kit texts, buttons).
inline QStringList textsOf(QWidget* root) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    if (auto* t = qobject_cast<kit::MvText*>(w)) out << t->text();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
  }
  return out;
}

}  // namespace mirvan::testing
