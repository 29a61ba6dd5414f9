// SPDX-License-Identifier: MIT
#include "json/response.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "catalogue/fixed_text.h"
#include "json/answer_bound.h"
#include "json/json_guard.h"

namespace {

constexpr std::string_view RESPONSE_HEAD = "Content-Type: application/json;charset=utf8\n\n";

// Whether a text may stand between the quotes of a JSON string unescaped.
template <std::size_t N> constexpr bool plain_in_json(const char (&text)[N])
{
	return std::none_of(text, text + N - 1,
	    [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}
static_assert(plain_in_json(API_VERSION) && plain_in_json(MSG_FALLBACK),
    "the fallback body is written as it is and must stay valid JSON");

// The fallback body: an error document of ERR_INTERNAL on one line, indented
// with tabs, and the line feed that ends it.  Joined at compile time, so that
// nothing stands between a failure and its answer.
constexpr auto FALLBACK = join(text_of("{"), text_of("\t\"apiVersion\": \""), text_of(API_VERSION),
    text_of("\","), text_of("\t\"error\": {"), text_of("\t\t\"code\": "), digits_of<ERR_INTERNAL>(),
    text_of(","), text_of("\t\t\"message\": \""), text_of(MSG_FALLBACK), text_of("\""),
    text_of("\t}"), text_of("}"), text_of("\n"));
constexpr std::string_view FALLBACK_BODY(FALLBACK.chars, sizeof FALLBACK.chars);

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

// The answer is serialised once, into blocks that the checked write sends
// as they are; one past its bound is a serialisation that fails
// (answer_bound.h), and nothing of it is written.
bool send_response(const json_t *document)
{
	answer_text text;

	if (document && json_guarded(serialise_within_bound, document, JSON_INDENT(2), &text)) {
		text.pieces[0] = piece(RESPONSE_HEAD);
		text.pieces[text.count + 1] = piece("\n");
		return write_whole(text.pieces, text.count + 2);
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
