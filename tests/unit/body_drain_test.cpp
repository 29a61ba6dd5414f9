// SPDX-License-Identifier: MIT
// Reading the body a request leaves unread: exactly the announced bytes, or
// up to the end of input, within the byte and time bounds; and every path of
// serve_request that does not capture the body takes it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cgi/body_drain.h"
#include "main/serve.h"

namespace {

// Waits no test reaches: a drain that returns late waited where it must not.
constexpr drain_limits LONG_WAIT{DRAIN_MAX_BYTES, 20000};
constexpr int LATE_MS = 10000;

// Standard input becomes the reading end of a pipe or socket that holds
// input; the writing end stays open unless closed, as for a web server
// that keeps it open or a client that stalls.
struct fed_stdin {
	int saved = dup(STDIN_FILENO);
	int writer = -1;

	fed_stdin(const std::string &input, bool close_writer, int domain = -1)
	{
		int ends[2];
		if (domain == -1 ? pipe(ends) != 0 : socketpair(domain, SOCK_STREAM, 0, ends) != 0)
			abort();
		dup2(ends[0], STDIN_FILENO);
		close(ends[0]);
		writer = ends[1];
		write_all(input);
		if (close_writer)
			close_input();
	}
	~fed_stdin()
	{
		close_input();
		dup2(saved, STDIN_FILENO);
		close(saved);
	}
	void write_all(const std::string &input) const
	{
		for (size_t done = 0; done < input.size();) {
			const ssize_t n = write(writer, input.data() + done, input.size() - done);
			if (n <= 0)
				abort();
			done += static_cast<size_t>(n);
		}
	}
	void close_input()
	{
		if (writer != -1)
			close(writer);
		writer = -1;
	}
	// What is still unread, without waiting for more.
	static std::string rest()
	{
		std::string rest;
		char buffer[4096];
		pollfd input{STDIN_FILENO, POLLIN, 0};
		while (poll(&input, 1, 0) == 1) {
			const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
			if (n <= 0)
				break;
			rest.append(buffer, static_cast<size_t>(n));
		}
		return rest;
	}
};

// The drains on a CONTENT_LENGTH text (nullptr: unset), parsed as the
// program parses it.
std::size_t drained(const char *length, drain_limits limits = DRAIN_LIMITS)
{
	return drain_body(parse_content_length(length), limits);
}

std::size_t drained_unannounced(const char *length, drain_limits limits)
{
	return drain_unannounced_body(parse_content_length(length), limits);
}

long elapsed_ms(std::chrono::steady_clock::time_point since)
{
	return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
	    std::chrono::steady_clock::now() - since)
	                             .count());
}

TEST(DrainBody, ReadsTheAnnouncedBytesAndNoMoreWithoutWaitingForTheEnd)
{
	fed_stdin input("0123456789next", false);
	const auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(drained("10", LONG_WAIT), 10u);
	EXPECT_LT(elapsed_ms(start), LATE_MS) << "waited after the announced bytes were in";
	EXPECT_EQ(fed_stdin::rest(), "next");
}

TEST(DrainBody, ReadsToTheEndWhenNoUsableLengthIsAnnounced)
{
	const std::string body(60000, 'x');
	for (const char *length : {static_cast<const char *>(nullptr), "", "-1", "abc", " ",
	         "12abc", "99999999999999999999"}) {
		SCOPED_TRACE(length ? length : "(unset)");
		fed_stdin input(body, true);
		EXPECT_EQ(drained(length, LONG_WAIT), 60000u);
		EXPECT_EQ(fed_stdin::rest(), "");
	}
}

TEST(DrainBody, LengthsReadAsTheProgramReadsThem)
{
	struct {
		const char *length;
		size_t drained;
	} cases[] = {{"0", 0}, {"+4", 4}, {" 4", 4}, {"-0", 0}, {"7", 7}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.length);
		fed_stdin input("abcdefghij", false);
		EXPECT_EQ(drained(c.length, LONG_WAIT), c.drained);
		EXPECT_EQ(fed_stdin::rest(), std::string("abcdefghij").substr(c.drained));
	}
}

