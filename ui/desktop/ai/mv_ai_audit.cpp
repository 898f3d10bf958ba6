#include "desktop/ai/mv_ai_audit.h"

#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>

#include "common/action_icon.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ai/broker.h"
#include "models/ai/state_folder.h"
#include "models/ffi.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;
using Json = nlohmann::json;

namespace {

constexpr QRgb kAuditAccent = 0xFFFF9800;
constexpr QRgb kAllowGreen = 0xFF4CAF50;
constexpr int kRefresh = 0xE5D5;
constexpr int kClose = 0xE5CD;
constexpr int kTitleIcon = 0xE889;  // history

QString asText(const Json& j) {
  if (j.is_string()) return QString::fromStdString(j.get<std::string>());
  return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const Json* entryField(const Json& entry, const char* name) {
  const auto it = entry.find(name);
  return it == entry.end() ? nullptr : &*it;
}

}  // namespace

MvAuditLoad mvLoadAuditFile(const QString& path) {
  MvAuditLoad out;
  QString why;
  // Never through a link, and never a pipe that would hold the window.
  const auto read = mvReadPrivateFile(path, std::numeric_limits<qint64>::max(), &why);
  if (!read) {
    if (!why.isEmpty()) out.error = why;
    return out;
  }
  const QByteArray& bytes = *read;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    if (end < 0) end = bytes.size();
    const std::string_view line(bytes.constData() + start, static_cast<size_t>(end - start));
    start = end + 1;
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) out.entries.push_back(std::move(j));
  }
  std::reverse(out.entries.begin(), out.entries.end());
  return out;
}

MvAuditRow mvAuditRow(const Json& entry) {
  MvAuditRow row;
  if (const Json* ts = entryField(entry, "ts"); ts && ts->is_number_integer()) {
    const qint64 secs =
        ts->is_number_unsigned() ? static_cast<qint64>(ts->get<quint64>()) : ts->get<qint64>();
    row.time = QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("MM-dd HH:mm:ss"));
  }
  const Json* decision = entryField(entry, "decision");
  const QString d = decision && decision->is_string() ? asText(*decision) : QString();
  const Json* ok = entryField(entry, "ok");
  if (d == QLatin1String("allow")) {
    row.chip = d;
    row.chipColor = mvColor(kAllowGreen);
  } else if (d == QLatin1String("deny") || d == QLatin1String("denylist")) {
    row.chip = d;
    row.chipColor = mvColor(palette::kError);
  } else if (d == QLatin1String("pending")) {
    row.chip = d;
    row.chipColor = mvColor(kAuditAccent);
  } else if (ok && ok->is_boolean() && !ok->get<bool>()) {
    row.chip = QStringLiteral("error");
    row.chipColor = mvColor(palette::kError);
  } else {
    row.chip = QStringLiteral("ok");
    row.chipColor = mvColor(palette::kMuted);
  }
  const Json* method = entryField(entry, "method");
  row.head = method ? asText(*method) : QStringLiteral("?");
  if (const Json* device = entryField(entry, "device"); device && !device->is_null()) {
    const QString text = asText(*device);
    if (!text.isEmpty()) row.head += QStringLiteral("  \u00B7  ") + text;
  }
  if (const Json* arg = entryField(entry, "arg"); arg && !arg->is_null()) {
    row.detail = asText(*arg);
  } else if (const Json* error = entryField(entry, "error"); error && !error->is_null()) {
    row.detail = asText(*error);
  }
  return row;
}

void MvAuditListModel::setEntries(std::vector<Json> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int MvAuditListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant MvAuditListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) {
    const MvAuditRow r = row(index.row());
    return r.time + QLatin1Char(' ') + r.chip + QLatin1Char(' ') + r.head;
  }
  return {};
}

// ---- rows ------------------------------------------------------------------------

