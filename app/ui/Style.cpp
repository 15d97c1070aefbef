#include "app/ui/Style.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cmath>

namespace Keyloom::Style {

namespace {

// The theme's names for the symbols it is likely to have; the rest are always drawn.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names{
        {"doc.badge.plus", "document-new"},          {"folder", "document-open"},
        {"square.and.arrow.down", "document-save"},  {"record.circle", "media-record"},
        {"calendar.badge.clock", "appointment-new"}, {"gearshape", "preferences-system"},
        {"book", "accessories-dictionary"},
    };
    return names;
}

// Unknown names still get a visible mark, so this always draws.
bool drawShape(QPainter& painter, const QString& name, const QColor& colour, qreal size)
{
    const qreal unit = beginSymbol(painter, colour, size);
    const QRectF ring(1.5 * unit, 1.5 * unit, 13 * unit, 13 * unit);

    auto triangle = [&](qreal left, qreal top, qreal width, qreal height) {
        QPainterPath path;
        path.moveTo(left, top);
        path.lineTo(left + width, top + height / 2);
        path.lineTo(left, top + height);
        path.closeSubpath();
        return path;
    };

    if (name == "record.circle" || name == "record.circle.fill") {
        if (name == "record.circle.fill") {
            painter.setBrush(colour);
            painter.drawEllipse(ring);
            painter.setBrush(Qt::white);
            painter.setPen(Qt::NoPen);
        } else {
            painter.drawEllipse(ring);
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
        }
        painter.drawEllipse(QRectF(5 * unit, 5 * unit, 6 * unit, 6 * unit));
    } else if (name == "play.circle") {
        painter.drawEllipse(ring);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(triangle(6.2 * unit, 4.8 * unit, 5.4 * unit, 6.4 * unit));
    } else if (name == "play.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(triangle(4 * unit, 2.5 * unit, 10 * unit, 11 * unit));
    } else if (name == "pause.circle") {
        painter.drawEllipse(ring);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(5.5 * unit, 5 * unit, 1.8 * unit, 6 * unit), 0.6 * unit, 0.6 * unit);
        painter.drawRoundedRect(QRectF(8.7 * unit, 5 * unit, 1.8 * unit, 6 * unit), 0.6 * unit, 0.6 * unit);
    } else if (name == "circle.fill") {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(4 * unit, 4 * unit, 8 * unit, 8 * unit));
    } else if (name == "doc.badge.plus") {
        painter.drawRoundedRect(QRectF(3 * unit, 1.5 * unit, 9 * unit, 13 * unit), unit, unit);
        painter.drawLine(QPointF(7.5 * unit, 5.5 * unit), QPointF(7.5 * unit, 10.5 * unit));
        painter.drawLine(QPointF(5 * unit, 8 * unit), QPointF(10 * unit, 8 * unit));
    } else if (name == "folder") {
        QPainterPath path;
        path.moveTo(1.5 * unit, 4 * unit);
        path.lineTo(6 * unit, 4 * unit);
        path.lineTo(7.5 * unit, 5.5 * unit);
        path.lineTo(14.5 * unit, 5.5 * unit);
        path.lineTo(14.5 * unit, 13 * unit);
        path.lineTo(1.5 * unit, 13 * unit);
        path.closeSubpath();
        painter.drawPath(path);
    } else if (name == "square.and.arrow.down") {
        painter.drawRoundedRect(QRectF(2 * unit, 7 * unit, 12 * unit, 7.5 * unit), unit, unit);
        painter.drawLine(QPointF(8 * unit, 1.5 * unit), QPointF(8 * unit, 10 * unit));
        painter.drawLine(QPointF(5 * unit, 7 * unit), QPointF(8 * unit, 10 * unit));
        painter.drawLine(QPointF(11 * unit, 7 * unit), QPointF(8 * unit, 10 * unit));
    } else if (name == "sidebar.right") {
        painter.drawRoundedRect(QRectF(1.5 * unit, 2.5 * unit, 13 * unit, 11 * unit), 1.5 * unit, 1.5 * unit);
        painter.drawLine(QPointF(10 * unit, 2.5 * unit), QPointF(10 * unit, 13.5 * unit));
        painter.drawLine(QPointF(11.8 * unit, 5 * unit), QPointF(12.8 * unit, 5 * unit));
        painter.drawLine(QPointF(11.8 * unit, 7 * unit), QPointF(12.8 * unit, 7 * unit));
    } else if (name == "square.stack.3d.up") {
        for (int layer = 0; layer < 3; ++layer) {
            const qreal y = (2 + layer * 3.5) * unit;
            QPainterPath path;
            path.moveTo(8 * unit, y);
            path.lineTo(14 * unit, y + 2.5 * unit);
            path.lineTo(8 * unit, y + 5 * unit);
            path.lineTo(2 * unit, y + 2.5 * unit);
            path.closeSubpath();
            painter.drawPath(path);
        }
    } else if (name == "calendar.badge.clock") {
        painter.drawRoundedRect(QRectF(1.5 * unit, 2.5 * unit, 11 * unit, 11 * unit), unit, unit);
        painter.drawLine(QPointF(1.5 * unit, 5.5 * unit), QPointF(12.5 * unit, 5.5 * unit));
        // The clock badge cuts its own space out of the calendar.
        const QRectF badge(8.5 * unit, 8.5 * unit, 6.5 * unit, 6.5 * unit);
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawEllipse(badge.adjusted(-unit, -unit, unit, unit));
        painter.restore();
        painter.drawEllipse(badge);
        painter.drawLine(QPointF(11.75 * unit, 10 * unit), QPointF(11.75 * unit, 11.75 * unit));
    } else if (name == "gearshape") {
        const QPointF centre(8 * unit, 8 * unit);
        for (int tooth = 0; tooth < 8; ++tooth) {
            const double angle = tooth * M_PI / 4;
            painter.drawLine(centre + QPointF(std::cos(angle) * 4.5 * unit, std::sin(angle) * 4.5 * unit),
                             centre + QPointF(std::cos(angle) * 6.5 * unit, std::sin(angle) * 6.5 * unit));
        }
        painter.drawEllipse(centre, 4.5 * unit, 4.5 * unit);
        painter.drawEllipse(centre, 1.8 * unit, 1.8 * unit);
    } else if (name == "book") {
        QPainterPath path;
        path.moveTo(8 * unit, 4 * unit);
        path.cubicTo(6 * unit, 2.5 * unit, 3 * unit, 2.5 * unit, 1.5 * unit, 3.5 * unit);
        path.lineTo(1.5 * unit, 13 * unit);
        path.cubicTo(3 * unit, 12 * unit, 6 * unit, 12 * unit, 8 * unit, 13.5 * unit);
        path.cubicTo(10 * unit, 12 * unit, 13 * unit, 12 * unit, 14.5 * unit, 13 * unit);
        path.lineTo(14.5 * unit, 3.5 * unit);
        path.cubicTo(13 * unit, 2.5 * unit, 10 * unit, 2.5 * unit, 8 * unit, 4 * unit);
        path.lineTo(8 * unit, 13.5 * unit);
        painter.drawPath(path);
    } else {
        painter.drawRoundedRect(ring, 3 * unit, 3 * unit);
    }
    return true;
}

