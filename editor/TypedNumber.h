// The filter of the adjustment rows' number fields: every change of a field's
// text is rewritten at once to the number the row can take.
//
// Everything that is not a decimal digit is dropped (so a typed minus sign is
// dropped too, and "12a3" reads 123); nothing left reads 0. The number is then
// kept inside the limits of the row's slider, whole numbers (the slider's limits
// truncated toward zero); a field without a slider beside it is kept in 0..100.
#pragma once

#include <QString>

#include <optional>
#include <utility>

// The text a number field shows after the user changed it to `typed`.
// `sliderLimits` is (minimum, maximum) of the row's slider, nullopt without one.
// Digits of other scripts count with their value; a number too long for 32 bits
// counts as the largest 32-bit number, so it is brought down to the maximum.
QString filterTypedNumber(const QString& typed, std::optional<std::pair<double, double>> sliderLimits);

// The value of the filtered text: filterTypedNumber's answer as a number.
int typedNumberValue(const QString& typed, std::optional<std::pair<double, double>> sliderLimits);
