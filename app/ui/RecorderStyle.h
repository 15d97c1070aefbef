#pragma once

// The symbols and small looks the Recorder page, the inspector and the sheets share: the step kinds' icons,
// the transport and timeline symbols (the theme's freedesktop icon when it has one, otherwise a drawn mark, so
// no button is ever blank), the warning orange and the monospaced caption. Main thread only.

#include "core/Models.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QWidget;

namespace Keyloom::RecorderStyle {

QColor orange();
// The drawn form (the theme's own icon is preferred where it has one).
QIcon drawnRecorderSymbol(const QString& name, const QColor& colour);
bool hasDrawing(const QString& name);
// Every symbol these views use.
QStringList symbolNames();
QIcon symbol(const QString& name, const QColor& colour);
QIcon symbol(const QString& name);
// A kind's icon in the accent colour.
QIcon kindIcon(StepKind kind);
QString kindTitle(StepKind kind);
QFont monospacedCaption();
// A rounded panel of the given fill (banners, the transport bar), painted directly rather than through a style
// sheet, which would restyle every child.
QWidget* roundedPanel(const QColor& fill, int radius);
// The destructive red, readable on the palette's window colour.
QColor destructive(const QPalette& palette);
// The prominent bordered look: the accent colour behind white text.
void prominent(QPushButton* button);
// A label in a text style and, optionally, the secondary colour.
QLabel* text(const QString& content, int style, bool secondary = false);

} // namespace Keyloom::RecorderStyle
