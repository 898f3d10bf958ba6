// Which page each window kind shows. Features register a factory for their window
// kind at start-up; a kind without a factory shows a plain placeholder. The
// registrations are made in one place, registerWindowPages() (page_registrations.cpp):
// add one call there for your feature.
#pragma once

#include <QString>
#include <functional>

#include "models/window_page_context.h"

class QWidget;

namespace mirvan {

// Builds the page; may throw, in which case a sub-window shows its error screen.
using WindowPageFactory = std::function<QWidget*(const WindowPageContext&)>;

void registerWindowPage(WindowKind kind, WindowPageFactory factory);
bool hasWindowPage(WindowKind kind);
// The registered page, or a placeholder naming the window kind and peer.
QWidget* buildWindowPage(const WindowPageContext& context);

// Makes every feature's registration; called once by main before any window starts.
void registerWindowPages();

QString windowKindName(WindowKind kind);

// The host window of the windows that run in a process of their own.
inline constexpr int kOwnProcessWindow = 0;

}  // namespace mirvan
