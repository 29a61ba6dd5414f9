// SPDX-License-Identifier: MIT
// Texts joined at compile time, so that nothing stands between a failure
// and the text that answers it: fixed_text holds N characters and no NUL.
#pragma once

#include <algorithm>
#include <cstddef>

// A text made at compile time: N characters, no NUL.
template <std::size_t N> struct fixed_text {
	char chars[N]{};
};

// A literal's characters, its NUL left off.
template <std::size_t N> constexpr fixed_text<N - 1> text_of(const char (&literal)[N])
{
	fixed_text<N - 1> text;
	std::copy_n(literal, N - 1, text.chars);
	return text;
}

// The decimal digits of a number of at least 0.
template <auto NUMBER> constexpr auto digits_of()
{
	static_assert(NUMBER >= 0);
	constexpr std::size_t COUNT = [] {
		std::size_t count = 1;
		for (auto rest = NUMBER; rest >= 10; rest /= 10)
			count++;
		return count;
	}();
	fixed_text<COUNT> text;
	auto rest = NUMBER;
	for (std::size_t i = COUNT; i-- > 0; rest /= 10)
		text.chars[i] = static_cast<char>('0' + rest % 10);
	return text;
}

template <std::size_t... N> constexpr auto join(const fixed_text<N> &...parts)
{
	fixed_text<(N + ...)> joined;
	char *at = joined.chars;
	((at = std::copy_n(parts.chars, N, at)), ...);
	return joined;
}