QColor symbolColour()
{
    return QApplication::palette().color(QPalette::WindowText);
}

} // namespace

QColor brand()
{
    static const QColor colour = QColor::fromRgbF(0.57f, 0.40f, 0.87f, 1.0f);
    return colour;
}

QFont font(TextStyle style)
{
    QFont base = QApplication::font();
    const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    QFont result = base;
    switch (style) {
    case TextStyle::Title:
        result.setPointSizeF(body * 2.0);
        result.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Title2:
        result.setPointSizeF(body * 1.6);
        result.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Headline:
        result.setPointSizeF(body * 1.05);
        result.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Subheadline:
        result.setPointSizeF(body * 0.95);
        break;
    case TextStyle::Body:
        break;
    case TextStyle::Caption:
        result.setPointSizeF(body * 0.9);
        break;
    case TextStyle::Caption2:
        result.setPointSizeF(body * 0.82);
        break;
    case TextStyle::Eyebrow:
        result.setPointSizeF(body * 0.8);
        result.setWeight(QFont::DemiBold);
        result.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        break;
    }
    return result;
}

namespace {

QColor blend(const QColor& text, const QColor& background, qreal amount)
{
    return QColor::fromRgbF(text.redF() * amount + background.redF() * (1 - amount),
                            text.greenF() * amount + background.greenF() * (1 - amount),
                            text.blueF() * amount + background.blueF() * (1 - amount));
}

} // namespace

