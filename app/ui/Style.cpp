#include "app/ui/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Keyloom::Style {

namespace {

// Text and symbols aim a little above 4.5:1, so antialiased edges and the faint plates behind some rows
// (8 % of the text colour) keep them there.
constexpr double textRatio = 4.8;
constexpr double fillRatio = 5.5;

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QColor blend(const QColor& top, const QColor& bottom, qreal amount)
{
    return QColor::fromRgbF(top.redF() * amount + bottom.redF() * (1 - amount),
                            top.greenF() * amount + bottom.greenF() * (1 - amount),
                            top.blueF() * amount + bottom.blueF() * (1 - amount));
}

// The faint plate of the text colour some rows sit on (TintedRow, the transport bar).
QColor plate(const QPalette& palette)
{
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.08);
}

QColor search(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio)
{
    auto passes = [&](const QColor& candidate) {
        return std::all_of(backgrounds.begin(), backgrounds.end(),
                           [&](const QColor& background) { return contrast(candidate, background) >= ratio; });
    };
    if (passes(colour)) {
        return colour;
    }
    double mean = 0;
    for (const QColor& background : backgrounds) {
        mean += luminance(background);
    }
    const bool darken = mean / static_cast<double>(backgrounds.size()) > 0.18;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    colour.getHslF(&hue, &saturation, &lightness);
    QColor candidate = colour;
    for (int step = 1; step <= 100; ++step) {
        const float moved =
            darken ? lightness * (1.0f - step / 100.0f) : lightness + (1.0f - lightness) * step / 100.0f;
        candidate = QColor::fromHslF(hue, saturation, moved);
        if (passes(candidate)) {
            break;
        }
    }
    return candidate;
}

QColor onBackgrounds(const QColor& colour, const QPalette& palette, double ratio)
{
    return readable(colour, {palette.color(QPalette::Window), palette.color(QPalette::Base), plate(palette)}, ratio);
}

} // namespace

QColor brand()
{
    static const QColor colour = QColor::fromRgbF(0.57f, 0.40f, 0.87f, 1.0f);
    return colour;
}

double contrast(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readable(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio)
{
    // Views ask for role colours per painted cell; the search runs once per palette. A handful of entries, so a
    // plain list without allocations per lookup.
    struct Entry
    {
        QRgb colour;
        double ratio;
        std::vector<QRgb> backgrounds;
        QColor result;
    };
    static std::vector<Entry> found;
    for (const Entry& entry : found) {
        if (entry.colour == colour.rgba() && entry.ratio == ratio &&
            std::equal(entry.backgrounds.begin(), entry.backgrounds.end(), backgrounds.begin(), backgrounds.end(),
                       [](QRgb a, const QColor& b) { return a == b.rgba(); })) {
            return entry.result;
        }
    }
    const QColor result = search(colour, backgrounds, ratio);
    std::vector<QRgb> behind;
    for (const QColor& background : backgrounds) {
        behind.push_back(background.rgba());
    }
    found.push_back({colour.rgba(), ratio, std::move(behind), result});
    return result;
}

bool isDark(const QPalette& palette)
{
    return luminance(palette.color(QPalette::Window)) < 0.18;
}

QColor accent(const QPalette& palette)
{
    return onBackgrounds(brand(), palette, textRatio);
}

QColor accentFill(const QPalette& palette)
{
    // Light: a deeper shade behind white. Dark: a lighter one behind near-black text, which stands out from the
    // dark window where a deep fill would sink into it.
    return readable(brand(), {onAccent(palette)}, fillRatio);
}

QColor onAccent(const QPalette& palette)
{
    return isDark(palette) ? QColor(20, 18, 28) : QColor(Qt::white);
}

QColor secondaryText(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    return onBackgrounds(blend(text, palette.color(QPalette::Window), 0.68), palette, 6.0);
}

QColor tertiaryText(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    return onBackgrounds(blend(text, palette.color(QPalette::Window), 0.52), palette, textRatio);
}

QColor destructive(const QPalette& palette)
{
    const QColor red = isDark(palette) ? QColor(0xff, 0x6b, 0x61) : QColor(0xd7, 0x00, 0x15);
    // Styles draw buttons lighter than the palette's button colour (Fusion by up to two fifths on dark palettes, when
    // hovered).
    return readable(red,
                    {palette.color(QPalette::Window), palette.color(QPalette::Base),
                     palette.color(QPalette::Button).lighter(145), plate(palette)},
                    4.6);
}

QColor warning(const QPalette& palette)
{
    return onBackgrounds(QColor::fromRgbF(1.0f, 0.584f, 0.0f), palette, textRatio);
}

QColor success(const QPalette& palette)
{
    return onBackgrounds(QColor(52, 168, 83), palette, textRatio);
}

QPalette tinted(const QPalette& palette)
{
    QPalette result = palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        result.setColor(group, QPalette::Highlight, accentFill(palette));
        result.setColor(group, QPalette::HighlightedText, onAccent(palette));
    }
    return result;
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
    case TextStyle::Title3:
        result.setPointSizeF(body * 1.3);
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

QFont monospacedCaption()
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setPointSizeF(font(TextStyle::Caption).pointSizeF());
    return result;
}

