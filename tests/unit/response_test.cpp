// SPDX-License-Identifier: MIT
// The response writer: head, serialised document, fallback body.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "answer.h"
#include "case_texts.h"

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
	return answer_head() + "{\n  \"apiVersion\": \"" + api_version() +
	    "\",\n  \"error\": {\n    \"code\": " + std::to_string(code) +
	    ",\n    \"message\": \"" + escaped_message + "\"\n  }\n}\n";
}

TEST(SendResponse, WritesHeadThenIndentedDocumentAndOneLineFeed)
{
	json_ptr document{json_pack("{s:s, s:{}, s:[], s:{s:[s]}}", "method", "m/é", "empty",
	    "none", "data", "list", "x")};

	bool sent = false;

	EXPECT_EQ(captured([&] { sent = send_response(document.get()); }),
	    answer_head() +
	        "{\n  \"method\": \"m/é\",\n  \"empty\": {},\n  \"none\": [],\n"
	        "  \"data\": {\n    \"list\": [\n      \"x\"\n    ]\n  }\n}\n");
	EXPECT_TRUE(sent);
	EXPECT_EQ(document->refcount, 1u) << "the caller keeps its reference";
}

TEST(SendResponse, WithoutDocumentWritesTheOneLineFallbackWhichIsNoSuccess)
{
	bool sent = true;

	EXPECT_EQ(captured([&] { sent = send_response(nullptr); }), fallback_answer());
	EXPECT_FALSE(sent);
}

// Some servers hand over a standard output that does not block; a pipe
// holds 64 KiB, so a larger answer meets a full pipe until its reader, here
// a child that starts late, takes it.  The wait costs no processor time: a
// writer that tried again at once would spin through the whole stall.
double thread_cpu_seconds()
{
	rusage usage{};
	getrusage(RUSAGE_THREAD, &usage);
	return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
	    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A text in which no two places read alike: each eight bytes the number of
// the eight before, so that a byte sent twice or out of place shows.
std::string counted_text(size_t size)
{
	std::string text;
	char number[16];
	for (size_t i = 0; text.size() < size; i++) {
		snprintf(number, sizeof number, "%07zu ", i);
		text += number;
	}
	text.resize(size);
	return text;
}

TEST(SendResponse, WaitsUntilAStandardOutputThatDoesNotBlockHasTakenEveryByte)
{
	const std::string big = counted_text(180000);
	json_ptr document{json_pack("{s:s%}", "big", big.c_str(), big.size())};
	gchar_ptr text{json_dumps(document.get(), JSON_INDENT(2))};
	const std::string expected = answer_head() + text.get() + "\n";
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	const int received = memfd_create("received", 0);
	const pid_t reader = fork();
	if (reader == 0) {
		close(ends[1]);
		usleep(200000);
		char buffer[65536];
		ssize_t n;
		while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
			if (write(received, buffer, n) != n)
				_exit(1);
		_exit(n == 0 ? 0 : 1);
	}
	close(ends[0]);
	fcntl(ends[1], F_SETFL, O_NONBLOCK);
	const int saved = dup(STDOUT_FILENO);
	dup2(ends[1], STDOUT_FILENO);
	close(ends[1]);

	const double cpu_before = thread_cpu_seconds();
	const auto wall_before = std::chrono::steady_clock::now();
	const bool sent = send_response(document.get());
	const double cpu = thread_cpu_seconds() - cpu_before;
	const double wall =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
	dup2(saved, STDOUT_FILENO);
	close(saved);
	int status = -1;
	waitpid(reader, &status, 0);
	std::string output(expected.size() + 1, '\0');
	output.resize(std::max<ssize_t>(pread(received, output.data(), output.size(), 0), 0));
	close(received);

	EXPECT_TRUE(sent);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(output.size(), expected.size());
	EXPECT_TRUE(output == expected) << "the answer arrived altered";
	EXPECT_LT(cpu, 0.25 * wall) << "busy while standard output was full: " << cpu
	                            << " s of processor time in " << wall << " s";
}

TEST(SendError, PlacesCodeAndMessageAndEscapesOnlyWhatJsonNeeds)
{
	struct {
		const char *message;
		const char *escaped;
	} cases[] = {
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

// A message with a slash, as its case folder has the whole answer: the
// slash is written plain.
TEST(SendError, WritesTheAnswerOfItsCaseFolder)
{
	const char *folder = "http-content-type-charset";
	const std::string message = case_error_message(folder);
	ASSERT_NE(message.find('/'), std::string::npos);
	EXPECT_EQ(captured([&] { send_error(ERR_HTTP_REQUEST, message.c_str()); }),
	    case_expected(folder));
}

TEST(SendError, MessageThatCannotBeADocumentGivesTheFallback)
{
	EXPECT_EQ(captured([] { send_error(ERR_HTTP_REQUEST, nullptr); }), fallback_answer());
	EXPECT_EQ(captured([] { send_error(ERR_HTTP_REQUEST, "Got \xff\xfe, max"); }),
	    fallback_answer());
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
