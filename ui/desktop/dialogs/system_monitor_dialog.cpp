#include "desktop/dialogs/system_monitor_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "models/ai/broker.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::mvColor;
using kit::mvKitTr;
namespace palette = kit::palette;

namespace {

constexpr QRgb kErrorContainer = 0xFFFFDAD6;
constexpr QRgb kOnErrorContainer = 0xFF410002;

kit::MvText* monitorCell(const QString& text, int width, Qt::Alignment align = Qt::AlignRight) {
  auto* t = new kit::MvText(text, {kit::MvFace::inter, 13, 400, 0, 0, mvColor(palette::kBody)});
  t->setFixedWidth(width);
  t->setAlignment(align | Qt::AlignVCenter);
  return t;
}

// A round icon button: a row's end button, the dialog's close button.
class RoundIconButton : public kit::MvHoverTapArea {
 public:
  RoundIconButton(int icon, QColor color, const QString& tooltip, QWidget* parent = nullptr)
      : kit::MvHoverTapArea({}, parent), icon_(icon), color_(color) {
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered()) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kHoverFill));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    kit::mvPaintIcon(p, QRectF(rect()), icon_, 18, color_);
  }

 private:
  int icon_;
  QColor color_;
};

}  // namespace

// One of the two order choices; the chosen one is filled.
class SystemMonitorDialog::SortButton : public kit::MvHoverTapArea {
 public:
  SortButton(const QString& label, std::function<void()> onTap)
      : kit::MvHoverTapArea(std::move(onTap)), label_(label) {
    setCursor(Qt::PointingHandCursor);
    setFont(kit::mvFont(kit::MvFace::inter, 13, 500));
    setFixedSize(fontMetrics().horizontalAdvance(label) + 24, 32);
  }
  QString label() const { return label_; }
  bool selected() const { return selected_; }
  void setSelected(bool on) {
    selected_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(mvColor(selected_ ? palette::kInk : palette::kBorder), 1));
    p.setBrush(mvColor(selected_    ? palette::kInk
                       : hovered() ? palette::kHoverFill
                                   : palette::kSurface));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(mvColor(selected_ ? palette::kSurface : palette::kStrong));
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  bool selected_ = false;
};

// One process: name, PID, CPU, memory and its end button.
class SystemMonitorDialog::Row : public QWidget {
 public:
  explicit Row(SystemMonitorDialog* dialog) : dialog_(dialog) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 0, 0, 0);
    line->setSpacing(0);
    name_ = new kit::MvText(QString(), {kit::MvFace::inter, 13, 500, 0, 0,
                                        mvColor(palette::kStrong)});
    name_->setObjectName(QStringLiteral("sysmon-name"));
    name_->setElide(true);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pid_ = monitorCell(QString(), 80);
    cpu_ = monitorCell(QString(), 70);
    mem_ = monitorCell(QString(), 90);
    kill_ = new RoundIconButton(0xF647, mvColor(palette::kError),
                                mvKitTr(QStringLiteral("End process")), this);
    line->addWidget(name_, 1);
    line->addWidget(pid_);
    line->addWidget(cpu_);
    line->addWidget(mem_);
    line->addSpacing(8);
    line->addWidget(kill_);
    setFixedHeight(36);
    kill_->setOnTap([this] {
      if (dialog_) dialog_->confirmEnd(row_);
    });
  }

  void hide() {
    kill_->setObjectName(QString());
    setVisible(false);
  }
  void show(const ProcRow& row) {
    row_ = row;
    name_->setText(row.name);
    pid_->setText(QString::number(row.pid));
    cpu_->setText(QString::number(row.cpu, 'f', 1) + QLatin1Char('%'));
    mem_->setText(mvSysMonMegabytes(row.memBytes));
    kill_->setObjectName(QStringLiteral("sysmon-kill-%1").arg(row.pid));
    setVisible(true);
  }

 private:
  QPointer<SystemMonitorDialog> dialog_;
  ProcRow row_;
  kit::MvText* name_;
  kit::MvText* pid_;
  kit::MvText* cpu_;
  kit::MvText* mem_;
  RoundIconButton* kill_;
};

