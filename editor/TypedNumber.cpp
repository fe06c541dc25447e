// The number fields' filter (see TypedNumber.h).
#include "editor/TypedNumber.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

int digitsValue(const QString& typed) {
    int64_t v = 0;
    for (QChar c : typed) {
        const int d = c.digitValue();
        if (!c.isDigit() || d < 0) continue;
        v = v * 10 + d;
        if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    }
    return static_cast<int>(v);
}

// A slider limit as a whole number: truncated toward zero, kept in 32 bits.
int wholeLimit(double limit) {
    if (std::isnan(limit)) return 0;
    const double t = std::trunc(limit);
    if (t >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (t <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

std::pair<int, int> limitsOf(std::optional<std::pair<double, double>> sliderLimits) {
    if (!sliderLimits) return {0, 100};
    return {wholeLimit(sliderLimits->first), wholeLimit(sliderLimits->second)};
}

}  // namespace

int typedNumberValue(const QString& typed, std::optional<std::pair<double, double>> sliderLimits) {
    const int v = digitsValue(typed);
    const auto [minimum, maximum] = limitsOf(sliderLimits);
    // The maximum is tested first, so a slider with crossed limits shows its maximum.
    if (v > maximum) return maximum;
    if (v < minimum) return minimum;
    return v;
}

QString filterTypedNumber(const QString& typed, std::optional<std::pair<double, double>> sliderLimits) {
    return QString::number(typedNumberValue(typed, sliderLimits));
}
