#pragma once
// The one-line self-update strip of the home page and the "Check for
// updates" row of the settings page. Both rebuild when the model changes.

#include <QPointer>
#include <QWidget>

#include "models/updater_model.h"

namespace mirvan::kit {

class UpdateBanner : public QWidget {
  Q_OBJECT
 public:
  explicit UpdateBanner(UpdaterModel* model, QWidget* parent = nullptr);
  // Labels of the buttons shown now (for tests and screenshots).
  QStringList buttonLabels() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QPointer<UpdaterModel> model_;
  QWidget* body_ = nullptr;
};

class UpdateCheckTile : public QWidget {
  Q_OBJECT
 public:
  explicit UpdateCheckTile(UpdaterModel* model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QPointer<UpdaterModel> model_;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan::kit
