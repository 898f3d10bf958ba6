// The compact, list-style page of the in-app assistant: provider and model, the
// API key with Save and Check, consent, the switch that lets the assistant change
// the computer, and the daily spending limit. It shares its stores with the
// desktop AI page but tests keys without storing them and offers only the
// catalogue's models.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "desktop/ai/mirvan_ai_providers_panel.h"

class QVBoxLayout;

namespace mirvan {

namespace kit {
class MvInput;
}

// The spending-limit chips in micro-dollars, in order, and their labels.
const QList<qint64>& mvMobileSpendChips();
QString mvMobileSpendChipLabel(qint64 micros);
// "$3.0 / $15.0 per 1M tokens".
QString mvMobilePriceLine(const MvAiProvider& provider);

class MvMobileAiSettings : public QWidget {
  Q_OBJECT
 public:
  explicit MvMobileAiSettings(MvAiPanelDeps deps, QWidget* parent = nullptr);

  // State as shown (for tests).
  QString selectedProvider() const { return provider_; }
  QString selectedModel() const { return model_; }
  std::optional<QString> status() const { return status_; }
  bool busy() const { return busy_; }
  kit::MvInput* keyField() const { return keyField_; }

  // Actions, as the controls call them.
  void pickProvider(const QString& id);
  void pickModel(const QString& model);
  void saveKey();
  void testKey();
  void withdrawConsent();
  void toggleAiChanges(bool on);
  void chooseCap(qint64 micros);

 signals:
  void rebuilt();
  // A key check, or the AI-changes switch's write and daemon restart, is over.
  void settled();

 private:
  void rebuild();
  QWidget* build();
  QWidget* providerTile(const MvAiProvider& provider);

  MvAiPanelDeps deps_;
  QString provider_ = QStringLiteral("openrouter");
  QString model_;
  std::optional<QString> status_;
  bool busy_ = false;
  QPointer<kit::MvInput> keyField_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace mirvan
