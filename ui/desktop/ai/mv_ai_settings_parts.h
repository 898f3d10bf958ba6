// Pieces the two AI settings pages are built from: texts, columns with fixed gaps,
// a switch tile, drop-downs and the text fields of keys and secrets.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "common/atoms.h"

class QComboBox;
class QVBoxLayout;
class QWidget;

namespace mirvan::ai_settings {

// Wrapped text; `lineHeight` 0 for the face's own.
kit::MvText* text(const QString& text, qreal size, qreal lineHeight, QRgb color, int weight = 400);
// The items stacked, gap i between item i and i + 1.
QWidget* column(const QList<QWidget*>& items, const QList<int>& gaps);
// The items side by side, wrapping to further lines.
QWidget* wrapRow(const QList<QWidget*>& items, int hSpacing, int vSpacing);
QWidget* leftAligned(QWidget* widget);
// Title and subtitle on the left, the switch on the right.
QWidget* switchTile(const QString& title, const QString& subtitle, QWidget* toggle);
// A white drop-down 36 pixels high with a thin border.
QComboBox* dropdown(qreal fontSize = 12, kit::MvFace face = kit::MvFace::inter);
// A single-line monospaced field 36 pixels high.
kit::MvInput* plainField(const QString& hint, std::function<void(const QString&)> onChanged);
// The same, hiding its text, with a trailing button that asks to show or hide it.
kit::MvInput* secretField(std::function<void()> onFlip,
                          std::function<void(const QString&)> onChanged);
void setSecretShown(kit::MvInput* field, bool shown);
// Puts what `build` makes in place of `content` in `column`. The `keep` fields
// (text the user types) outlive the swap: they wait in `host` meanwhile and keep
// the focus they had. Any other focused control hands its focus to the control of
// the same object names in the new build, and a scroll area around keeps its place.
void swapContent(QWidget* host, QVBoxLayout* column, QWidget*& content,
                 const std::function<QWidget*()>& build, const QList<kit::MvInput*>& keep);
// A tag holding a status dot and a text.
QWidget* statusTag(const QString& text, kit::MvTagKind kind, kit::MvDotStatus dot);

}  // namespace mirvan::ai_settings
