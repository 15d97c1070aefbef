#include "app/ui/WorkspaceWidgets.h"

#include "app/ui/Style.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace Keyloom {

namespace {

constexpr int capsulePaddingX = 12;
constexpr int capsulePaddingY = 7;
constexpr int capsuleIconSize = 14;
constexpr int capsuleIconGap = 6;

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    relayout();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("Mmmm…")), fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::relayout()
{
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    setText(shown);
    setToolTip(shown == m_text ? QString() : Style::plainToolTip(m_text));
}

StateCapsule::StateCapsule(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont capsuleFont = Style::font(Style::TextStyle::Caption);
    capsuleFont.setWeight(QFont::Medium);
    setFont(capsuleFont);
}

void StateCapsule::setState(const QString& text, const QString& symbol, const QColor& colour)
{
    if (text == m_text && symbol == m_symbol && colour == m_colour) {
        return;
    }
    const bool resized = text != m_text;
    m_text = text;
    m_symbol = symbol;
    m_colour = colour;
    m_icon = Style::drawnSymbol(symbol, colour);
    setAccessibleName(text);
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize StateCapsule::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = capsulePaddingX * 2 + capsuleIconSize + capsuleIconGap + metrics.horizontalAdvance(m_text);
    const int height = capsulePaddingY * 2 + std::max(metrics.height(), capsuleIconSize);
    return {width, height};
}

void StateCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = Style::accent(palette());
    background.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);

    const int iconTop = (height() - capsuleIconSize) / 2;
    m_icon.paint(&painter, QRect(capsulePaddingX, iconTop, capsuleIconSize, capsuleIconSize));
    painter.setPen(m_colour);
    const QRect textArea(capsulePaddingX + capsuleIconSize + capsuleIconGap, 0,
                         width() - capsulePaddingX * 2 - capsuleIconSize - capsuleIconGap, height());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(6, 6);
}

void StatusDot::setColour(const QColor& colour)
{
    if (colour != m_colour) {
        m_colour = colour;
        update();
    }
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

BrandSquare::BrandSquare(QWidget* parent) : QWidget(parent)
{
    setFixedSize(40, 40);
}

void BrandSquare::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height());
    // A shade of the accent deep enough for the white symbol on it, top to bottom.
    const QColor fill = Style::readable(Style::brand(), {QColor(Qt::white)}, 5.0);
    gradient.setColorAt(0, fill.lighter(108));
    gradient.setColorAt(1, fill.darker(106));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    const QIcon play = Style::drawnSymbol(QStringLiteral("play.fill"), Qt::white);
    const int size = 20;
    play.paint(&painter, QRect((width() - size) / 2 + 1, (height() - size) / 2, size, size));
}

} // namespace Keyloom
