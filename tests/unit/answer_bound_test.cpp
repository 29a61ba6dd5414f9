// SPDX-License-Identifier: MIT
// The answer's bound at the size the build was configured with
// (VINDLE_ANSWER_MAX_BYTES, given to this test as it is given to the
// program), never the program's own constant: a bound counted wrong in the
// program then fails here.  The native suite builds these tests once more
// with a bound the doubling blocks do not meet exactly (label
// answer-bound), where blocks not cut to what the bound leaves would take
// an answer past it.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "answer.h"
#include "case_texts.h"
#include "json/response.h"

#ifndef VINDLE_ANSWER_MAX_BYTES
#error "the test needs the configured VINDLE_ANSWER_MAX_BYTES"
#endif

namespace {

constexpr size_t CONFIGURED_BOUND = VINDLE_ANSWER_MAX_BYTES;

template <typename Write> std::string captured(Write write)
{
	testing::internal::CaptureStdout();
	write();
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

// An answer is held whole before it is written, so one past its bound is a
// serialisation that fails: the fallback body, which is no success.  The
// bound counts the document, not the line feed after it.
TEST(SendResponse, AnAnswerPastItsBoundIsTheFallback)
{
	// "{\n  \"s\": \"" and "\"\n}" around the text.
	const size_t frame = 13;
	for (const size_t length : {CONFIGURED_BOUND - frame, CONFIGURED_BOUND - frame + 1}) {
		const std::string text(length, 'x');
		json_ptr document{json_pack("{s:s%}", "s", text.c_str(), length)};
		bool sent = false;
		const std::string output = captured([&] { sent = send_response(document.get()); });
		const bool fits = length + frame <= CONFIGURED_BOUND;
		SCOPED_TRACE(std::to_string(length + frame) + " bytes, bound " +
		    std::to_string(CONFIGURED_BOUND));
		EXPECT_EQ(sent, fits);
		// Compared whole, not printed: megabytes.
		EXPECT_TRUE(output ==
		    (fits ? answer_head() + "{\n  \"s\": \"" + text + "\"\n}\n"
		          : fallback_answer()))
		    << output.size() << " bytes written";
	}
}

} // namespace
