#include "app/ui/PageWidgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Keyloom::Pages {

namespace {

// Drawn on a 16-unit grid, like the workspace's own symbols.
bool drawShape(QPainter& painter, const QString& name, const QColor& colour, qreal size)
{
    const qreal u = Style::beginSymbol(painter, colour, size);
    const QRectF ring(1.5 * u, 1.5 * u, 13 * u, 13 * u);
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2) {
        painter.drawLine(QPointF(x1 * u, y1 * u), QPointF(x2 * u, y2 * u));
    };
    auto rect = [&](qreal x, qreal y, qreal w, qreal h, qreal r) {
        painter.drawRoundedRect(QRectF(x * u, y * u, w * u, h * u), r * u, r * u);
    };
    auto lock = [&](qreal x, qreal y, qreal w) {
        // Shackle above a filled body.
        painter.drawArc(QRectF((x + w * 0.2) * u, y * u, w * 0.6 * u, w * 0.7 * u), 0, 180 * 16);
        line(x + w * 0.2, y + w * 0.35, x + w * 0.2, y + w * 0.55);
        line(x + w * 0.8, y + w * 0.35, x + w * 0.8, y + w * 0.55);
        painter.setBrush(colour);
        rect(x, y + w * 0.55, w, w * 0.6, 0.8);
        painter.setBrush(Qt::NoBrush);
    };

