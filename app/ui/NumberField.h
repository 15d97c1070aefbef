#pragma once

// A number typed in the current locale (int64, uint64 or double), written to its target whenever the text
// parses, and never clamped: a value from a file shows and stays as it came. Optional stepper buttons move
// by one within a range. Main thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;

namespace Keyloom {

class NumberField final : public QWidget
{
    Q_OBJECT

public:
    enum class Type { Int64, UInt64, Double };

    NumberField(Type type, QWidget* parent = nullptr);

    void setInt(std::int64_t value);
    void setUInt(std::uint64_t value);
    void setDouble(double value);
    // The steppers, within [minimum, maximum]; each is greyed out once a step its way would leave the range.
    void setStepRange(std::int64_t minimum, std::int64_t maximum);

    QLineEdit* edit() const { return m_edit; }

    // Called with the parsed value after each edit that parses (and after each step).
    std::function<void(std::int64_t)> onInt;
    std::function<void(std::uint64_t)> onUInt;
    std::function<void(double)> onDouble;

private:
    void textEdited(const QString& text);
    void step(int by);
    void updateSteppers();

    Type m_type;
    QLineEdit* m_edit = nullptr;
    QToolButton* m_down = nullptr;
    QToolButton* m_up = nullptr;
    std::int64_t m_minimum = 0;
    std::int64_t m_maximum = 0;
};

} // namespace Keyloom
