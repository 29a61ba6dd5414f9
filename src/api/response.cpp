// SPDX-License-Identifier: MIT
#include "api/api.h"

#include <cerrno>
#include <iterator>
#include <string_view>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "api/answer_bound.h"
#include "api/json_guard.h"
#include "api/owners.h"

namespace {

constexpr std::string_view RESPONSE_HEAD = "Content-Type: application/json;charset=utf8\n\n";

// Fixed text, so that nothing stands between a failure and its answer.
constexpr std::string_view FALLBACK_BODY =
    "{"
    "\t\"apiVersion\": \"0.1\","
    "\t\"error\": {"
    "\t\t\"code\": 1100,"
    "\t\t\"message\": \"Fatal Internal Error: Failed to generate specific error message \""
    "\t}"
    "}"
    "\n";

iovec piece(std::string_view text)
{
	return {const_cast<char *>(text.data()), text.size()};
}

// Waits until a standard output that does not block can take more; false
// when polling it fails.
bool wait_writable()
{
	pollfd output = {STDOUT_FILENO, POLLOUT, 0};

	while (poll(&output, 1, -1) == -1)
		if (errno != EINTR)
			return false;
	return (output.revents & POLLNVAL) == 0;
}

// Writes every byte of the pieces to standard output, however often a write
// takes only part of them; false when a write fails.
bool write_whole(iovec *pieces, size_t count)
{
	while (count > 0) {
		const ssize_t written = writev(STDOUT_FILENO, pieces, static_cast<int>(count));

		if (written < 0 &&
		    (errno == EINTR ||
		        ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable())))
			continue;
		if (written <= 0)
			return false;
		auto left = static_cast<size_t>(written);
		for (; count > 0 && left >= pieces->iov_len; pieces++, count--)
			left -= pieces->iov_len;
		if (count > 0) {
			pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
			pieces->iov_len -= left;
		}
	}
	return true;
}

} // namespace

// An answer past its bound is a serialisation that fails (answer_bound.h).
bool send_response(const json_t *document)
{
	const gchar_ptr text{document && json_guarded(answer_within_bound, document, JSON_INDENT(2))
	        ? json_guarded(json_dumps, document, JSON_INDENT(2))
	        : nullptr};

	if (text) {
		iovec answer[] = {piece(RESPONSE_HEAD), piece(text.get()), piece("\n")};
		return write_whole(answer, std::size(answer));
	}
	iovec fallback[] = {piece(RESPONSE_HEAD), piece(FALLBACK_BODY)};
	write_whole(fallback, std::size(fallback));
	return false;
}

void send_error(int32_t code, const char *message)
{
	json_t *document = json_pack("{s:s, s:{s:i, s:s}}", "apiVersion", API_VERSION, "error",
	    "code", static_cast<int>(code), "message", message);

	(void)send_response(document);
	json_decref(document);
}

bool add_context(json_t *response, const char *context)
{
	return !context || json_object_set_new(response, "context", json_string(context)) == 0;
}