namespace {

// A window lays itself out asking each word-wrapped label its height for the same few widths over and over, and
// QLabel lays its text out anew for every question: most of a window's layout time at start-up. The answers
// depend only on what the key holds, so the last few are kept until one of those changes.
class TextLabel final : public QLabel
{
public:
    int heightForWidth(int width) const override
    {
        if (!cacheable()) {
            return QLabel::heightForWidth(width);
        }
        for (const auto& [known, height] : m_heights) {
            if (known == width) {
                return height;
            }
        }
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() == 4) {
            m_heights.erase(m_heights.begin());
        }
        m_heights.emplace_back(width, height);
        return height;
    }

private:
    struct Key
    {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        Qt::Alignment alignment;
        QSize minimum;
        QSize maximum;
        QSizePolicy policy;
        Qt::TextInteractionFlags interaction;
        bool polished = false;

        bool operator==(const Key&) const = default;
    };

    // Plain wrapped text only; what the answers were kept for is forgotten when the key changed.
    bool cacheable() const
    {
        if (!wordWrap() || textFormat() != Qt::PlainText || text().isEmpty()) {
            return false;
        }
        Key key{text(),
                font(),
                contentsMargins(),
                margin(),
                indent(),
                frameWidth(),
                alignment(),
                minimumSize(),
                maximumSize(),
                sizePolicy(),
                textInteractionFlags(),
                testAttribute(Qt::WA_WState_Polished)};
        if (!(key == m_key)) {
            m_key = std::move(key);
            m_heights.clear();
        }
        return true;
    }

    mutable Key m_key;
    mutable std::vector<std::pair<int, int>> m_heights;
};

} // namespace

QLabel* label(const QString& text, TextStyle style, bool wrap)
{
    auto* result = new TextLabel;
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(font(style));
    result->setWordWrap(wrap);
    return result;
}

QLabel* secondaryLabel(const QString& text, TextStyle style, bool wrap)
{
    QLabel* result = label(text, style, wrap);
    setTextColour(result, secondaryText(result->palette()));
    return result;
}

QLabel* symbolLabel(const QString& name, const QColor& colour, int side)
{
    auto* result = new QLabel;
    result->setObjectName(name);
    result->setFixedSize(side, side);
    result->setPixmap(symbol(name, colour, true).pixmap(QSize(side, side), result->devicePixelRatioF()));
    return result;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void prominent(QPushButton* button)
{
    const QPalette palette = button->palette();
    const QColor fill = accentFill(palette);
    const QColor text = onAccent(palette);
    const QColor pressed = readable(isDark(palette) ? fill.lighter(112) : fill.darker(115), {text}, fillRatio);
    // A style sheet paints the fill exactly: styles lighten and desaturate a palette's button colour, which
    // loses the contrast the fill was chosen for. Disabled, it keeps the palette's disabled colours, so it looks
    // like any other disabled button. The height stays the style's own (a minimum height in the sheet would
    // replace the one the caller set).
    const int height = std::max(button->sizeHint().height(), button->minimumHeight());
    const QString sheet =
        QStringLiteral("QPushButton { border-radius: 5px; padding: 0px 12px; }"
                       "QPushButton:enabled { background-color: %1; color: %2; border: 1px solid %3; }"
                       "QPushButton:enabled:pressed { background-color: %4; }"
                       "QPushButton:enabled:focus { border: 2px solid %5; }"
                       "QPushButton:disabled { background-color: %6; color: %7; border: 1px solid %8; }")
            .arg(fill.name(), text.name(), fill.darker(125).name(), pressed.name(),
                 palette.color(QPalette::WindowText).name(), palette.color(QPalette::Disabled, QPalette::Button).name(),
                 palette.color(QPalette::Disabled, QPalette::ButtonText).name(),
                 palette.color(QPalette::Disabled, QPalette::Mid).name());
    button->setStyleSheet(sheet);
    button->setMinimumHeight(height);
    QPalette own = palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        own.setColor(group, QPalette::ButtonText, text);
    }
    button->setPalette(own);
    if (!button->icon().isNull() && isOwnDrawing(button->icon())) {
        setButtonSymbol(button, button->icon().name());
    }
}

void setButtonSymbol(QAbstractButton* button, const QString& name)
{
    button->setIcon(buttonSymbol(name, button->palette()));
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

} // namespace Keyloom::Style
