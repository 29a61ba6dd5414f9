// SPDX-License-Identifier: MIT
// Capturing the request body from standard input.
#include <chrono>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cgiparser.h>

namespace {

constexpr size_t LIMIT = 10240;

// Standard input becomes a pipe holding input; the write end stays open
// when keep_open is set, as for a client that stalls.
struct piped_stdin {
	int saved = dup(STDIN_FILENO);
	int writer = -1;

	piped_stdin(const std::string &input, bool keep_open = false)
	{
		int ends[2];
		if (pipe(ends) != 0)
			abort();
		dup2(ends[0], STDIN_FILENO);
		close(ends[0]);
		if (write(ends[1], input.data(), input.size()) !=
		    static_cast<ssize_t>(input.size()))
			abort();
		writer = ends[1];
		if (!keep_open)
			close_writer();
	}
	~piped_stdin()
	{
		close_writer();
		dup2(saved, STDIN_FILENO);
		close(saved);
		CGI_cleanup();
		unsetenv("CONTENT_LENGTH");
	}
	void close_writer()
	{
		if (writer != -1)
			close(writer);
		writer = -1;
	}
	std::string rest()
	{
		char buffer[64];
		ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
		return std::string(buffer, n > 0 ? n : 0);
	}
};

void set_length(const char *text)
{
	if (text)
		setenv("CONTENT_LENGTH", text, 1);
	else
		unsetenv("CONTENT_LENGTH");
}

TEST(CgiSaveEnv, ReadsExactlyTheAnnouncedBytes)
{
	piped_stdin input("{\"a\":1}trailing");
	set_length("7");

	ASSERT_EQ(CGI_save_env(LIMIT), 0);
	EXPECT_STREQ(CGI_get_query(), "{\"a\":1}");
	EXPECT_EQ(input.rest(), "trailing") << "bytes past CONTENT_LENGTH stay unread";
}

TEST(CgiSaveEnv, NoUsableLengthMeansNoBody)
{
	for (const char *text : {(const char *)nullptr, "", "0", "-5", "abc", " 3x"}) {
		piped_stdin input("abc");
		set_length(text);

		ASSERT_EQ(CGI_save_env(LIMIT), 0) << (text ? text : "(unset)");
		EXPECT_STREQ(CGI_get_query(), "");
		EXPECT_EQ(input.rest(), "abc");
	}
}

TEST(CgiSaveEnv, LeadingBlanksAndSignAreTaken)
{
	piped_stdin input("[1]");
	set_length(" +3");

	ASSERT_EQ(CGI_save_env(LIMIT), 0);
	EXPECT_STREQ(CGI_get_query(), "[1]");
}

// Seconds since start, as a fraction.
double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(CgiSaveEnv, FailsOnShortBodyNulByteOrLengthOverLimitAtOnce)
{
	struct {
		const char *input;
		size_t size;
		const char *length;
	} cases[] = {
	    {"abc", 3, "4"},
	    {"a\0c", 3, "3"},
	    {"abc", 3, "10241"},
	};
	for (const auto &c : cases) {
		piped_stdin input(std::string(c.input, c.size));
		set_length(c.length);
		const auto start = std::chrono::steady_clock::now();

		EXPECT_NE(CGI_save_env(LIMIT), 0) << c.length;
		EXPECT_EQ(CGI_get_query(), nullptr);
		// An input that has ended cannot bring more: no waiting for it.
		EXPECT_LT(seconds_since(start), 2.0) << c.length;
	}
}

TEST(CgiSaveEnv, FailsWhenTheBodyStallsForTenSeconds)
{
	piped_stdin input("{\"met", true);
	set_length("20");
	const auto start = std::chrono::steady_clock::now();

	EXPECT_NE(CGI_save_env(LIMIT), 0);
	// A slow client gets its ten seconds, and a stalled one no more; the
	// upper bound leaves room for a loaded machine.
	EXPECT_GE(seconds_since(start), 9.9);
	EXPECT_LT(seconds_since(start), 30.0);
}

TEST(CgiCleanup, ReleasesTheBodyAndMayBeCalledTwice)
{
	piped_stdin input("[]");
	set_length("2");

	ASSERT_EQ(CGI_save_env(LIMIT), 0);
	CGI_cleanup();
	EXPECT_EQ(CGI_get_query(), nullptr);
	CGI_cleanup();
}

} // namespace
