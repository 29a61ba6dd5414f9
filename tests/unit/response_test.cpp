// The response writer: head, serialised document, fallback body.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "answer.h"

namespace {


template <typename Write> std::string captured(Write write)
{
	testing::internal::CaptureStdout();
	write();
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

std::string error_document(int code, const std::string &escaped_message)
{
	return std::string(ANSWER_HEAD) + "{\n  \"apiVersion\": \"0.1\",\n  \"error\": {\n    \"code\": " +
	    std::to_string(code) + ",\n    \"message\": \"" + escaped_message + "\"\n  }\n}\n";
}

TEST(SendResponse, WritesHeadThenIndentedDocumentAndOneLineFeed)
{
	json_ptr document{json_pack("{s:s, s:{}, s:[], s:{s:[s]}}", "method", "m/é", "empty",
	    "none", "data", "list", "x")};

	EXPECT_EQ(captured([&] { send_response(document.get()); }),
	    std::string(ANSWER_HEAD) + "{\n  \"method\": \"m/é\",\n  \"empty\": {},\n  \"none\": [],\n"
	                        "  \"data\": {\n    \"list\": [\n      \"x\"\n    ]\n  }\n}\n");
	EXPECT_EQ(document->refcount, 1u) << "the caller keeps its reference";
}

TEST(SendResponse, WithoutDocumentWritesTheOneLineFallback)
{
	EXPECT_EQ(captured([] { send_response(nullptr); }), std::string(ANSWER_HEAD) + ANSWER_FALLBACK);
}

TEST(SendError, PlacesCodeAndMessageAndEscapesOnlyWhatJsonNeeds)
{
	struct {
		const char *message;
		const char *escaped;
	} cases[] = {
		{"Unsupported HTTP content type, only application/json supported",
		    "Unsupported HTTP content type, only application/json supported"},
		{"quote \" backslash \\ tab \t newline \n bell \x07",
		    "quote \\\" backslash \\\\ tab \\t newline \\n bell \\u0007"},
		{"", ""},
		{"größer ✓", "größer ✓"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(captured([&] { send_error(ERR_HTTP_REQUEST, c.message); }),
		    error_document(ERR_HTTP_REQUEST, c.escaped))
		    << c.message;
}

TEST(SendError, MessageThatCannotBeADocumentGivesTheFallback)
{
	EXPECT_EQ(captured([] { send_error(ERR_HTTP_REQUEST, nullptr); }),
	    std::string(ANSWER_HEAD) + ANSWER_FALLBACK);
	EXPECT_EQ(captured([] { send_error(ERR_HTTP_REQUEST, "Got \xff\xfe, max"); }),
	    std::string(ANSWER_HEAD) + ANSWER_FALLBACK);
}

TEST(AddContext, AddsTheGivenContextAndNothingWithoutOne)
{
	json_ptr response{json_object()};

	EXPECT_TRUE(add_context(response.get(), nullptr));
	EXPECT_EQ(json_object_size(response.get()), 0u);
	EXPECT_TRUE(add_context(response.get(), ""));
	EXPECT_STREQ(json_string_value(json_object_get(response.get(), "context")), "");
}

} // namespace