    if (name == "plus") {
        line(8, 3, 8, 13);
        line(3, 8, 13, 8);
    } else if (name == "xmark") {
        line(4, 4, 12, 12);
        line(12, 4, 4, 12);
    } else if (name == "doc.text") {
        QPainterPath page;
        page.moveTo(3 * u, 1.5 * u);
        page.lineTo(9.5 * u, 1.5 * u);
        page.lineTo(13 * u, 5 * u);
        page.lineTo(13 * u, 14.5 * u);
        page.lineTo(3 * u, 14.5 * u);
        page.closeSubpath();
        painter.drawPath(page);
        line(5.5, 7.5, 10.5, 7.5);
        line(5.5, 10, 10.5, 10);
        line(5.5, 12.5, 9, 12.5);
    } else if (name == "square.and.arrow.up") {
        painter.drawPolyline(
            QPolygonF({QPointF(5 * u, 7 * u), QPointF(2.5 * u, 7 * u), QPointF(2.5 * u, 14.5 * u),
                       QPointF(13.5 * u, 14.5 * u), QPointF(13.5 * u, 7 * u), QPointF(11 * u, 7 * u)}));
        line(8, 1.5, 8, 10);
        line(5, 4.5, 8, 1.5);
        line(11, 4.5, 8, 1.5);
    } else if (name == "checkmark.circle.fill") {
        painter.setBrush(colour);
        painter.drawEllipse(ring);
        painter.setPen(QPen(Qt::white, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(
            QPolygonF({QPointF(5 * u, 8.2 * u), QPointF(7.2 * u, 10.4 * u), QPointF(11 * u, 5.8 * u)}));
    } else if (name == "circle.dashed") {
        QPen dashed = Style::symbolPen(colour, u);
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setDashPattern({2.2, 1.6});
        painter.setPen(dashed);
        painter.drawEllipse(ring);
    } else if (name == "lock.fill") {
        lock(3.5, 1.5, 9);
    } else if (name == "lock.shield") {
        QPainterPath shield;
        shield.moveTo(8 * u, 1.2 * u);
        shield.lineTo(14 * u, 3.5 * u);
        shield.cubicTo(14 * u, 9.5 * u, 11.5 * u, 13 * u, 8 * u, 14.8 * u);
        shield.cubicTo(4.5 * u, 13 * u, 2 * u, 9.5 * u, 2 * u, 3.5 * u);
        shield.closeSubpath();
        painter.drawPath(shield);
        painter.setPen(QPen(colour, 1.1 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        lock(5.5, 4.5, 5);
    } else if (name == "desktopcomputer") {
        rect(1.5, 2, 13, 9, 1);
        line(8, 11, 8, 13.5);
        line(5, 14, 11, 14);
    } else if (name == "calendar") {
        rect(1.5, 2.5, 13, 12, 1.2);
        line(1.5, 6, 14.5, 6);
        line(5, 1.2, 5, 3.5);
        line(11, 1.2, 11, 3.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 3; ++column) {
                painter.drawEllipse(QPointF((4.5 + column * 3.5) * u, (8.8 + row * 3) * u), 0.8 * u, 0.8 * u);
            }
        }
    } else if (name == "slider.horizontal.3") {
        for (int row = 0; row < 3; ++row) {
            const qreal y = 3.5 + row * 4.5;
            const qreal knob = row == 1 ? 10.5 : (row == 0 ? 5 : 7.5);
            line(1.5, y, 14.5, y);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(knob * u, y * u), 1.6 * u, 1.6 * u);
            painter.setBrush(Qt::NoBrush);
        }
    } else if (name == "macwindow") {
        rect(1.5, 2.5, 13, 11, 1.5);
        line(1.5, 5.5, 14.5, 5.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (int dot = 0; dot < 3; ++dot) {
            painter.drawEllipse(QPointF((3.5 + dot * 1.8) * u, 4 * u), 0.6 * u, 0.6 * u);
        }
    } else if (name == "viewfinder") {
        for (const auto& corner :
             {std::array<qreal, 4>{2, 2, 1, 1}, {14, 2, -1, 1}, {2, 14, 1, -1}, {14, 14, -1, -1}}) {
            line(corner[0], corner[1], corner[0] + 3.5 * corner[2], corner[1]);
            line(corner[0], corner[1], corner[0], corner[1] + 3.5 * corner[3]);
        }
        painter.drawEllipse(QPointF(8 * u, 8 * u), 2.5 * u, 2.5 * u);
    } else if (name == "arrow.triangle.branch") {
        line(8, 14.5, 8, 8);
        painter.drawPolyline(QPolygonF({QPointF(8 * u, 8 * u), QPointF(3.5 * u, 4 * u), QPointF(3.5 * u, 2 * u)}));
        painter.drawPolyline(QPolygonF({QPointF(8 * u, 8 * u), QPointF(12.5 * u, 4 * u), QPointF(12.5 * u, 2 * u)}));
        painter.drawPolyline(QPolygonF({QPointF(2 * u, 3.5 * u), QPointF(3.5 * u, 1.8 * u), QPointF(5 * u, 3.5 * u)}));
        painter.drawPolyline(
            QPolygonF({QPointF(11 * u, 3.5 * u), QPointF(12.5 * u, 1.8 * u), QPointF(14 * u, 3.5 * u)}));
    } else if (name == "display.2") {
        rect(1.5, 2, 8.5, 6.5, 0.8);
        rect(6, 6.5, 8.5, 6.5, 0.8);
        line(10.25, 13, 10.25, 14.5);
        line(8, 14.5, 12.5, 14.5);
    } else if (name == "externaldrive") {
        rect(1.5, 4.5, 13, 7.5, 1.5);
        line(1.5, 9, 14.5, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(11.8 * u, 10.5 * u), 0.7 * u, 0.7 * u);
    } else {
        return false;
    }
    return true;
}

} // namespace

QFont title3Font()
{
    QFont result = Style::font(Style::TextStyle::Body);
    result.setPointSizeF(result.pointSizeF() * 1.3);
    result.setWeight(QFont::DemiBold);
    return result;
}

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
    const std::size_t bytes = static_cast<std::size_t>(maxShownLength) * 4 + 4;
    if (text.size() <= bytes) {
        return shown(qt(text));
    }
    return shown(qt(text.substr(0, bytes)));
}

QLabel* label(const QString& text, Style::TextStyle style, bool wrap)
{
    auto* result = new QLabel(text);
    result->setFont(Style::font(style));
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(wrap);
    return result;
}

QLabel* secondaryLabel(const QString& text, Style::TextStyle style, bool wrap)
{
    QLabel* result = label(text, style, wrap);
    Style::setTextColour(result, Style::secondaryText(result->palette()));
    return result;
}

QStringList ownSymbolNames()
{
    return {"plus",
            "xmark",
            "doc.text",
            "square.and.arrow.up",
            "checkmark.circle.fill",
            "circle.dashed",
            "lock.fill",
            "lock.shield",
            "desktopcomputer",
            "calendar",
            "slider.horizontal.3",
            "macwindow",
            "viewfinder",
            "arrow.triangle.branch",
            "display.2",
            "externaldrive"};
}

QIcon symbol(const QString& name, const QColor& colour)
{
    if (ownSymbolNames().contains(name)) {
        // These stay in their colour on a selection.
        return Style::drawnIcon(drawShape, name, colour, false);
    }
    return Style::drawnSymbol(name, colour);
}

QLabel* symbolLabel(const QString& name, const QColor& colour, int side)
{
    auto* result = new QLabel;
    result->setObjectName(name);
    result->setFixedSize(side, side);
    result->setPixmap(symbol(name, colour).pixmap(QSize(side, side), result->devicePixelRatioF()));
    return result;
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

PathLabel::PathLabel(const QString& path, Style::TextStyle style, QWidget* parent)
    : QWidget(parent), m_text(shown(path))
{
    setFont(Style::font(style));
    Style::setTextColour(this, Style::secondaryText(palette()));
    setToolTip(m_text);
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