QColor secondaryText(const QPalette& palette)
{
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.68);
}

QColor tertiaryText(const QPalette& palette)
{
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.52);
}

QPen symbolPen(const QColor& colour, qreal unit)
{
    return QPen(colour, 1.4 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

qreal beginSymbol(QPainter& painter, const QColor& colour, qreal size)
{
    const qreal unit = size / 16.0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(symbolPen(colour, unit));
    painter.setBrush(Qt::NoBrush);
    return unit;
}

namespace {

// Draws a symbol at the size asked for, when it is asked for: a window's icons cost nothing until painted.
class DrawnIconEngine final : public QIconEngine
{
public:
    DrawnIconEngine(SymbolDrawing draw, QString name, QColor colour, bool whiteWhenSelected)
        : m_draw(draw), m_name(std::move(name)), m_colour(std::move(colour)), m_whiteWhenSelected(whiteWhenSelected)
    {
    }

    // Through a pixmap: some symbols cut shapes out of themselves, which needs a transparent surface.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const int side = std::min(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(square, scaledPixmap(QSize(side, side), mode, state, ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int side = std::max(1, std::min(size.width(), size.height()));
        QPixmap result(QSize(side, side) * scale);
        result.setDevicePixelRatio(scale);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        m_draw(painter, m_name, colourFor(mode), side);
        return result;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(m_draw, m_name, m_colour, m_whiteWhenSelected); }
    QString key() const override { return QStringLiteral("keyloom-drawn"); }
    bool isNull() override { return false; }

private:
    QColor colourFor(QIcon::Mode mode) const
    {
        if (mode == QIcon::Selected && m_whiteWhenSelected) {
            return Qt::white;
        }
        if (mode == QIcon::Disabled) {
            QColor faded = m_colour;
            faded.setAlphaF(0.35f);
            return faded;
        }
        return m_colour;
    }

    SymbolDrawing m_draw;
    QString m_name;
    QColor m_colour;
    bool m_whiteWhenSelected;
};

} // namespace

QIcon drawnIcon(SymbolDrawing draw, const QString& name, const QColor& colour, bool whiteWhenSelected)
{
    return QIcon(new DrawnIconEngine(draw, name, colour, whiteWhenSelected));
}

QIcon drawnSymbol(const QString& name, const QColor& colour)
{
    return drawnIcon(drawShape, name, colour);
}

QIcon traySymbol(const QString& name, const QColor& colour)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 235));
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        drawShape(painter, name, colour, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon symbol(const QString& name)
{
    // Without a desktop theme (bare window managers) the lookup would only scan the fallback folders.
    const bool hasTheme = !QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor");
    const auto themed = themeNames().constFind(name);
    if (hasTheme && themed != themeNames().constEnd() && QIcon::hasThemeIcon(*themed)) {
        return QIcon::fromTheme(*themed);
    }
    return drawnSymbol(name, symbolColour());
}

QStringList symbolNames()
{
    return {"record.circle",
            "record.circle.fill",
            "play.circle",
            "play.fill",
            "pause.circle",
            "circle.fill",
            "doc.badge.plus",
            "folder",
            "square.and.arrow.down",
            "sidebar.right",
            "square.stack.3d.up",
            "calendar.badge.clock",
            "gearshape",
            "book"};
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal unit = size / 64.0;
        QLinearGradient gradient(0, 0, 0, size);
        gradient.setColorAt(0, brand().lighter(125));
        gradient.setColorAt(1, brand().darker(115));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(2 * unit, 2 * unit, 60 * unit, 60 * unit), 14 * unit, 14 * unit);
        QPainterPath play;
        play.moveTo(24 * unit, 18 * unit);
        play.lineTo(46 * unit, 32 * unit);
        play.lineTo(24 * unit, 46 * unit);
        play.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(play);
        painter.setBrush(QColor(255, 255, 255, 150));
        painter.drawEllipse(QRectF(12 * unit, 28 * unit, 8 * unit, 8 * unit));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

} // namespace Keyloom::Style
