// The AI panels of one remote-control page: the question about the peer's
// screen, the switch for live chat translation, the session report card and the
// session health card over the remote image. The panels own their state (the
// cards only draw it); one MirvanRemoteAi lives as a child of the page's canvas,
// so answers that arrive after the window closed find nothing and are dropped.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "desktop/ai/mv_ai_screen_help.h"
#include "desktop/ai/remediation_panel.h"
#include "models/ai/ai_triage.h"
#include "models/ai/client_memory.h"
#include "models/ai/daemon_records.h"
#include "models/ai/session_report.h"

class QScrollArea;

namespace mirvan {

class FFI;
class MirvanBroker;
class MirvanReportCard;
class MirvanTriageCard;
class MvAiStores;
class WindowEngine;
struct RemotePageEnv;

class MirvanRemoteAi : public QObject {
  Q_OBJECT
 public:
  // What the panels reach in their window. The stores and the broker are looked
  // up in the engine when used: the window makes them after its first page.
  struct Reach {
    QPointer<WindowEngine> engine;
    // The signed-in account's token; default: the core's, in the engine. A read that
    // fails counts as signed out.
    std::function<QString()> accessToken;
    // A floating notice of two seconds; default: the kit's toast over the canvas.
    std::function<void(const QString& text)> snack;
    // The screen question; default: the engine's broker and vision model.
    std::function<void(const QString& peer, const QString& question,
                       std::function<void(ScreenHelpState)> done)>
        askScreen;
  };

  static constexpr int kCardTop = 8;
  static constexpr int kHealthLeft = 12;
  static constexpr int kReportRight = 12;

  MirvanRemoteAi(QString peerId, FFI& session, QWidget* canvas, Reach reach);
  ~MirvanRemoteAi() override;

  // The dock's four buttons.
  void askScreen();
  void toggleTranslate();
  // Chat translation is on (a write on its way counts as done).
  bool translating() const;
  void runReport();
  void toggleTriage();
  // The session is connected for the first time: its start and the client's
  // memory are kept, and one more session is counted for the peer.
  void sessionEstablished();

  void runTriage();
  void maybeAutoAi();
  void runAi();

  bool triageVisible() const { return triageVisible_; }
  const std::optional<TriageState>& triageState() const { return triageState_; }
  const std::optional<AiTriageState>& aiState() const { return aiState_; }
  const QList<Finding>& findings() const { return findings_; }
  bool reportVisible() const { return reportVisible_; }
  const std::optional<ReportState>& reportState() const { return reportState_; }
  const std::optional<SessionReportContext>& reportContext() const { return reportContext_; }
  const std::optional<QDateTime>& sessionStart() const { return sessionStart_; }
  const std::optional<ClientMemory>& clientMemory() const { return clientMemory_; }
  // The shown cards, or nullptr.
  MirvanTriageCard* triageCard() const;
  MirvanReportCard* reportCard() const;

  // The lines of the session chat's current conversation, newest first.
  static QStringList chatLines(const FFI& session);
  static QString findingLine(const Finding& f);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MvAiStores* stores() const;
  MirvanBroker* broker() const;
  QString accessToken() const;
  QDateTime now() const;
  void showTriage();
  void showReport();
  void closeTriage();
  void closeReport();
  // A card's action: the method, while the panels exist.
  std::function<void()> action(void (MirvanRemoteAi::*method)());
  void place();

  QString peerId_;
  QPointer<FFI> session_;
  QPointer<QWidget> canvas_;
  Reach reach_;

  bool triageVisible_ = false;
  std::optional<TriageState> triageState_;
  std::optional<AiTriageState> aiState_;
  std::optional<Diagnostics> lastDiagnostics_;
  QList<Finding> findings_;
  bool reportVisible_ = false;
  std::optional<ReportState> reportState_;
  std::optional<SessionReportContext> reportContext_;
  std::optional<QDateTime> sessionStart_;
  std::optional<ClientMemory> clientMemory_;

  QScrollArea* triageHolder_ = nullptr;
  QScrollArea* reportHolder_ = nullptr;
  QPointer<MirvanTriageCard> triageCard_;
  QPointer<MirvanReportCard> reportCard_;
  bool reportHasWebhook_ = false;
  // The suggested-fix panels of the shown findings, kept while the card is
  // rebuilt so that a step run or under way keeps its state.
  RemediationSlots remediations_;
};

// Fills the AI entries of a remote page's environment: the dock's four buttons,
// the cards over the canvas and the session-established hook. `made` (optional)
// gets the page's panels once the page made its canvas.
void mvAttachRemoteAi(RemotePageEnv& env, const QString& peerId, MirvanRemoteAi::Reach reach,
                      std::function<void(MirvanRemoteAi*)> made = {});

}  // namespace mirvan
