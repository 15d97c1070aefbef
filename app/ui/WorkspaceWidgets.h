#pragma once

// Small painted pieces of the workspace window: the header's state capsule, the status line's dot, the brand
// tile's icon square, and a one-line label that elides instead of cutting its text off. Main thread only.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace Keyloom {

// A label on one line: text too wide for the space ends in an ellipsis, and the whole text is the tooltip.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_text; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    QString m_text;
};

// The state word with its symbol, on a capsule of the accent colour at 8 %.
class StateCapsule final : public QWidget
{
    Q_OBJECT

public:
    explicit StateCapsule(QWidget* parent = nullptr);
    void setState(const QString& text, const QString& symbol, const QColor& colour);
    const QString& text() const { return m_text; }
    const QString& symbolName() const { return m_symbol; }
    const QColor& colour() const { return m_colour; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_symbol;
    QColor m_colour;
    QIcon m_icon;
};

// A filled 6 × 6 circle.
class StatusDot final : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColour(const QColor& colour);
    const QColor& colour() const { return m_colour; }
    QSize sizeHint() const override { return {6, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};

// The brand tile's 40 × 40 square: the play symbol in white on a gradient of the accent colour.
class BrandSquare final : public QWidget
{
    Q_OBJECT

public:
    explicit BrandSquare(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Keyloom
