// A setting's editor given a number it does not allow: the nearest allowed value and a word on
// why, never a blank box.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <gui/OptionalSpinBox.h>

#include <tests/gui/WindowFixture.h>

namespace velmora::tests {
namespace {

struct TypedCase {
    char const* name;
    char const* typed;
    int value;       // what the box holds once Enter is pressed
    bool corrected;  // whether the box says it changed what was typed
};

class TypedIntoABox : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedIntoABox, HoldsTheNearestAllowedValue) {
    gui::OptionalSpinBox box(100, 60000, nullptr);
    box.setSuffix(QStringLiteral(" ms"));
    box.show();
    ASSERT_FALSE(box.hasValue());
    QSignalSpy corrections(&box, &gui::OptionalSpinBox::corrected);

    box.selectAll();
    QTest::keyClicks(&box, QString::fromLatin1(GetParam().typed));
    QTest::keyClick(&box, Qt::Key_Return);

    EXPECT_TRUE(box.hasValue());
    EXPECT_EQ(box.value(), GetParam().value);
    EXPECT_TRUE(waitUntil([&] { return !corrections.isEmpty() || !GetParam().corrected; }));
    ASSERT_EQ(corrections.size(), GetParam().corrected ? 1 : 0);
    if (GetParam().corrected) {
        EXPECT_EQ(corrections.front().at(1).toInt(), GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Gui, TypedIntoABox,
                         ::testing::Values(TypedCase{"Allowed", "500", 500, false},
                                           TypedCase{"Smallest", "100", 100, false},
                                           TypedCase{"BelowTheRange", "50", 100, true},
                                           TypedCase{"TheNoValueStep", "99", 100, true},
                                           TypedCase{"AboveTheRange", "70000", 60000, true}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
