// The bar along the bottom of a remote-control window: image quality, full
// screen, toolbar, files, system monitor, recording, the AI group with the
// voice button, and Disconnect. The page builds it once with one action per
// button and hands it the current quality and the system monitor as they change.
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/mv_hover_tap_area.h"
#include "desktop/widgets/mv_popup_menu.h"

namespace mirvan {

struct MirvanControlDockActions {
  QString qualityKey;
  std::function<void(const QString&)> onQuality;
  std::function<void()> onFullscreen;
  std::function<void()> onControls;
  std::function<void()> onFiles;
  std::function<void()> onSystemMonitor;  // empty: the peer has no system monitor
  std::function<void()> onRecord;
  std::function<void()> onHealth;
  std::function<void()> onReport;
  std::function<void()> onTranslate;
  std::function<void()> onAskAi;
  QWidget* micButton = nullptr;  // taken over by the dock
  std::function<void()> onDisconnect;
};

// What a dock button shows of a state that lasts: nothing, pressed (a switch
// that is on), or a recording under way (red, with a red dot on the icon).
enum class MvDockCheck { off, pressed, recording };

// One labelled button of the dock: icon (with an optional chevron) over a label,
// or the icon alone when the dock is too narrow for the label.
class MvDockButton : public kit::MvHoverTapArea {
  Q_OBJECT
 public:
  MvDockButton(int icon, QString label, std::function<void()> action, bool chevron, bool accent,
               QWidget* parent = nullptr);
  QString label() const { return label_; }
  // The translated label as the button's width shows it.
  QString shownLabel() const;
  void setLabel(const QString& label);
  void setLabelShown(bool shown);
  // The width the button asks for with or without its label.
  int widthFor(bool labelShown) const;
  void setAction(std::function<void()> action);
  MvDockCheck check() const { return check_; }
  void setCheck(MvDockCheck check);
  void click();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void tapped() override { click(); }

 private:
  int icon_;
  QString label_;
  std::function<void()> action_;
  bool chevron_;
  bool accent_;
  bool labelShown_ = true;
  MvDockCheck check_ = MvDockCheck::off;
};

class MirvanControlDock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 56;
  static const QStringList& qualityKeys();  // max, best, balanced, low, custom
  // The translated label of a quality key; none for an unknown key.
  static std::optional<QString> qualityLabel(const QString& key);
  // The same before translation.
  static std::optional<QString> qualityLabelKey(const QString& key);

  explicit MirvanControlDock(MirvanControlDockActions actions, QWidget* parent = nullptr);

  // The key whose menu item is checked; the menu's face shows its label.
  void setQualityKey(const QString& key);
  // The choices of the quality menu, in order (translated texts).
  static QList<kit::MvCheckedChoice> qualityChoices();
  // Opens the quality menu at its face (nullptr when the window has no overlay).
  kit::MvMenuRoute* openQualityMenu();
  // An empty action hides the System monitor button.
  void setSystemMonitor(std::function<void()> action);
  // Files and Record follow the peer's file-transfer and recording
  // permissions as the toolbar does: a permission reported off hides them.
  void setFilesAllowed(bool allowed);
  void setRecordAllowed(bool allowed);
  // Record carries the recording mark while the session is recorded;
  // Translate reads pressed while chat translation is on.
  void setRecording(bool on);
  void setTranslating(bool on);

  // Shown buttons of the session groups in order, by label key (for tests).
  QStringList buttonLabels() const;
  MvDockButton* button(const QString& labelKey) const;
  QWidget* disconnectButton() const { return disconnect_; }
  QWidget* groupsStrip() const { return strip_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // A narrow dock leaves labels out one group at a time (`bare` groups): the
  // session groups from the AI group leftwards, then the AI group. Only with
  // every label gone could a control no longer fit, and the dock is never
  // narrower than that.
  int widthWith(int bare) const;
  int widthWith(const QLayout* layout, int bare) const;
  bool labelShownWith(MvDockButton* button, int bare) const;
  void showLabels(int bare);
  void fitLabels();

  MirvanControlDockActions actions_;
  QString qualityKey_;
  MvDockButton* qualityFace_ = nullptr;
  MvDockButton* files_ = nullptr;
  MvDockButton* systemMonitor_ = nullptr;
  MvDockButton* record_ = nullptr;
  MvDockButton* translate_ = nullptr;
  QWidget* disconnect_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* aiGroup_ = nullptr;
  // For each button, the count of bare groups from which its label is left out.
  QHash<MvDockButton*, int> bareFrom_;
  int groups_ = 0;
};

}  // namespace mirvan