namespace {

constexpr qreal kTimeWidth = 92;
constexpr qreal kChipPadX = 2;
constexpr qreal kChipPadY = 7;

QFont timeFont() { return mvFont(MvFace::mono, 10.5); }
QFont chipFont() { return mvFont(MvFace::mono, 10); }
QFont headFont() { return mvFont(MvFace::mono, 12); }
QFont detailFont() { return mvFont(MvFace::inter, 11.5); }

// Row heights depend only on whether the detail takes one line or two, so they
// come from two font measures instead of a text layout per row.
class AuditRowDelegate : public QStyledItemDelegate {
 public:
  AuditRowDelegate(MvAuditListModel* model, QObject* parent)
      : QStyledItemDelegate(parent),
        model_(model),
        head_(QFontMetricsF(headFont()).height()),
        detail_(QFontMetricsF(detailFont()).height()) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    const MvAuditRow r = model_->row(index.row());
    qreal h = kChipPadY + head_ + kChipPadY;
    if (!r.detail.isEmpty()) h += 2 + detail_ * detailLines(r, width);
    if (index.row() + 1 < model_->rowCount()) h += 1;  // the divider below
    return {width, static_cast<int>(std::ceil(h))};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const MvAuditRow r = model_->row(index.row());
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row = QRectF(option.rect).adjusted(kChipPadX, kChipPadY, -kChipPadX, 0);
    // Time.
    p.setFont(timeFont());
    p.setPen(mvColor(palette::kStrong));
    const QFontMetricsF tm(timeFont());
    p.drawText(QPointF(row.x(), row.y() + (head_ - tm.height()) / 2 + tm.ascent()), r.time);
    // Chip.
    const QFontMetricsF cm(chipFont());
    const QRectF chip(row.x() + kTimeWidth, row.y() + 1, cm.horizontalAdvance(r.chip) + 12,
                      cm.height() + 2);
    QColor fill = r.chipColor;
    fill.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(chip, 4, 4);
    p.setFont(chipFont());
    p.setPen(r.chipColor);
    p.drawText(chip, Qt::AlignCenter, r.chip);
    // Text column.
    const qreal x = chip.right() + 8;
    const qreal w = std::max<qreal>(10, row.right() - x);
    p.setFont(headFont());
    p.setPen(mvColor(palette::kStrong));
    const QFontMetricsF hm(headFont());
    p.drawText(QPointF(x, row.y() + hm.ascent()), hm.elidedText(r.head, Qt::ElideRight, w));
    if (!r.detail.isEmpty()) drawDetail(p, r.detail, QPointF(x, row.y() + head_ + 2), w);
    if (index.row() + 1 < model_->rowCount()) {
      p.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
      const qreal y = option.rect.bottom() + 0.5;
      p.drawLine(QPointF(option.rect.left(), y), QPointF(option.rect.right() + 1, y));
    }
    p.restore();
  }

 private:
  qreal textWidth(const MvAuditRow& r, int width) const {
    const qreal chip = QFontMetricsF(chipFont()).horizontalAdvance(r.chip) + 12;
    return std::max<qreal>(10, width - 2 * kChipPadX - kTimeWidth - chip - 8);
  }
  int detailLines(const MvAuditRow& r, int width) const {
    if (r.detail.contains(QLatin1Char('\n'))) return 2;
    return QFontMetricsF(detailFont()).horizontalAdvance(r.detail) > textWidth(r, width) ? 2 : 1;
  }
  // At most two lines; the second ends with an ellipsis when text is left over.
  static void drawDetail(QPainter& p, const QString& detail, QPointF at, qreal width) {
    QString text = detail;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, detailFont());
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid()) second.setLineWidth(width);
    layout.endLayout();
    const QFontMetricsF fm(detailFont());
    p.setFont(detailFont());
    p.setPen(mvColor(palette::kBody));
    auto lineText = [&](const QTextLine& l, bool rest) {
      QString s = rest ? text.mid(l.textStart()) : text.mid(l.textStart(), l.textLength());
      s.replace(QChar::LineSeparator, QLatin1Char(' '));
      return s.trimmed();
    };
    p.drawText(QPointF(at.x(), at.y() + fm.ascent()), lineText(first, false));
    if (second.isValid()) {
      p.drawText(QPointF(at.x(), at.y() + fm.height() + fm.ascent()),
                 fm.elidedText(lineText(second, true), Qt::ElideRight, width));
    }
  }

  MvAuditListModel* model_;
  qreal head_;
  qreal detail_;
};

MvText* centredText(const QString& text, const MvTextStyle& style, QWidget* parent) {
  auto* t = new MvText(text, style, parent);
  t->setWrap(true);
  t->setAlignment(Qt::AlignCenter);
  return t;
}

QWidget* centredBox(QWidget* child) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(16, 0, 16, 0);
  col->addStretch(1);
  col->addWidget(child, 0, Qt::AlignHCenter);
  col->addStretch(1);
  return box;
}

}  // namespace

// ---- panel -----------------------------------------------------------------------

