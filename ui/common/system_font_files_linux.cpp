#include "common/system_font_files.h"

#include <fontconfig/fontconfig.h>

#include <QHash>
#include <QStringList>

namespace mirvan::kit {

QSet<QString> mvSoleSystemFaceFiles() {
  FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetSystem);
  if (!fonts) return {};
  QHash<QString, QSet<QString>> filesByFace;
  for (int i = 0; i < fonts->nfont; ++i) {
    const FcPattern* font = fonts->fonts[i];
    FcChar8* file = nullptr;
    int weight = 0, slant = 0, width = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    FcPatternGetInteger(font, FC_WIDTH, 0, &width);
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(file));
    FcChar8* family = nullptr;
    for (int f = 0; FcPatternGetString(font, FC_FAMILY, f, &family) == FcResultMatch; ++f) {
      const QString face = QStringLiteral("%1|%2|%3|%4")
                               .arg(QString::fromUtf8(reinterpret_cast<const char*>(family)))
                               .arg(weight)
                               .arg(slant)
                               .arg(width);
      filesByFace[face].insert(path);
    }
  }
  QSet<QString> shared;
  QSet<QString> all;
  for (const QSet<QString>& files : std::as_const(filesByFace)) {
    all.unite(files);
    if (files.size() > 1) shared.unite(files);
  }
  return all.subtract(shared);
}

// The font database waits for this thread rather than starting a read of the
// same configuration beside it.
SystemFontsWarmUp::SystemFontsWarmUp() : thread_([] { FcInit(); }) {}

SystemFontsWarmUp::~SystemFontsWarmUp() { wait(); }

void SystemFontsWarmUp::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mirvan::kit
