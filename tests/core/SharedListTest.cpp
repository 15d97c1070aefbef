#include "core/SharedList.h"
#include "core/Models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Keyloom {
namespace {

using List = SharedList<std::string>;

std::vector<std::string> values(const List& list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(SharedList, CopiesShareElementsAndAWriteClonesOnlyTheElementWritten)
{
    // Taken over from a vector (one block), and built element by element.
    for (const bool fromVector : {true, false}) {
        SCOPED_TRACE(fromVector ? "from a vector" : "pushed");
        List original;
        if (fromVector) {
            original = List(std::vector<std::string>{"a", "b", "c"});
        } else {
            for (const char* text : {"a", "b", "c"})
                original.push_back(text);
        }
        List copy = original;
        const List& readOnly = original;
        EXPECT_EQ(&std::as_const(copy)[0], &readOnly[0]);

        copy[1] = "B";
        EXPECT_EQ(values(original), (std::vector<std::string>{"a", "b", "c"})) << "the other copy keeps its values";
        EXPECT_EQ(values(copy), (std::vector<std::string>{"a", "B", "c"}));
        EXPECT_NE(&std::as_const(copy)[1], &readOnly[1]);
        EXPECT_EQ(&std::as_const(copy)[0], &readOnly[0]) << "untouched elements stay shared";
        EXPECT_EQ(&std::as_const(copy)[2], &readOnly[2]);

        for (std::string& text : copy)
            text += "!";
        EXPECT_EQ(values(original), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(values(copy), (std::vector<std::string>{"a!", "B!", "c!"}));
    }
}

TEST(SharedList, AnElementHeldByOneListAloneIsWrittenInPlace)
{
    List list;
    list.push_back("a");
    const std::string* before = &std::as_const(list)[0];
    list[0] = "b";
    EXPECT_EQ(&std::as_const(list)[0], before);
    {
        const List copy = list;
        list[0] = "c";
        EXPECT_EQ(copy[0], "b");
    }
    // The copy is gone: the clone made above is the list's own and is written where it is.
    before = &std::as_const(list)[0];
    list[0] = "d";
    EXPECT_EQ(&std::as_const(list)[0], before);
}

TEST(SharedList, EditsKeepTheOrderOfAVector)
{
    List list(std::vector<std::string>{"a", "b", "c", "d"});
    const List before = list;
    list.insert(list.begin() + 1, std::string("x"));
    list.erase(list.begin() + 3);
    const std::vector<std::string> tail{"y", "z"};
    list.insert(list.end(), tail.begin(), tail.end());
    std::vector<std::string> head{"0"};
    list.insert(list.begin(), std::make_move_iterator(head.begin()), std::make_move_iterator(head.end()));
    list.emplace_back(2, 'w');
    list.pop_back();
    EXPECT_EQ(values(list), (std::vector<std::string>{"0", "a", "x", "b", "d", "y", "z"}));
    EXPECT_EQ(values(before), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(list.front(), "0");
    EXPECT_EQ(list.back(), "z");
    EXPECT_EQ(list.at(2), "x");
    EXPECT_THROW(list.at(7), std::out_of_range);

    const auto found = std::find(std::as_const(list).begin(), std::as_const(list).end(), "b");
    EXPECT_EQ(found - std::as_const(list).begin(), 3);
    list.erase(list.begin() + 1, list.begin() + 3);
    EXPECT_EQ(values(list), (std::vector<std::string>{"0", "b", "d", "y", "z"}));
    list.resize(2);
    EXPECT_EQ(values(list), (std::vector<std::string>{"0", "b"}));
    list.resize(3, "q");
    EXPECT_EQ(values(list), (std::vector<std::string>{"0", "b", "q"}));
}

TEST(SharedList, EqualityComparesValuesAndNewStepsDrawTheirOwnIdentifiers)
{
    const List a(std::vector<std::string>{"a", "b"});
    List b = a;
    EXPECT_EQ(a, b);
    b[0] = "a";
    EXPECT_EQ(a, b) << "equal values in other elements";
    b[1] = "c";
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == List(std::vector<std::string>{"a"}));
    EXPECT_TRUE(a == (std::vector<std::string>{"a", "b"}));

    StepList steps(3);
    steps.resize(5);
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_NE(std::as_const(steps)[i].id, std::as_const(steps)[i - 1].id);
}

} // namespace
} // namespace Keyloom
