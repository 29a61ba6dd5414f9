// SPDX-License-Identifier: MIT
// Which CONTENT_LENGTH texts the program accepts, and how it refuses one:
// every case folder whose request reaches the length check is answered as
// content_length_refusal judges its text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_texts.h"
#include "cgi/content_length.h"

namespace {

TEST(ContentLength, EveryCaseThatReachesTheCheckIsAnsweredAsItsTextIsJudged)
{
	bool accepted_one = false;
	bool refused_one = false;
	for (const std::string &name : case_names("unit", false)) {
		case_folder folder;
		ASSERT_TRUE(case_load_unstarted(name, &folder)) << name;
		if (g_strcmp0(case_variable(folder, "REQUEST_METHOD"), "POST") != 0 ||
		    g_strcmp0(case_variable(folder, "CONTENT_TYPE"), "application/json") != 0)
			continue;
		SCOPED_TRACE(folder.dir);
		int32_t refusal_code = 0;
		const gchar_ptr refusal{content_length_refusal(
		    parse_content_length(case_variable(folder, "CONTENT_LENGTH")), &refusal_code)};
		const json_ptr document = serialised_document(folder.expected);
		const json_t *error = json_object_get(document.get(), "error");
		const json_int_t code = json_integer_value(json_object_get(error, "code"));
		if (!refusal) {
			accepted_one = true;
			EXPECT_NE(code, ERR_HTTP_REQUEST) << "an accepted length was refused";
		} else if (g_utf8_validate(refusal.get(), -1, nullptr)) {
			refused_one = true;
			EXPECT_EQ(code, refusal_code);
			EXPECT_STREQ(json_string_value(json_object_get(error, "message")),
			    refusal.get());
		} else {
			EXPECT_FALSE(document) << "a refusal that is not UTF-8 can be no document";
		}
	}
	EXPECT_TRUE(accepted_one && refused_one) << "no case reached the check both ways";
}

// Texts at the edges of the parser that no case folder gives.
TEST(ContentLength, AcceptsEveryWholeNumberUpToTheMaximumAndNothingElse)
{
	struct {
		const char *text;
		bool accepted;
	} cases[] = {
	    {"\t42", true},
	    {"010240", true},
	    {"-9223372036854775808", true},
	    {"+", false},
	    {"-", false},
	    {"99999999999999999999999", false},
	};
	for (const auto &c : cases) {
		int32_t code = 0;
		gchar_ptr refusal{content_length_refusal(parse_content_length(c.text), &code)};
		EXPECT_EQ(refusal == nullptr, c.accepted) << c.text;
	}
}

} // namespace
