// Read-modify-write of local options without lost updates. The core stores an
// option some time after it is asked to, so two updates that both read before the
// first write lands would lose one. The ledger computes every update at once on
// the UI thread from the latest value it knows (a pending write's value before the
// core's), and hands the core one write at a time per key, the newest value last.
// All windows of one process share the core's option store, so they share one
// ledger (mvProcessOptionLedger); tests make their own.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mirvan {

class MvAiEnv;

class MvOptionLedger {
 public:
  using Done = std::function<void(const QString& error)>;
  // Turns the current text into the new one; may throw (nothing is written then).
  using Transform = std::function<QString(const QString& current)>;

  MvOptionLedger() = default;
  MvOptionLedger(const MvOptionLedger&) = delete;
  MvOptionLedger& operator=(const MvOptionLedger&) = delete;

  // The value a write on its way will leave, else the core's (may throw). With
  // `remember`, a value read from the core is kept and served from then on (until
  // the next write through the ledger replaces it).
  QString read(MvAiEnv& env, const QString& key, bool remember = false);

  // Applies `transform` to the current value now and writes the result through
  // `env`. `done` runs when the core holds this value or a later one; a throwing
  // transform or read reports its error there without writing.
  void update(std::shared_ptr<MvAiEnv> env, const QString& key, const Transform& transform,
              Done done = {});
  void write(std::shared_ptr<MvAiEnv> env, const QString& key, const QString& value,
             Done done = {}) {
    update(
        std::move(env), key, [value](const QString&) { return value; }, std::move(done));
  }

  // True while a write of `key` has not been confirmed by the core.
  bool pending(const QString& key) const;

  // A process-wide "busy" mark, so that a job on an option (a telemetry flush)
  // runs once at a time whichever window starts it. claim() is false while marked.
  bool claim(const QString& mark) {
    if (marks_.contains(mark)) return false;
    marks_.insert(mark);
    return true;
  }
  void release(const QString& mark) { marks_.remove(mark); }

 private:
  struct Slot {
    std::optional<QString> known;  // pending or remembered value
    bool remembered = false;       // `known` came from a read, not a write
    bool inFlight = false;
    quint64 flight = 0;                // which write the core's answer belongs to
    std::weak_ptr<MvAiEnv> flightEnv;  // a closed window (no context) never answers
    std::optional<QString> next;       // newest value waiting for the write in flight
    std::weak_ptr<MvAiEnv> nextEnv;
    std::vector<Done> waiting;      // dones of the value in flight
    std::vector<Done> nextWaiting;  // dones of `next`
  };
  void send(const QString& key, std::shared_ptr<MvAiEnv> env, const QString& value);
  void finished(const QString& key, quint64 flight, const QString& error);

  QHash<QString, std::shared_ptr<Slot>> slots_;
  QSet<QString> marks_;
};

// The ledger of this process's core option store.
MvOptionLedger& mvProcessOptionLedger();

}  // namespace mirvan
