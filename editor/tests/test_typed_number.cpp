// The number fields' filter: digits only, kept inside the row's slider.
#include "editor/TypedNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Limits = std::optional<std::pair<double, double>>;

// One row serves both functions under test: the text and the number must come out as the same
// digits.
struct TypedCase {
    const char* name;
    QString typed;
    // nullopt stands for a field without a slider, where the expected range is 0 to 100.
    Limits limits;
    const char* expect;
};

// Digits are filtered out first and the limits applied after, so "12a3" becomes 123 and then 100,
// and an empty text counts as 0 before a minimum of 10 raises it. With crossed limits 50 and 10
// only one bound acts: 70 is over 10 and stays at 10, not raised again to 50, while 7 passes the
// maximum and is raised to 50.
TEST(TypedNumber, DigitsOnlyInsideTheSlider) {
    const Limits percent = std::pair{0.0, 100.0};
    const TypedCase cases[] = {
        {"letters dropped, then the maximum", "12a3", percent, "100"},
        {"a minus sign dropped", "-5", percent, "5"},
        {"nothing left reads 0", "", percent, "0"},
        {"no digit at all", "abc", percent, "0"},
        {"inside the range", "42", percent, "42"},
        {"leading zeros", "007", percent, "7"},
        {"a decimal point dropped", "12.5", std::pair{0.0, 200.0}, "125"},
        {"spaces dropped", " 1 2 ", percent, "12"},
        {"without a slider: at most 100", "250", std::nullopt, "100"},
        {"without a slider: 42", "42", std::nullopt, "42"},
        {"without a slider: empty", "", std::nullopt, "0"},
        {"below a raised minimum", "7", std::pair{10.0, 50.0}, "10"},
        {"empty below a raised minimum", "", std::pair{10.0, 50.0}, "10"},
        {"the slider's limits truncated", "151", std::pair{0.9, 150.9}, "150"},
        {"a negative range still drops the sign", "-3", std::pair{-5.0, 5.0}, "3"},
        {"a negative range's maximum", "9", std::pair{-5.0, 5.0}, "5"},
        {"too long for 32 bits", "99999999999999999999", percent, "100"},
        {"too long with a large slider", "99999999999999999999", std::pair{0.0, 4e9}, "2147483647"},
        {"digits of another script", QString::fromUtf8("\u0664\u0662"), percent, "42"},
        {"crossed limits: above the maximum first", "70", std::pair{50.0, 10.0}, "10"},
        {"crossed limits: then below the minimum", "7", std::pair{50.0, 10.0}, "50"},
        {"huge slider limits stay in 32 bits", "5", std::pair{-1e12, 1e12}, "5"},
    };
    for (const TypedCase& c : cases) {
        EXPECT_EQ(filterTypedNumber(c.typed, c.limits).toStdString(), c.expect) << c.name;
        // QString::number writes no leading zeros, so "007" has to match as "7" here too.
        EXPECT_EQ(QString::number(typedNumberValue(c.typed, c.limits)).toStdString(), c.expect) << c.name;
    }
}

}  // namespace
