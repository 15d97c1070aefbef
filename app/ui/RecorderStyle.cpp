#include "app/ui/RecorderStyle.h"

#include "app/ui/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace Keyloom::RecorderStyle {

namespace {

// The theme's names for the symbols of these views.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names{
        {"cursorarrow", "input-mouse"},
        {"cursorarrow.motionlines", "input-mouse"},
        {"keyboard", "input-keyboard"},
        {"clock", "alarm"},
        {"macwindow", "window-new"},
        {"viewfinder", "edit-find"},
        {"arrow.up.forward.app", "system-run"},
        {"doc.on.clipboard", "edit-paste"},
        {"chevron.left.forwardslash.chevron.right", "text-x-script"},
        {"arrow.triangle.branch", "media-playlist-shuffle"},
        {"repeat", "media-playlist-repeat"},
        {"text.bubble", "user-available"},
        {"play.fill", "media-playback-start"},
        {"pause.fill", "media-playback-pause"},
        {"stop.fill", "media-playback-stop"},
        {"record.circle.fill", "media-record"},
        {"arrow.uturn.backward", "edit-undo"},
        {"arrow.uturn.forward", "edit-redo"},
        {"ellipsis.circle", "view-more"},
        {"plus", "list-add"},
        {"arrow.up", "go-up"},
        {"arrow.down", "go-down"},
        {"arrow.counterclockwise.circle", "view-refresh"},
        {"arrow.triangle.2.circlepath", "view-refresh"},
        {"slider.horizontal.3", "preferences-other"},
        {"cursorarrow.motionlines.click", "input-mouse"},
    };
    return names;
}

} // namespace

QStringList symbolNames()
{
    QStringList names = themeNames().keys();
    names.append(QStringLiteral("trash"));
    names.append(QStringLiteral("circle.fill"));
    names.sort();
    return names;
}

QColor orange()
{
    return QColor::fromRgbF(1.0f, 0.584f, 0.0f);
}

QIcon symbol(const QString& name, const QColor& colour)
{
    const auto themed = themeNames().constFind(name);
    if (themed != themeNames().constEnd() && QIcon::hasThemeIcon(*themed)) {
        return QIcon::fromTheme(*themed);
    }
    return drawnRecorderSymbol(name, colour);
}

QIcon symbol(const QString& name)
{
    return symbol(name, QApplication::palette().color(QPalette::WindowText));
}

QIcon kindIcon(StepKind kind)
{
    static QHash<int, QIcon> cache;
    const auto found = cache.constFind(static_cast<int>(kind));
    if (found != cache.constEnd()) {
        return *found;
    }
    const std::string_view name = Keyloom::symbol(kind);
    QIcon icon = symbol(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), Style::brand());
    cache.insert(static_cast<int>(kind), icon);
    return icon;
}

QString kindTitle(StepKind kind)
{
    const std::string_view name = title(kind);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QFont monospacedCaption()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(Style::font(Style::TextStyle::Caption).pointSizeF());
    return font;
}

namespace {

class RoundedPanel final : public QWidget
{
public:
    RoundedPanel(const QColor& fill, int radius) : m_fill(fill), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_fill;
    int m_radius;
};

} // namespace

QWidget* roundedPanel(const QColor& fill, int radius)
{
    return new RoundedPanel(fill, radius);
}

QColor destructive(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() > 128 ? QColor(0xd7, 0x00, 0x15) : QColor(0xff, 0x6b, 0x61);
}

void prominent(QPushButton* button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::Button, Style::brand());
    palette.setColor(QPalette::Inactive, QPalette::Button, Style::brand());
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::white);
    // Disabled, it looks like any other disabled button, so it does not read as clickable.
    button->setPalette(palette);
}

QLabel* text(const QString& content, int style, bool secondary)
{
    auto* label = new QLabel(content);
    label->setFont(Style::font(static_cast<Style::TextStyle>(style)));
    if (secondary) {
        Style::setTextColour(label, Style::secondaryText(label->palette()));
    }
    return label;
}

} // namespace Keyloom::RecorderStyle
