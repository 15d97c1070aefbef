#pragma once

// The Guide page: a fixed list of short help sections, one card each with its symbol, title and paragraph.
// The text of every card wraps and can be selected and copied. It neither reads nor changes the model.
// Main thread only.

#include <QWidget>

#include <vector>

class QLabel;

namespace Keyloom {

struct GuideSection
{
    const char* symbol;
    const char* title;
    const char* text;
};

class GuideView final : public QWidget
{
    Q_OBJECT

public:
    // The widest the padded column grows.
    static constexpr int maxWidth = 900;

    // The ten sections the workspace shows, in order.
    static const std::vector<GuideSection>& defaultSections();

    explicit GuideView(std::vector<GuideSection> sections = defaultSections(), QWidget* parent = nullptr);

    const std::vector<GuideSection>& sections() const { return m_sections; }
    // The paragraph label of each card, in order.
    const std::vector<QLabel*>& textLabels() const { return m_texts; }
    QWidget* column() const { return m_column; }

private:
    std::vector<GuideSection> m_sections;
    std::vector<QLabel*> m_texts;
    QWidget* m_column = nullptr;
};

} // namespace Keyloom
