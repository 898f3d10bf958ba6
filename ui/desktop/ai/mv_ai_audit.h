// The activity log: what AI agents did through this machine's broker, newest first,
// read from the broker's audit file. It only reads the file. The list paints its
// rows from the decoded lines as they come into view, so a long file opens fast.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QListView;
class QStackedLayout;

namespace mirvan {

class WindowEngine;
namespace kit {
class MvText;
class OverlayDialogManager;
}  // namespace kit

struct MvAuditLoad {
  std::vector<nlohmann::json> entries;  // newest first
  std::optional<QString> error;
};
// Reads the audit file: a missing file has no entries; blank lines and lines that
// are not JSON objects are left out.
MvAuditLoad mvLoadAuditFile(const QString& path);

// One entry as its row shows it.
struct MvAuditRow {
  QString time;  // "03-07 09:05:01" in local time; empty when "ts" is no integer
  QString chip;
  QColor chipColor;
  QString head;    // method, and "  ·  " and the device when there is one
  QString detail;  // "arg", else "error", else empty
};
MvAuditRow mvAuditRow(const nlohmann::json& entry);

class MvAuditListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setEntries(std::vector<nlohmann::json> entries);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  MvAuditRow row(int i) const { return mvAuditRow(entries_[static_cast<size_t>(i)]); }

 private:
  std::vector<nlohmann::json> entries_;
};

class MirvanAiAuditPanel : public QWidget {
  Q_OBJECT
 public:
  explicit MirvanAiAuditPanel(QString path, QWidget* parent = nullptr);

  bool loading() const { return loading_; }
  std::optional<QString> error() const { return error_; }
  MvAuditListModel* model() const { return model_; }
  QListView* list() const { return list_; }
  // Reads the file again, as "Reload" does.
  void reload();
  // Which view shows: "loading", "error", "empty" or "entries".
  QString view() const;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void sync();

  QString path_;
  bool loading_ = true;
  bool loaded_ = false;
  std::optional<QString> error_;
  MvAuditListModel* model_;
  QStackedLayout* stack_;
  kit::MvText* errorText_;
  kit::MvText* count_;
  QListView* list_;
};

// Opens the activity log of the file at `path`.
void showMirvanAiAudit(kit::OverlayDialogManager& dialogs, const QString& path);
// Opens the activity log of the file the window's broker writes, on the dialog
// manager of the window's global session.
void showMirvanAiAudit(WindowEngine* engine);

}  // namespace mirvan
