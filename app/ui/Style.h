#pragma once

// The look of the workspace: the accent colour, a small table of text styles and the symbols the views show.
// Symbols are freedesktop icon names from the current theme; a symbol the theme lacks is drawn here, so no
// button is ever blank. Main thread only (fonts and pixmaps).

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPen>
#include <QString>

class QPainter;
class QPalette;
class QWidget;

namespace Keyloom::Style {

// The accent colour of the workspace, sRGB (0.57, 0.40, 0.87).
QColor brand();

enum class TextStyle {
    Title,    // the header title
    Title2,   // the brand tile's symbol
    Headline, // the brand tile's name, sheet headings
    Subheadline,
    Body,
    Caption,
    Caption2,
    Eyebrow, // the header's small capitals line
};

QFont font(TextStyle style);

// The palette's secondary and tertiary text colours, readable on light and dark palettes.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);

// The symbols the views use, by their names in the system's vocabulary ("record.circle", "folder" …).
QIcon symbol(const QString& name);
// The drawn form alone (tests check that every symbol has one).
QIcon drawnSymbol(const QString& name, const QColor& colour);
// The pen of drawn symbols: round-capped lines 1.4 units wide on their 16-unit grid.
QPen symbolPen(const QColor& colour, qreal unit);
// Sets `painter` up for a symbol `size` pixels square drawn in `colour` (symbolPen, no fill, antialiased);
// returns the grid's unit in pixels.
qreal beginSymbol(QPainter& painter, const QColor& colour, qreal size);

// Draws the symbol `name` in `colour`, `size` pixels square; false when it has no drawing of that name.
using SymbolDrawing = bool (*)(QPainter& painter, const QString& name, const QColor& colour, qreal size);
// An icon that draws `name` through `draw` at the size asked for, when painted: faded when disabled and, where
// `whiteWhenSelected`, white on the accent-coloured selection like the text beside it.
QIcon drawnIcon(SymbolDrawing draw, const QString& name, const QColor& colour, bool whiteWhenSelected = true);

// Every symbol name the views use.
QStringList symbolNames();

// A symbol on a white disc, readable on light and dark panels alike (the tray icon).
QIcon traySymbol(const QString& name, const QColor& colour);

// The program's own icon, drawn (the installed file is the same drawing as SVG).
QIcon applicationIcon();

// Sets the text colour of a label-like widget through its palette.
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace Keyloom::Style
