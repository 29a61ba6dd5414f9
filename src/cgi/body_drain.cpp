// SPDX-License-Identifier: MIT
#include "cgi/body_drain.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

namespace {

// Whether standard input ends once the body is in, as what a web server
// hands a program does: a pipe, a file, /dev/null, a Unix-domain socket.  A
// terminal, or a client's own connection, stays open after the body, and
// reading it to its end would only wait for the deadline.
bool input_ends_after_body()
{
	struct stat input;
	if (fstat(STDIN_FILENO, &input) != 0)
		return false;
	if (S_ISCHR(input.st_mode))
		return !isatty(STDIN_FILENO);
	if (S_ISSOCK(input.st_mode)) {
		sockaddr_storage address{};
		socklen_t size = sizeof address;
		return getsockname(STDIN_FILENO, reinterpret_cast<sockaddr *>(&address), &size) ==
		    0 &&
		    address.ss_family == AF_UNIX;
	}
	return true;
}

gint64 now_ms()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<gint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads and discards up to want bytes of standard input; stops early at the
// end of input, on a read error and at the deadline.
std::size_t discard(std::size_t want, int deadline_ms)
{
	char buffer[16384];
	const gint64 deadline = now_ms() + deadline_ms;
	pollfd input{STDIN_FILENO, POLLIN, 0};
	std::size_t got = 0;

	while (got < want) {
		const gint64 left = deadline - now_ms();
		if (left <= 0)
			break;
		const int ready = poll(&input, 1, static_cast<int>(left));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		const ssize_t n = read(STDIN_FILENO, buffer, std::min(want - got, sizeof buffer));
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0)
			break;
		got += static_cast<std::size_t>(n);
	}
	return got;
}

} // namespace

std::size_t drain_body(const content_length &length, drain_limits limits)
{
	if (content_length_announced(length)) {
		const auto max = static_cast<gint64>(limits.max_bytes);
		return discard(static_cast<std::size_t>(std::min(length.value, max)),
		    limits.deadline_ms);
	}
	return input_ends_after_body() ? discard(limits.max_bytes, limits.deadline_ms) : 0;
}

std::size_t drain_unannounced_body(const content_length &length, drain_limits limits)
{
	if (content_length_announced(length) || !input_ends_after_body())
		return 0;
	return discard(limits.max_bytes, limits.deadline_ms);
}
