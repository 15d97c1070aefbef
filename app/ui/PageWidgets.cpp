#include "app/ui/PageWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace Keyloom::Pages {

QString shown(const QString& text)
{
    if (text.size() <= maxShownLength) {
        return text;
    }
    qsizetype length = maxShownLength;
    if (text[length].isLowSurrogate()) {
        --length; // never half a character
    }
    return text.left(length) + QChar(0x2026);
}

QString shown(std::string_view text)
{
    // Only what can be shown is converted: four bytes of UTF-8 give at least one UTF-16 unit.
    return shown(qt(text.substr(0, static_cast<std::size_t>(maxShownLength) * 4 + 4)));
}

void TintedRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quaternary fill at 30 %: a faint plate of the text colour, on light and dark palettes alike.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

ScrollPage::ScrollPage(int spacing, int padding, int maxWidth, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("scrollContent"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_content = new QWidget;
    if (maxWidth > 0) {
        m_content->setMaximumWidth(maxWidth);
    }
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(padding, padding, padding, padding);
    m_column->setSpacing(spacing);
    row->addWidget(m_content, 1);
    if (maxWidth > 0) {
        // Past the widest column the space stays on the trailing side.
        row->addStretch(0);
    }
    setWidget(page);
    // The page keeps the window's background rather than the scroll area's base colour.
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
}

void ScrollPage::nameScrollBars(const QString& page)
{
    verticalScrollBar()->setAccessibleName(page);
    horizontalScrollBar()->setAccessibleName(page);
}

PathLabel::PathLabel(const QString& path, Style::TextStyle style, QWidget* parent)
    : QWidget(parent), m_text(shown(path))
{
    setFont(Style::font(style));
    Style::setTextColour(this, Style::secondaryText(palette()));
    setToolTip(Style::plainToolTip(m_text));
    setAccessibleName(m_text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList PathLabel::linesAt(int width) const
{
    QStringList lines;
    if (width <= 0 || m_text.isEmpty()) {
        return lines;
    }
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest of the text and ends in an ellipsis when it does not fit.
            lines.push_back(metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.push_back(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

int PathLabel::heightForWidth(int width) const
{
    const auto count = std::max<qsizetype>(1, linesAt(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize PathLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::min(metrics.horizontalAdvance(m_text), 480), metrics.lineSpacing()};
}

QSize PathLabel::minimumSizeHint() const
{
    return {40, QFontMetrics(font()).lineSpacing()};
}

void PathLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : linesAt(width())) {
        painter.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

void clearLayout(QLayout* layout, int from)
{
    while (layout->count() > from) {
        QLayoutItem* item = layout->takeAt(from);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace Keyloom::Pages
