#pragma once

// The look of the workspace: the accent colour, a small table of text styles and the symbols the views show.
// Symbols are freedesktop icon names from the current theme; a symbol the theme lacks is drawn here, so no
// button is ever blank. Main thread only (fonts and pixmaps).

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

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
// Every symbol name the views use.
QStringList symbolNames();

// A symbol on a white disc, readable on light and dark panels alike (the tray icon).
QIcon traySymbol(const QString& name, const QColor& colour);

// The program's own icon, drawn (the installed file is the same drawing as SVG).
QIcon applicationIcon();

// Sets the text colour of a label-like widget through its palette.
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace Keyloom::Style
