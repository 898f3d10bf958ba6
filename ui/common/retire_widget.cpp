#include "common/retire_widget.h"

#include <QWidget>

namespace mirvan::kit {

void mvRetireWidget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setObjectName(QString());
  widget->deleteLater();
}

}  // namespace mirvan::kit
