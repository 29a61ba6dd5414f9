// SPDX-License-Identifier: MIT
// Which CONTENT_LENGTH texts the program accepts.
#include <gtest/gtest.h>

#include "api/api.h"
#include "api/owners.h"
#include "main/serve.h"

namespace {

TEST(ContentLength, AcceptsEveryNumberUpToTheMaximumAndNothingElse)
{
	struct {
		const char *text;
		bool accepted;
	} cases[] = {
	    {nullptr, true}, // unset: a request without a body
	    {"", true},
	    {"0", true},
	    {"10240", true},
	    {"+17", true},
	    {"  42", true},
	    {"\t42", true},
	    {"-1", true},
	    {"-9223372036854775808", true},
	    {"010240", true},
	    {"10241", false},
	    {"42 ", false},
	    {"42abc", false},
	    {"abc", false},
	    {"0x10", false},
	    {"   ", false},
	    {"+", false},
	    {"-", false},
	    {"9223372036854775808", false},
	    {"-9223372036854775809", false},
	    {"99999999999999999999999", false},
	};
	for (const auto &c : cases) {
		gchar_ptr refusal{content_length_refusal(c.text)};
		EXPECT_EQ(refusal == nullptr, c.accepted) << (c.text ? c.text : "(unset)");
	}
}

TEST(ContentLength, RefusalQuotesTheTextAsGiven)
{
	gchar_ptr refusal{content_length_refusal(" 10241")};

	ASSERT_TRUE(refusal);
	EXPECT_STREQ(refusal.get(), "Request content unnaturally large. Got  10241, max is 10240.");
}

} // namespace
