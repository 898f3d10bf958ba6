// The desktop page on which the user governs this machine's AI: the four AI
// switches, usage and the spend limit, client-memory sync, the live-translation
// language, the provider cards with their keys and models, and the ticket webhook.
// Every control writes its setting at once; the panel keeps no setting itself.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_provider_store.h"
#include "models/ai/client_memory.h"

class QComboBox;
class QVBoxLayout;

namespace mirvan {

class MirvanAgentd;
class MvAiStores;

namespace kit {
class MvBtn;
class MvInput;
class MvSwitch;
}  // namespace kit

// What the AI pages reach of their window.
struct MvAiPanelDeps {
  std::shared_ptr<MvAiStores> stores;
  QPointer<MirvanAgentd> agentd;  // none: a switch restarts no daemon
  MvAccessToken accessToken;      // the account's, for the client-memory pull
};

// The spend-limit choices in micro-dollars, in the drop-down's order, and their labels.
const QList<qint64>& mvSpendCapChoices();
QString mvSpendCapLabel(qint64 micros);
// The translation languages in order, the stored value first when it is none of them.
const QStringList& mvTranslateLanguages();
QStringList mvTranslateLanguageOptions(const QString& stored);
// A price as the shortest decimal with at least one decimal: 3.0, 0.15.
QString mvPriceText(double dollars);
// "200k ctx", "1M ctx".
QString mvContextBadge(int contextK);
// The badges of a provider card, in order.
QStringList mvProviderBadges(const MvAiProvider& provider);

enum class MvProviderStatus { active, needsKey, connected, noKey };
MvProviderStatus mvProviderStatus(bool active, bool keyPresent);
QString mvProviderStatusText(MvProviderStatus status);  // untranslated

class MirvanAiProvidersPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStackBelow = 420;

  // One provider card's state.
  struct Card {
    QPointer<kit::MvInput> keyField;
    bool keyPresent = false;
    bool keyHidden = true;
    bool testing = false;
    std::optional<MvKeyTestResult> result;
    QString selectedModel;
    QStringList fetched;
  };
  struct Switches {
    bool autoTriage = true;
    bool hostDiagnostics = true;
    bool autoRemediation = false;
    bool aiChanges = false;
  };

  explicit MirvanAiProvidersPanel(MvAiPanelDeps deps, QWidget* parent = nullptr);
  ~MirvanAiProvidersPanel() override;

  // State as shown (for tests).
  bool loaded() const { return loaded_; }
  const Switches& switches() const { return switches_; }
  QString activeProvider() const { return active_; }
  const Card* card(const QString& id) const;
  QString translateTarget() const { return target_; }
  bool secretHidden() const { return secretHidden_; }
  kit::MvInput* webhookUrlField() const { return webhookUrl_; }
  kit::MvInput* webhookSecretField() const { return webhookSecret_; }
  QWidget* activeCard() const { return activeCard_; }
  bool activeCardStacked() const;

  // Handlers, as the controls call them.
  void toggleAutoTriage(bool on);
  void toggleHostDiagnostics(bool on);
  void toggleAutoRemediation(bool on);
  void toggleAiChanges(bool on);
  void chooseCap(std::optional<qint64> micros);
  void resetCounters();
  void toggleMemorySync(bool on);
  void chooseLanguage(const QString& label);
  void chooseModel(const QString& providerId, const QString& model);
  void runTest(const QString& providerId);
  void makeActive(const QString& providerId);
  void flipKeyHidden(const QString& providerId);
  void flipSecretHidden();

 signals:
  void rebuilt();
  void loadFinished();
  // The live model lists of every keyed provider were fetched (or skipped).
  void refreshFinished();
  // A switch's handler is over (its write and any daemon restart).
  void switchSettled();

 private:
  void load();
  void refreshLiveModels(int index);
  void rebuild();
  QWidget* build();
  QWidget* switchCard(const QString& title, const QString& subtitle, bool value,
                      void (MirvanAiProvidersPanel::*handler)(bool), const char* name,
                      const std::optional<QString>& note, qreal noteSize);
  QWidget* usageCard();
  QWidget* memoryCard();
  QWidget* translationCard();
  QWidget* providerSection();
  QWidget* buildActiveCard();
  QWidget* providerCard(const MvAiProvider& provider);
  QWidget* modelDropdown(const MvAiProvider& provider);
  QWidget* webhookCard();
  void makeWebhookFields();
  kit::MvInput* keyField(const MvAiProvider& provider);
  void restartDaemon(std::function<void()> done);
  void settle();
  Card& cardOf(const QString& id) { return cards_[id]; }
  MvAiProviderStore& providers() const;

  MvAiPanelDeps deps_;
  bool loaded_ = false;
  Switches switches_;
  QString target_ = QStringLiteral("English");
  bool secretHidden_ = true;
  QString active_ = QStringLiteral("openrouter");
  QHash<QString, Card> cards_;
  QPointer<kit::MvInput> webhookUrl_;
  QPointer<kit::MvInput> webhookSecret_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* activeCard_ = nullptr;
};

}  // namespace mirvan