TEST(DrainBody, StopsAtTheByteLimit)
{
	const drain_limits small{1000, LONG_WAIT.deadline_ms};
	{
		fed_stdin input(std::string(3000, 'a'), true);
		EXPECT_EQ(drained(nullptr, small), 1000u);
		EXPECT_EQ(fed_stdin::rest().size(), 2000u);
	}
	{
		fed_stdin input(std::string(3000, 'a'), false);
		EXPECT_EQ(drained("5000", small), 1000u);
	}
	// The program's own limit, on a file that holds more.
	const int file = memfd_create("body", 0);
	const std::string big((1 << 20) + 100, 'b');
	ASSERT_EQ(write(file, big.data(), big.size()), static_cast<ssize_t>(big.size()));
	lseek(file, 0, SEEK_SET);
	const int saved = dup(STDIN_FILENO);
	dup2(file, STDIN_FILENO);
	EXPECT_EQ(drained(nullptr), 1u << 20);
	EXPECT_EQ(drained(std::to_string(big.size()).c_str()), 100u);
	dup2(saved, STDIN_FILENO);
	close(saved);
	close(file);
}

TEST(DrainBody, GivesUpAtTheDeadline)
{
	const drain_limits short_wait{DRAIN_MAX_BYTES, 200};
	{
		fed_stdin input("0123456789", false);
		EXPECT_EQ(drained("33", short_wait), 10u);
	}
	{
		fed_stdin input("0123456789", false);
		EXPECT_EQ(drained(nullptr, short_wait), 10u);
	}
	EXPECT_EQ(DRAIN_LIMITS.deadline_ms, 10000);
}

// mod_cgid hands the body over a Unix-domain socket and shuts it down after
// the body: that is an end of input.
TEST(DrainBody, ReadsAUnixSocketToItsEnd)
{
	fed_stdin input("0123456789", false, AF_UNIX);
	shutdown(input.writer, SHUT_WR);
	EXPECT_EQ(drained(nullptr, LONG_WAIT), 10u);
}

// A client's own connection, or a terminal, stays open after the body:
// without a length nothing is read, and nothing waits.
TEST(DrainBody, DoesNotWaitForTheEndOfAConnection)
{
	const int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof address;
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
	ASSERT_EQ(listen(listener, 1), 0);
	ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
	const int client = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), size), 0);
	const int server = accept(listener, nullptr, nullptr);
	ASSERT_NE(server, -1);
	ASSERT_EQ(write(client, "0123456789", 10), 10);
	const int saved = dup(STDIN_FILENO);
	dup2(server, STDIN_FILENO);

	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(drained(nullptr, LONG_WAIT), 0u);
	EXPECT_LT(elapsed_ms(start), LATE_MS);
	EXPECT_EQ(drained("4", LONG_WAIT), 4u) << "an announced length is read all the same";

	dup2(saved, STDIN_FILENO);
	for (int fd : {saved, server, client, listener})
		close(fd);

	const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
	if (terminal == -1 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
		GTEST_SKIP() << "no pseudo-terminal to be had";
	const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
	ASSERT_NE(side, -1);
	const int kept = dup(STDIN_FILENO);
	dup2(side, STDIN_FILENO);
	const auto again = std::chrono::steady_clock::now();
	EXPECT_EQ(drained(nullptr, LONG_WAIT), 0u);
	EXPECT_LT(elapsed_ms(again), LATE_MS);
	dup2(kept, STDIN_FILENO);
	for (int fd : {kept, side, terminal})
		close(fd);
}

TEST(DrainUnannouncedBody, ReadsOnlyWhatCameWithoutALength)
{
	{
		fed_stdin input("rest", false);
		EXPECT_EQ(drained_unannounced("33", LONG_WAIT), 0u)
		    << "the capture took the announced bytes";
		EXPECT_EQ(fed_stdin::rest(), "rest");
	}
	for (const char *length : {static_cast<const char *>(nullptr), "", "-5"}) {
		fed_stdin input("chunked body", true);
		EXPECT_EQ(drained_unannounced(length, LONG_WAIT), 12u);
	}
}

} // namespace

