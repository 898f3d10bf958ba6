#include "models/ai/ai_env.h"

#include <QDebug>

namespace mirvan {

void MvAiEnv::log(const QString& line) { qDebug().noquote() << line; }

}  // namespace mirvan