SystemMonitorDialog::SystemMonitorDialog(QString device, std::shared_ptr<SysMonSource> source,
                                         kit::TimerSource& timers,
                                         kit::OverlayDialogManager* dialogs,
                                         std::function<void()> close, int intervalMs,
                                         QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<SysMonModel>(std::move(device), std::move(source), timers,
                                           intervalMs)),
      dialogs_(dialogs),
      close_(std::move(close)) {
  setObjectName(QStringLiteral("systemMonitor"));
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* title = new kit::MvText(mvKitTr(QStringLiteral("System monitor")),
                                {kit::MvFace::inter, 20, 600, 0, 0, mvColor(palette::kStrong)});
  summary_ = new kit::MvText(QString(), {kit::MvFace::inter, 13, 400, 0, 0,
                                         mvColor(palette::kMuted)});
  summary_->setObjectName(QStringLiteral("sysmon-summary"));
  summary_->setElide(true);
  summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(title);
  header->addWidget(summary_, 1);
  // Its own way out, beside Escape: prompts of the session leave it open.
  auto* closeButton =
      new RoundIconButton(0xE5CD, mvColor(palette::kMuted), mvKitTr(QStringLiteral("Close")));
  closeButton->setObjectName(QStringLiteral("sysmon-close"));
  closeButton->setOnTap([this] {
    if (close_) close_();
  });
  header->addWidget(closeButton);
  column->addLayout(header);
  column->addSpacing(12);

  auto* tools = new QHBoxLayout;
  tools->setSpacing(0);
  kit::MvInput::Options o;
  o.hint = mvKitTr(QStringLiteral("Search by name"));
  o.size = kit::MvSize::sm;
  o.leading = new kit::MvIcon(0xE567, 18, mvColor(palette::kHint));
  SysMonModel* model = model_.get();
  o.onChanged = [model](const QString& text) { model->setSearch(text); };
  search_ = new kit::MvInput(std::move(o));
  search_->setObjectName(QStringLiteral("sysmon-search"));
  tools->addWidget(search_, 1);
  tools->addSpacing(12);
  byCpu_ = new SortButton(mvKitTr(QStringLiteral("CPU")), [model] { model->setByMemory(false); });
  byCpu_->setObjectName(QStringLiteral("sysmon-sort-cpu"));
  byMemory_ =
      new SortButton(mvKitTr(QStringLiteral("Memory")), [model] { model->setByMemory(true); });
  byMemory_->setObjectName(QStringLiteral("sysmon-sort-mem"));
  tools->addWidget(byCpu_);
  tools->addSpacing(4);
  tools->addWidget(byMemory_);
  column->addLayout(tools);

  error_ = new QLabel;
  error_->setObjectName(QStringLiteral("sysmon-error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setMargin(10);
  error_->setFont(kit::mvFont(kit::MvFace::inter, 13));
  error_->setAutoFillBackground(true);
  QPalette pal = error_->palette();
  pal.setColor(QPalette::Window, mvColor(kErrorContainer));
  pal.setColor(QPalette::WindowText, mvColor(kOnErrorContainer));
  error_->setPalette(pal);
  column->addSpacing(12);
  column->addWidget(error_);
  column->addSpacing(8);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  list_->setObjectName(QStringLiteral("sysmon-list"));
  QPalette white = list_->palette();
  white.setColor(QPalette::Window, mvColor(palette::kSurface));
  list_->setPalette(white);
  list_->setAutoFillBackground(true);
  scroll->viewport()->setPalette(white);
  scroll->viewport()->setAutoFillBackground(true);
  rowsLayout_ = new QVBoxLayout(list_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  rowsLayout_->addStretch(1);
  scroll->setWidget(list_);
  column->addWidget(scroll, 1);

  connect(model_.get(), &SysMonModel::changed, this, [this] { showModel(); });
  showModel();
  model_->start();
}

SystemMonitorDialog::~SystemMonitorDialog() = default;

void SystemMonitorDialog::showModel() {
  summary_->setText(model_->summary());
  byCpu_->setSelected(!model_->byMemory());
  byMemory_->setSelected(model_->byMemory());
  const std::optional<SysMonError> error = model_->shownError();
  error_->setVisible(error.has_value());
  if (error) error_->setText(mvKitTr(mvSysMonErrorText(*error)));

  const QList<ProcRow> rows = model_->rows();
  while (rows_.size() < size_t(rows.size())) {
    auto* row = new Row(this);
    rowsLayout_->insertWidget(int(rows_.size()), row);
    rows_.push_back(row);
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (i < size_t(rows.size())) {
      rows_[i]->show(rows[int(i)]);
    } else {
      rows_[i]->hide();
    }
  }
}

void SystemMonitorDialog::confirmEnd(const ProcRow& row) {
  if (!dialogs_) return;
  QPointer<SystemMonitorDialog> self(this);
  const QString what = row.name + QStringLiteral(" (PID ") + QString::number(row.pid) + ')';
  dialogs_->show(
      [&](const kit::OverlayDialogManager::Close& close) -> QWidget* {
        kit::CustomAlertDialog::Options o;
        o.title = new kit::MvText(mvKitTr(QStringLiteral("End process?")),
                                  {kit::MvFace::inter, 21, 400, 0, 0, mvColor(palette::kStrong)});
        auto* text = new QLabel(what);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(kit::mvFont(kit::MvFace::inter, 15));
        o.content = text;
        auto* cancel = new kit::MvTextButton(mvKitTr(QStringLiteral("Cancel")),
                                             [close] { close(false); });
        cancel->setObjectName(QStringLiteral("sysmon-cancel"));
        QWidget* confirm = kit::dialogButton(mvKitTr(QStringLiteral("End process")),
                                             [close] { close(true); });
        confirm->setObjectName(QStringLiteral("sysmon-confirm"));
        o.actions = {cancel, confirm};
        o.onSubmit = [close] { close(true); };
        o.onCancel = [close] { close(false); };
        return new kit::CustomAlertDialog(std::move(o));
      },
      {}, [self, row](kit::OverlayDialogManager::Result answer) {
        if (!self || !answer || !answer->toBool()) return;
        self->model_->end(row);
      });
}

void SystemMonitorDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(palette::kSurface));
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void SystemMonitorDialog::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Keys come here, not to the remote computer, while the monitor is open.
  QPointer<SystemMonitorDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->isAncestorOf(QApplication::focusWidget())) self->setFocus();
  });
}

void SystemMonitorDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && close_) {
    auto close = close_;
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

bool showSystemMonitorDialog(kit::OverlayDialogManager& dialogs, const QString& device,
                             std::shared_ptr<SysMonSource> source, kit::TimerSource& timers) {
  QPointer<kit::OverlayDialogManager> manager(&dialogs);
  // The monitor stays until the user closes it (its button, Escape) or its
  // window goes; a click beside it or a prompt of the session leaves it.
  kit::OverlayDialogManager::ShowOptions opts;
  opts.persistent = true;
  const auto outcome = dialogs.show(
      [&](const kit::OverlayDialogManager::Close& close) -> QWidget* {
        return new SystemMonitorDialog(device, source, timers, manager,
                                       [close] { close(std::nullopt); });
      },
      opts);
  return outcome.ok;
}

bool showSystemMonitorDialog(kit::OverlayDialogManager& dialogs, const QString& device) {
  WindowEngine* engine = WindowEngine::current();
  return showSystemMonitorDialog(
      dialogs, device, std::make_shared<BrokerSysMonSource>(mvBrokerOf(engine)),
      engine ? engine->timers() : kit::TimerSource::system());
}

}  // namespace mirvan
