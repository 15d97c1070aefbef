// Icons made from the symbol registry: drawn when painted, at the size asked for, and the few theme icons of the
// freedesktop standard actions.

#include "app/ui/Style.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace Keyloom::Style {

namespace {

constexpr auto engineKey = "keyloom-drawn";

// Only where a freedesktop standard action means exactly what the symbol does. Every other theme name that
// looked close (media-record, user-available, window-new …) stands for something else in some theme.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names{
        {"doc.badge.plus", "document-new"},         {"folder", "document-open"},
        {"square.and.arrow.down", "document-save"}, {"arrow.uturn.backward", "edit-undo"},
        {"arrow.uturn.forward", "edit-redo"},
    };
    return names;
}

// Draws a symbol at the size asked for, when it is asked for: a window's icons cost nothing until painted.
class DrawnIconEngine final : public QIconEngine
{
public:
    DrawnIconEngine(QString name, QColor colour, bool keepOnSelection, QColor disabled = {})
        : m_name(std::move(name)), m_colour(std::move(colour)), m_keepOnSelection(keepOnSelection),
          m_disabled(std::move(disabled))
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
        drawSymbol(painter, m_name, colourFor(mode), side);
        return result;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(m_name, m_colour, m_keepOnSelection, m_disabled); }
    QString key() const override { return QString::fromLatin1(engineKey); }
    QString iconName() override { return m_name; }
    bool isNull() override { return false; }

private:
    QColor colourFor(QIcon::Mode mode) const
    {
        if (mode == QIcon::Selected && !m_keepOnSelection) {
            return onAccent(QApplication::palette());
        }
        if (mode == QIcon::Disabled && m_disabled.isValid()) {
            return m_disabled;
        }
        if (mode == QIcon::Disabled) {
            QColor faded = m_colour;
            faded.setAlphaF(0.35f);
            return faded;
        }
        return m_colour;
    }

    QString m_name;
    QColor m_colour;
    bool m_keepOnSelection;
    QColor m_disabled;
};

} // namespace

QIcon drawnSymbol(const QString& name, const QColor& colour, bool keepOnSelection)
{
    return QIcon(new DrawnIconEngine(name, colour, keepOnSelection));
}

QIcon buttonSymbol(const QString& name, const QPalette& palette)
{
    const QIcon themed = symbol(name);
    if (!isOwnDrawing(themed)) {
        return themed;
    }
    return QIcon(new DrawnIconEngine(name, palette.color(QPalette::Active, QPalette::ButtonText), false,
                                     palette.color(QPalette::Disabled, QPalette::ButtonText)));
}

QIcon symbol(const QString& name, const QColor& colour, bool keepOnSelection)
{
    // Only the few standard actions ask the icon theme at all: starting the theme's lookup costs a window a good
    // part of its start-up, and most symbols never use it. Without a desktop theme (bare window managers) the
    // lookup would only scan the fallback folders.
    const auto themed = themeNames().constFind(name);
    if (themed != themeNames().constEnd()) {
        const QString theme = QIcon::themeName();
        if (!theme.isEmpty() && theme != QLatin1String("hicolor") && QIcon::hasThemeIcon(*themed)) {
            return QIcon::fromTheme(*themed);
        }
    }
    return drawnSymbol(name, colour, keepOnSelection);
}

QIcon symbol(const QString& name)
{
    return symbol(name, QApplication::palette().color(QPalette::WindowText));
}

QIcon kindSymbol(StepKind kind)
{
    // Cached per palette: the step table asks for a kind's symbol for every painted row.
    static QHash<int, QIcon> cache;
    static QRgb cachedFor = 0;
    const QColor colour = accent(QApplication::palette());
    if (colour.rgb() != cachedFor) {
        cache.clear();
        cachedFor = colour.rgb();
    }
    const auto found = cache.constFind(static_cast<int>(kind));
    if (found != cache.constEnd()) {
        return *found;
    }
    const std::string_view name = Keyloom::symbol(kind);
    QIcon icon = drawnSymbol(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), colour);
    cache.insert(static_cast<int>(kind), icon);
    return icon;
}

QString kindTitle(StepKind kind)
{
    const std::string_view name = title(kind);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

bool isOwnDrawing(const QIcon& icon)
{
    return !icon.isNull() && symbolNames().contains(icon.name());
}

QStringList themedSymbolNames()
{
    QStringList names = themeNames().keys();
    names.sort();
    return names;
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
        drawSymbol(painter, name, colour, size);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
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

} // namespace Keyloom::Style