MirvanAiAuditPanel::MirvanAiAuditPanel(QString path, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), model_(new MvAuditListModel(this)) {
  setObjectName(QStringLiteral("mvAiAuditPanel"));
  stack_ = new QStackedLayout(this);

  auto* spinner = new MvSpinner(22);
  stack_->addWidget(centredBox(spinner));

  errorText_ = centredText(
      {}, MvTextStyle{MvFace::inter, 12.5, 400, 0, 0, mvColor(palette::kError)}, nullptr);
  stack_->addWidget(centredBox(errorText_));

  auto* empty = centredText(
      mvKitTr(QStringLiteral("No agent activity recorded yet.\nEverything Zolta AI does on this "
                             "machine will appear here.")),
      MvTextStyle{MvFace::inter, 13, 400, 0, 1.5, mvColor(palette::kMuted)}, nullptr);
  stack_->addWidget(centredBox(empty));

  auto* entries = new QWidget;
  auto* col = new QVBoxLayout(entries);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* header = new QHBoxLayout;
  count_ = new MvText({}, MvTextStyle{MvFace::mono, 11, 400, 0, 0, mvColor(palette::kMuted)});
  header->addWidget(count_);
  header->addStretch(1);
  auto* reloadButton = new ActionIcon({.tooltip = QStringLiteral("Reload"),
                                       .icon = kRefresh,
                                       .onTap = [this] { reload(); },
                                       .iconSize = 16,
                                       .boxSize = 28});
  reloadButton->setObjectName(QStringLiteral("mvAiAuditReload"));
  header->addWidget(reloadButton);
  col->addLayout(header);
  auto* divider = new QWidget;
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette dp = divider->palette();
  dp.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
  divider->setPalette(dp);
  col->addWidget(divider);
  list_ = new QListView;
  list_->setObjectName(QStringLiteral("mvAiAuditList"));
  list_->setModel(model_);
  list_->setItemDelegate(new AuditRowDelegate(model_, list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  // Rows are measured a batch at a time while the first ones already show.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(200);
  list_->verticalScrollBar()->setStyleSheet(mvThinScrollBarStyle());
  QPalette lp = list_->palette();
  lp.setColor(QPalette::Base, mvColor(palette::kSurface));
  list_->setPalette(lp);
  col->addWidget(list_, 1);
  stack_->addWidget(entries);
  sync();
}

void MirvanAiAuditPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (loaded_) return;
  loaded_ = true;
  // Let the spinner show before the file is read.
  QPointer<MirvanAiAuditPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->reload();
  });
}

void MirvanAiAuditPanel::reload() {
  loaded_ = true;
  loading_ = true;
  sync();
  MvAuditLoad load = mvLoadAuditFile(path_);
  loading_ = false;
  error_ = load.error;
  model_->setEntries(error_ ? std::vector<Json>{} : std::move(load.entries));
  sync();
}

QString MirvanAiAuditPanel::view() const {
  if (loading_) return QStringLiteral("loading");
  if (error_) return QStringLiteral("error");
  return model_->rowCount() == 0 ? QStringLiteral("empty") : QStringLiteral("entries");
}

void MirvanAiAuditPanel::sync() {
  const QString v = view();
  if (v == QLatin1String("error"))
    errorText_->setText(mvKitTr(QStringLiteral("Could not read the activity log:")) +
                        QLatin1Char('\n') + *error_);
  count_->setText(QString::number(model_->rowCount()) + QLatin1Char(' ') +
                  mvKitTr(QStringLiteral("actions")));
  const int page = v == QLatin1String("loading") ? 0
                   : v == QLatin1String("error") ? 1
                   : v == QLatin1String("empty") ? 2
                                                 : 3;
  stack_->setCurrentIndex(page);
}

// ---- dialog ----------------------------------------------------------------------

void showMirvanAiAudit(OverlayDialogManager& dialogs, const QString& path) {
  const auto outcome = dialogs.show(
      [path](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new MvIcon(kTitleIcon, 20, mvColor(kAuditAccent)));
        row->addSpacing(8);
        row->addWidget(
            new MvText(mvKitTr(QStringLiteral("Zolta AI — Activity log")), MyTheme::titleLarge()));
        row->addStretch(1);
        auto* closeButton = new ActionIcon({.tooltip = QStringLiteral("Close"),
                                            .icon = kClose,
                                            .onTap = [close] { close(std::nullopt); },
                                            .iconSize = 18,
                                            .boxSize = 28});
        closeButton->setObjectName(QStringLiteral("mvAiAuditClose"));
        row->addWidget(closeButton);
        auto* panel = new MirvanAiAuditPanel(path);
        // A 600-wide box; the dialog frame's 500-wide limit on content applies.
        panel->setFixedHeight(520);
        panel->setMinimumWidth(500);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = panel;
        o.onCancel = [close] { close(std::nullopt); };
        return new CustomAlertDialog(std::move(o));
      },
      OverlayDialogManager::ShowOptions{.tag = QStringLiteral("mv-ai-audit")});
  if (!outcome.ok)
    qDebug().noquote() << "showMirvanAiAudit: could not show (" + outcome.error + ")";
}

void showMirvanAiAudit(WindowEngine* engine) {
  FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
  if (!global) {
    qDebug() << "showMirvanAiAudit: the window has no session object";
    return;
  }
  WindowEngine::Scope scope(engine);
  MirvanBroker* broker = mvBrokerOf(engine);
  if (OverlayDialogManager* dialogs = mvDialogManagerFor(*global))
    showMirvanAiAudit(*dialogs, broker ? broker->host().auditPath() : mvBrokerAuditPath());
}

}  // namespace mirvan
