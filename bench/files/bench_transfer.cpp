// The simulated core's transfer worker against `cp --reflink=never` on the
// same data: one 256 MiB file and a folder of 10,000 files of 4 KiB, uploaded
// through a shown file-transfer window into the peer's disk on the same file
// system. Also the UI thread's CPU time while the job runs, as a share of the
// job's wall time. Headless, on the simulated core.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <random>

#include "files_bench_world.h"

using namespace mirvan;
using namespace mirvan::bench;

namespace {

void writeRandom(const QString& path, qint64 size, unsigned seed) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
  std::mt19937_64 rng(seed);
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  for (qint64 done = 0; done < size; done += chunk.size()) {
    auto* words = reinterpret_cast<quint64*>(chunk.data());
    for (int i = 0; i < chunk.size() / 8; ++i) words[i] = rng();
    f.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
  }
}

double cpSeconds(const QString& from, const QString& to) {
  ::sync();
  const auto t = Clock::now();
  const int rc = QProcess::execute("cp", {"-r", "--reflink=never", from, to});
  const double s = msSince(t) / 1e3;
  if (rc != 0) throw std::runtime_error("cp failed");
  return s;
}

struct Upload {
  double seconds = 0;
  double uiShare = 0;  // UI-thread CPU time / wall time
  double uiMs = 0;     // UI-thread CPU time
  double sendMs = 0;   // of it, the send call itself
};

// Sends the local entry `name` (the local pane shows its folder) into the
// peer's home and waits for the job to finish.
Upload upload(FilesWorld& w, const QString& name) {
  FileModel& m = w.model();
  SelectedItems items;
  for (const Entry* e : m.currentDir(true)->entries())
    if (e->name == name) items.add(true, e);
  if (items.empty()) throw std::runtime_error("no local entry " + name.toStdString());
  ::sync();
  const int id = m.lastJobId() + 1;
  const double cpu0 = threadCpuMs();
  const auto t = Clock::now();
  m.sendFiles(items, false);
  const double sent = threadCpuMs() - cpu0;
  const bool done = pump(
      [&] {
        const int i = m.getJob(id);
        return i >= 0 && (m.jobTable()[i].state == JobState::done ||
                          m.jobTable()[i].state == JobState::error);
      },
      600000);
  const double wall = msSince(t);
  const double cpu = threadCpuMs() - cpu0;
  if (!done || m.jobTable()[m.getJob(id)].state != JobState::done)
    throw std::runtime_error("the upload failed");
  return {wall / 1e3, cpu / wall, cpu, sent};
}

}  // namespace

int main(int argc, char** argv) {
  initApp();
  QApplication app(argc, argv);
  FilesWorld w(MIRVAN_BENCH_CORE_LIB);
  QTemporaryDir data;  // beside the peer's disk: the same file system
  const QString src = data.path() + "/src";
  const QString cpOut = data.path() + "/cp";
  QDir().mkpath(src + "/small");
  QDir().mkpath(cpOut);
  constexpr qint64 kBig = 256 << 20;
  constexpr int kSmallFiles = 10000;
  writeRandom(src + "/big.bin", kBig, 1);
  for (int i = 0; i < kSmallFiles; ++i)
    writeRandom(src + QStringLiteral("/small/f%1.bin").arg(i, 5, 10, QChar('0')), 4096, i);
  if (!w.open(src, true) || !w.open("/home/ann", false))
    throw std::runtime_error("the panes did not open the bench folders");
  const QString peerHome = w.sandbox() + "/home/ann";

  struct Figures {
    std::vector<double> cp, worker, ui, uiMs, sendMs;
  } big, small;
  for (int round = 0; round < 3; ++round) {
    big.cp.push_back(cpSeconds(src + "/big.bin", cpOut + "/big.bin"));
    QFile::remove(cpOut + "/big.bin");
    const Upload b = upload(w, "big.bin");
    big.worker.push_back(b.seconds);
    big.ui.push_back(b.uiShare);
    big.uiMs.push_back(b.uiMs);
    big.sendMs.push_back(b.sendMs);
    QFile::remove(peerHome + "/big.bin");

    small.cp.push_back(cpSeconds(src + "/small", cpOut + "/small"));
    QDir(cpOut + "/small").removeRecursively();
    const Upload s = upload(w, "small");
    small.worker.push_back(s.seconds);
    small.ui.push_back(s.uiShare);
    small.uiMs.push_back(s.uiMs);
    small.sendMs.push_back(s.sendMs);
    QDir(peerHome + "/small").removeRecursively();
    w.settle();
  }
  Report report("transfer worker against cp --reflink=never (median of 3, same file system)");
  const double mib = kBig / double(1 << 20);
  report.info("256 MiB file: cp", mib / median(big.cp), "MiB/s");
  report.info("256 MiB file: worker", mib / median(big.worker), "MiB/s");
  report.atLeast("256 MiB file: worker / cp throughput", median(big.cp) / median(big.worker), 0.8,
                 "x");
  report.info("10,000 files of 4 KiB: cp", kSmallFiles / median(small.cp), "f/s");
  report.info("10,000 files of 4 KiB: worker", kSmallFiles / median(small.worker), "f/s");
  report.atLeast("10,000 files of 4 KiB: worker / cp throughput",
                 median(small.cp) / median(small.worker), 0.5, "x");
  report.atMost("256 MiB file: UI thread busy while it runs", median(big.ui) * 100, 2, "%");
  report.atMost("10,000 files: UI thread busy while it runs", median(small.ui) * 100, 2, "%");
  // The share above divides by the worker's time, which a loaded machine
  // stretches or shrinks more than the UI thread's work.
  report.info("256 MiB file: UI-thread CPU per upload", median(big.uiMs), "ms");
  report.info("256 MiB file: of it, the send call", median(big.sendMs), "ms");
  report.info("10,000 files: UI-thread CPU per upload", median(small.uiMs), "ms");
  return 0;
}