// The CGI variables the program reads while a test records them: the tests
// link with --wrap=getenv, which reaches the program's own calls and not
// those of the shared platform libraries.
static std::vector<std::string> *cgi_reads;

extern "C" char *__real_getenv(const char *name);
extern "C" char *__wrap_getenv(const char *name)
{
	for (const char *variable : {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"})
		if (cgi_reads && strcmp(name, variable) == 0)
			cgi_reads->push_back(name);
	return __real_getenv(name);
}

namespace {

// serve_request on one CGI request, with standard output on /dev/null;
// returns what it left of standard input.
struct cgi_request {
	const char *method;
	const char *type;
	const char *length; // nullptr: unset
};

std::string left_unread(const cgi_request &request, const std::string &input, bool close_writer)
{
	auto set = [](const char *name, const char *value) {
		if (value)
			setenv(name, value, 1);
		else
			unsetenv(name);
	};
	set("REQUEST_METHOD", request.method);
	set("CONTENT_TYPE", request.type);
	set("CONTENT_LENGTH", request.length);
	setenv("ZV_LOG_STDERR", "1", 1);
	fed_stdin stdin_(input, close_writer);

	fflush(stdout);
	const int saved = dup(STDOUT_FILENO);
	const int null = open("/dev/null", O_WRONLY);
	dup2(null, STDOUT_FILENO);
	close(null);
	serve_request();
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);

	for (const char *name : {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"})
		unsetenv(name);
	return fed_stdin::rest();
}

// Every refusal takes exactly the announced body and leaves what follows;
// the input stays open, so a refusal that read to the end would fail too.
TEST(ServeRequest, EveryRefusalReadsTheBodyFirst)
{
	const std::string body = "{\"method\":\"getSupportedVersions\"}";
	const std::string length = std::to_string(body.size());
	const std::string long_body = body + std::string(10241 - body.size(), ' ');
	struct {
		const char *what;
		cgi_request request;
		const std::string &body;
	} refusals[] = {
	    {"method", {"PUT", "application/json", length.c_str()}, body},
	    {"content type", {"POST", "text/plain", length.c_str()}, body},
	    {"content length", {"POST", "application/json", "10241"}, long_body},
	};
	for (const auto &refusal : refusals) {
		SCOPED_TRACE(refusal.what);
		EXPECT_EQ(left_unread(refusal.request, refusal.body + "NEXT", false), "NEXT");
	}
}

// Each variable is read once, in the order the checks take them, and none
// after a refusal but CONTENT_LENGTH, which the drain of the refused body
// needs.
TEST(ServeRequest, ReadsEachVariableOnceInOrder)
{
	const std::string body = "{\"method\":\"getSupportedVersions\"}";
	const std::string length = std::to_string(body.size());
	struct {
		cgi_request request;
		std::vector<std::string> reads;
	} cases[] = {
	    {{"POST", "application/json", length.c_str()},
	        {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"}},
	    {{"POST", "application/json", "10241"},
	        {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"}},
	    {{"POST", "text/plain", length.c_str()},
	        {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"}},
	    {{"GET", "application/json", length.c_str()}, {"REQUEST_METHOD", "CONTENT_LENGTH"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(
		    std::string(c.request.method) + " " + c.request.type + " " + c.request.length);
		std::vector<std::string> reads;
		cgi_reads = &reads;
		left_unread(c.request, body, true);
		cgi_reads = nullptr;
		EXPECT_EQ(reads, c.reads);
	}
}

// A body that comes with no length (a chunked request streamed on) is read
// to its end; one that comes with its length is the capture's alone.
TEST(ServeRequest, ABodyWithoutALengthIsReadToItsEnd)
{
	const std::string body = "{\"method\":\"getSupportedVersions\"}";
	EXPECT_EQ(left_unread({"POST", "application/json", nullptr}, body, true), "");
	EXPECT_EQ(left_unread({"GET", nullptr, nullptr}, body, true), "");
	EXPECT_EQ(left_unread({"POST", "application/json", std::to_string(body.size()).c_str()},
	              body + "NEXT", false),
	    "NEXT");
}

} // namespace
