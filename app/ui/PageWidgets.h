#pragma once

// Pieces the My macros, Schedules, Settings and Guide pages share: the scrolling page column, the tinted rounded
// rows and the two-line path label (labels and symbols come from Style). Main thread only.

#include "app/ui/Style.h"

#include <QColor>
#include <QFrame>
#include <QScrollArea>
#include <QString>

#include <string_view>

class QVBoxLayout;

namespace Keyloom::Pages {

inline QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The most a page shows of one text: measuring and laying out a text costs in its length, and the settings file
// may hold a name or path of megabytes, which held the window for seconds. A longer text ends in "…".
inline constexpr qsizetype maxShownLength = 1000;
QString shown(const QString& text);
QString shown(std::string_view text);

// A row on a rounded plate of the window text colour at a low opacity (its layout gives the padding).
class TintedRow final : public QFrame
{
    Q_OBJECT

public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A vertically scrolling page whose column sits at the leading edge, padded by `padding` on every side, at most
// `maxWidth` wide (0: the page's width). The column's layout is `column()`.
class ScrollPage final : public QScrollArea
{
    Q_OBJECT

public:
    ScrollPage(int spacing, int padding, int maxWidth, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    QWidget* content() const { return m_content; }
    // Names both scroll bars after the page they scroll, for the accessibility tree.
    void nameScrollBars(const QString& page);

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
};

// A file path in at most two lines, broken anywhere (paths rarely have spaces), the second line ending in an
// ellipsis when the path is longer; the whole path, up to maxShownLength, is the tooltip and the accessible name.
class PathLabel final : public QWidget
{
    Q_OBJECT

public:
    explicit PathLabel(const QString& path, Style::TextStyle style = Style::TextStyle::Caption,
                       QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    // The lines shown at `width`, the last one elided when needed.
    QStringList linesAt(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// Removes and deletes every item of `layout` from `from` on.
void clearLayout(QLayout* layout, int from = 0);

} // namespace Keyloom::Pages
