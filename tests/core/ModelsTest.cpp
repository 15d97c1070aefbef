#include "core/Models.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>

using namespace Keyloom;

TEST(Models, KindTableFollowsTheEnumeration)
{
    ASSERT_EQ(allStepKinds().size(), 29u);
    for (StepKind kind : allStepKinds()) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        EXPECT_EQ(stepKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_EQ(stepKindFromRaw("mousemove"), std::nullopt);
    EXPECT_EQ(title(StepKind::WaitImage), "Find image");
    EXPECT_TRUE(structural(StepKind::Label));
    EXPECT_FALSE(structural(StepKind::GoTo));
    EXPECT_FALSE(structural(StepKind::Comment));
}

// A step's target is one thing at a time: a window, a path or a name, never two of them.
TEST(Models, KindFieldsGiveTheTargetOneMeaningAndAgreeWithThePredicates)
{
    for (StepKind kind : allStepKinds()) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        const int meanings = uses(kind, StepField::Window) + uses(kind, StepField::Path) + uses(kind, StepField::Name);
        EXPECT_LE(meanings, 1);
        EXPECT_EQ(isMouse(kind), uses(kind, StepField::Coordinates) && kind != StepKind::WaitPixel);
        EXPECT_EQ(isKey(kind), uses(kind, StepField::Key));
        // A value is either a variable's or a colour.
        EXPECT_LE(uses(kind, StepField::Value) + uses(kind, StepField::Colour), 1);
        if (uses(kind, StepField::Template) || uses(kind, StepField::Rows)) {
            EXPECT_TRUE(uses(kind, StepField::Path));
        }
    }
    EXPECT_TRUE(fields(StepKind::Delay).empty());
    EXPECT_TRUE(fields(StepKind::EndLoop).empty());
}

TEST(Models, NewStepDefaultsAndIdentity)
{
    MacroStep a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.kind, StepKind::MouseMove);
    EXPECT_EQ(a.comparison, "Equals");
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.timeoutMs, 10000);
    EXPECT_EQ(a.tolerance, 15);
    EXPECT_EQ(a.clickCount, 1);
    EXPECT_EQ(Uuid::parse(a.id.text()), a.id);
    std::string lower = a.id.text();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Uuid::parse(lower), a.id);
}

TEST(Models, EqualityIsCanonicalForTextsAndIeeeForReals)
{
    MacroStep a;
    MacroStep b = a;
    b.note = "x";
    EXPECT_FALSE(a == b);
    b = a;
    a.text = "e\xCC\x81"; // e + combining acute
    b.text = "\xC3\xA9";  // precomposed
    EXPECT_TRUE(a == b);
    b.x = -0.0;
    EXPECT_TRUE(a == b);
    a.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a == a);
}
