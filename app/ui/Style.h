#pragma once

// The look of every view: colours by role, read from the palette so that each text and symbol stands out from
// what is behind it by 4.5:1 or more in light and dark palettes; the text-style table; the one label factory
// (plain text: words from files are never markup); the prominent button; and the one registry of drawn
// symbols. Symbols are our own drawings under any platform or icon theme; the theme's icon is taken only for
// the freedesktop standard actions that mean exactly the same (New, Open, Save, Undo, Redo). Main thread only
// (fonts, pixmaps, the application palette).

#include "core/Models.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPen>
#include <QString>
#include <QStringList>

#include <initializer_list>

class QAbstractButton;
class QLabel;
class QPainter;
class QPalette;
class QPushButton;
class QWidget;

namespace Keyloom::Style {

// The accent colour of the workspace, sRGB (0.57, 0.40, 0.87): the hue every accent role below is a shade of.
QColor brand();

// --- Colours by role -------------------------------------------------------------------------------------------

// The WCAG contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);
// `colour` with its lightness moved away from the backgrounds, keeping its hue, until it stands out from each of
// them by `ratio` (unchanged when it already does).
QColor readable(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio);
// Whether the palette's window is dark.
bool isDark(const QPalette& palette);

// Accent text and symbols on the window, the base and the faint plates drawn on them.
QColor accent(const QPalette& palette);
// The prominent buttons' fill and the selection: a shade of the accent's hue behind `onAccent` text.
QColor accentFill(const QPalette& palette);
QColor onAccent(const QPalette& palette);
// The palette's secondary and tertiary text colours (both still 4.5:1 on the window).
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
// The destructive red and the warning orange, as text and symbols on the window and the buttons.
QColor destructive(const QPalette& palette);
QColor warning(const QPalette& palette);
// The granted green of the permission rows.
QColor success(const QPalette& palette);
// The palette with the accent as its selection colour, as the workspace window applies it to its content.
QPalette tinted(const QPalette& palette);

// --- Text ------------------------------------------------------------------------------------------------------

enum class TextStyle {
    Title,    // the header title
    Title2,   // the brand tile's symbol, sheet titles
    Title3,   // the guide cards' titles
    Headline, // the brand tile's name, sheet headings
    Subheadline,
    Body,
    Caption,
    Caption2,
    Eyebrow, // the header's small capitals line
};

QFont font(TextStyle style);
QFont monospacedCaption();

// A label showing `text` exactly (never as markup) in a text style; `wrap` lets it take as many lines as it needs.
QLabel* label(const QString& text, TextStyle style = TextStyle::Body, bool wrap = false);
// The same in the secondary text colour.
QLabel* secondaryLabel(const QString& text, TextStyle style, bool wrap = true);
// A fixed-size label showing a symbol.
QLabel* symbolLabel(const QString& name, const QColor& colour, int side);
// Sets the text colour of a label-like widget through its palette.
void setTextColour(QWidget* widget, const QColor& colour);
// Text for a tooltip that shows as written even when it looks like markup.
QString plainToolTip(const QString& text);

// --- Controls --------------------------------------------------------------------------------------------------

// The prominent look: `onAccent` text and symbol on the accent fill; disabled, it looks like any disabled button.
void prominent(QPushButton* button);
// Gives a button the symbol `name` in the colour of its text.
void setButtonSymbol(QAbstractButton* button, const QString& name);
// A rounded panel of the given fill (banners, the transport bar), painted directly rather than through a style
// sheet, which would restyle every child.
QWidget* roundedPanel(const QColor& fill, int radius);

// --- Symbols ---------------------------------------------------------------------------------------------------

// The symbol `name` ("record.circle", "folder" …) in the window text colour, or in `colour`; on a selection it
// takes the selection's text colour unless `keepOnSelection`.
QIcon symbol(const QString& name);
QIcon symbol(const QString& name, const QColor& colour, bool keepOnSelection = false);
// Our drawing of `name` alone, never the theme's.
QIcon drawnSymbol(const QString& name, const QColor& colour, bool keepOnSelection = false);
// The symbol in a button's text colours from `palette`: its enabled text colour, and its disabled one when
// disabled, so the symbol fades exactly like the word beside it.
QIcon buttonSymbol(const QString& name, const QPalette& palette);
// A step kind's symbol in the accent colour, and its title.
QIcon kindSymbol(StepKind kind);
QString kindTitle(StepKind kind);
// Every symbol name the registry draws.
QStringList symbolNames();
// Whether `icon` is one of the registry's drawings (not a theme icon); its name is then the symbol's.
bool isOwnDrawing(const QIcon& icon);
// The theme names taken for the symbols that stand for standard actions.
QStringList themedSymbolNames();

// Draws the symbol `name` in `colour`, `size` pixels square, on its 16-unit grid; an unknown name draws a
// rounded square, so nothing is ever blank. False for an unknown name.
bool drawSymbol(QPainter& painter, const QString& name, const QColor& colour, qreal size);
// The pen of drawn symbols: round-capped lines 1.4 units wide on their 16-unit grid.
QPen symbolPen(const QColor& colour, qreal unit);

// A symbol on a white disc, readable on light and dark panels alike (the tray icon).
QIcon traySymbol(const QString& name, const QColor& colour);
// The program's own icon, drawn (the installed file is the same drawing as SVG).
QIcon applicationIcon();

} // namespace Keyloom::Style
