#pragma once
// Small images of the kit, drawn once per process on first use: the
// operating-system pictograms of the file-transfer window and the built-in
// permission icons of the connection manager.

#include <QImage>
#include <QPixmap>
#include <QString>

namespace mirvan::kit {

// The 50 x 50 pictogram for a platform name (see mvPlatformImageName).
QPixmap getPlatformImage(const QString& platform, qreal dpr = 1.0);

enum class MvPermIcon { keyboard, clipboard, audio, file, restart, recording, hardDrive };
// Keyboard, clipboard, audio, restart and recording are 32 x 32, file
// 96 x 96, the hard drive 200 x 200.
const QImage& mvPermissionIcon(MvPermIcon icon);

}  // namespace mirvan::kit
