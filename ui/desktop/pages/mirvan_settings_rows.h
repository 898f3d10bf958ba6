#pragma once
// The settings page's building blocks: the option rules its switches read by,
// the table of every switch, and the card and row views each tab is made of.

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "common/atoms.h"

class QVBoxLayout;

namespace mirvan {

// ---- Option rules ------------------------------------------------------------

enum class MvOptionRule {
  onUnlessN,       // on unless the value is "N" (missing or empty: on)
  onlyWithY,       // on only when the value is exactly "Y"
  yesTrueOrOne,    // on when "Y", "true" or "1"
  recordSession,   // trimmed: empty, or "y" in any case
  passwordOnly,    // exactly "password"
  permanentMethod  // exactly "use-permanent-password"
};

bool mvReadOptionRule(MvOptionRule rule, const QString& value);
bool mvRecordSessionAllowed(const QString& value);
bool mvPasswordOnly(const QString& value);

enum class MvSettingsTab {
  connection,
  security,
  input,
  files,
  advanced,
  aiControl,
  aiAssistant,
  remoteManagement,
  account,
  about
};

struct MvSettingsTabInfo {
  MvSettingsTab tab;
  const char* name;      // as an initial tab name
  const char* label;     // English key
  const char* subtitle;  // English key; nullptr for none
};
const MvSettingsTabInfo& mvSettingsTabInfo(MvSettingsTab tab);
// The tabs offered for selection, in order (Account is reached only by its name).
const std::vector<MvSettingsTab>& mvSettingsRailTabs();
// "account" opens Account; any other name, or none, Connection.
MvSettingsTab mvSettingsInitialTab(const std::optional<QString>& name);

// How a switch writes its new position.
enum class MvSwitchWrite {
  yesNo,          // "Y" / "N" with the plain setter
  emptyOrN,       // "" for on, "N" for off, with the plain setter
  checked,        // the checked setter (the tab's own handler)
  autoDownload,   // updater_set_auto_download
  brokerHandler,  // the AI control switch's own handler
};

// One switch of the page: where it is, what it reads and how it writes.
struct MvSettingSwitch {
  MvSettingsTab tab;
  const char* label;  // English key
  const char* key;    // core option key; nullptr for the two that are no option
  MvOptionRule rule;
  bool fallback;  // shown when the read fails
  MvSwitchWrite write;
};
const std::vector<MvSettingSwitch>& mvSettingSwitches();
const MvSettingSwitch* mvSettingSwitchFor(const QString& key);
// The option text a plain switch writes for `on`.
QString mvSwitchWrittenValue(const MvSettingSwitch& s, bool on);

// ---- Views -------------------------------------------------------------------

// A card: a title, an optional explanation and its rows stacked in one card.
class MvSettingsSection : public QWidget {
  Q_OBJECT
 public:
  MvSettingsSection(const QString& title, const std::optional<QString>& description,
                    const QList<QWidget*>& rows, QWidget* parent = nullptr);
  QVBoxLayout* rowsLayout() const { return rows_; }
  QString title() const { return title_; }

 private:
  QString title_;
  QVBoxLayout* rows_;
};

// A row: label and optional explanation on the left, a control on the right;
// under 420 units of width the control moves under the text.
class MvSettingRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStackBelow = 420;

  MvSettingRow(const QString& label, const std::optional<QString>& explanation, QWidget* control,
               bool last = false, QWidget* parent = nullptr);
  QString label() const { return label_; }
  QWidget* control() const { return control_; }
  bool stacked() const { return stacked_; }
  bool last() const { return last_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void place(int width, bool apply, int* height) const;

  QString label_;
  QWidget* text_;
  QWidget* control_;
  bool last_;
  mutable bool stacked_ = false;
};

// The items stacked, gap i between item i and i + 1 (`otherGaps` where `gaps` ends).
QWidget* mvSettingsColumn(const QList<QWidget*>& items, const QList<int>& gaps,
                          int otherGaps = 18);

// A tag holding a status dot and, 5 units from it, a text.
QWidget* mvSettingsStatusTag(const QString& text, kit::MvTagKind kind, kit::MvDotStatus dot);

}  // namespace mirvan
