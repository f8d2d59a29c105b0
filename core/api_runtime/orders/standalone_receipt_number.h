#pragma once
// Receipt numbers a till makes on its own, when it does not draw them from the branch's LAN
// sequence: the sale's time as digits and three random digits.
#include <string>
#include <string_view>

#include "core/base/random_word.h"

namespace pos {

// The first 14 ASCII digits of `time_text` (fewer when it has fewer) followed by a number from 100
// to 999: (word mod 900) + 100, the word from `random_word`, or, when that refuses, the low 32 bits
// of the Unix time in nanoseconds. For "2026-12-13T00:30:00Z" that is 17 digits starting
// 20261213003000. Never fails and stores nothing; nothing checks uniqueness.
std::string generate_standalone_receipt_number(
    std::string_view time_text, const RandomWordSource& random_word = system_random_word);

}  // namespace pos
