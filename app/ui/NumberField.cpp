#include "app/ui/NumberField.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace Keyloom {

NumberField::NumberField(Type type, QWidget* parent) : QWidget(parent), m_type(type)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_edit = new QLineEdit;
    m_edit->setAlignment(Qt::AlignRight);
    row->addWidget(m_edit, 1);
    connect(m_edit, &QLineEdit::textEdited, this, &NumberField::textEdited);
    connect(m_edit, &QLineEdit::textChanged, this, &NumberField::updateSteppers);
    setFocusProxy(m_edit);
}

void NumberField::setInt(std::int64_t value)
{
    m_edit->setText(locale().toString(static_cast<qlonglong>(value)));
}

void NumberField::setUInt(std::uint64_t value)
{
    m_edit->setText(locale().toString(static_cast<qulonglong>(value)));
}

void NumberField::setDouble(double value)
{
    m_edit->setText(locale().toString(value, 'g', QLocale::FloatingPointShortest));
}

void NumberField::setStepRange(std::int64_t minimum, std::int64_t maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    if (m_up) {
        return;
    }
    m_down = new QToolButton;
    m_down->setText(QStringLiteral("\u2212"));
    m_down->setAccessibleName(QStringLiteral("Decrease"));
    m_up = new QToolButton;
    m_up->setText(QStringLiteral("+"));
    m_up->setAccessibleName(QStringLiteral("Increase"));
    layout()->addWidget(m_down);
    layout()->addWidget(m_up);
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    connect(m_up, &QToolButton::clicked, this, [this] { step(+1); });
    updateSteppers();
}

void NumberField::updateSteppers()
{
    if (!m_up) {
        return;
    }
    bool ok = false;
    const qlonglong value = locale().toLongLong(m_edit->text().trimmed(), &ok);
    // Text that does not parse steps from the minimum (see `step`), so both ways stay open then.
    m_down->setEnabled(!ok || value > m_minimum);
    m_up->setEnabled(!ok || value < m_maximum);
}

void NumberField::textEdited(const QString& text)
{
    bool ok = false;
    const QLocale here = locale();
    // The locale's own form first; plain digits (no grouping) are accepted too.
    switch (m_type) {
    case Type::Int64: {
        qlonglong value = here.toLongLong(text.trimmed(), &ok);
        if (!ok) {
            value = QLocale::c().toLongLong(text.trimmed(), &ok);
        }
        if (ok && onInt) {
            onInt(value);
        }
        break;
    }
    case Type::UInt64: {
        qulonglong value = here.toULongLong(text.trimmed(), &ok);
        if (!ok) {
            value = QLocale::c().toULongLong(text.trimmed(), &ok);
        }
        if (ok && onUInt) {
            onUInt(value);
        }
        break;
    }
    case Type::Double: {
        double value = here.toDouble(text.trimmed(), &ok);
        if (!ok) {
            value = QLocale::c().toDouble(text.trimmed(), &ok);
        }
        // Infinity and NaN cannot be stored in a document.
        ok = ok && std::isfinite(value);
        if (ok && onDouble) {
            onDouble(value);
        }
        break;
    }
    }
    m_edit->setStyleSheet(ok || text.trimmed().isEmpty() ? QString() : QStringLiteral("color: #d70015;"));
}

void NumberField::step(int by)
{
    bool ok = false;
    qlonglong value = locale().toLongLong(m_edit->text().trimmed(), &ok);
    if (!ok) {
        value = m_minimum;
    }
    const std::int64_t next = std::clamp<std::int64_t>(value + by, m_minimum, m_maximum);
    setInt(next);
    if (onInt) {
        onInt(next);
    }
}

} // namespace Keyloom
