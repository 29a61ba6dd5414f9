// SPDX-License-Identifier: MIT
#include "main/serve.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <cgiparser.h>
#include <zvlog.h>

#include "cgi/body_drain.h"
#include "main/request_checks.h"
#include "json/json_guard.h"
#include "json/response.h"

namespace {

// A process started with 0, 1 or 2 closed would hand that number to the
// next file it opens, such as the log socket, and the response would go
// there.  /dev/null takes each such place first: standard input reads as
// empty, standard error swallows what it gets, and standard output is
// opened for reading only, so that writing the answer fails as it would
// have on the closed descriptor and the exit status says so.  Without
// /dev/null the read end of an empty pipe stands in for 0 or 2, and a run
// without standard output ends at once, as nothing could be answered.
void keep_standard_descriptors_open()
{
	constexpr int DEV_NULL_FLAGS[] = {O_RDONLY, O_RDONLY, O_WRONLY};

	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// Every lower number is open, so fd is the one a new descriptor gets.
		if (open("/dev/null", DEV_NULL_FLAGS[fd]) != -1)
			continue;
		if (fd == STDOUT_FILENO)
			_exit(1);
		int ends[2];
		if (pipe(ends) == 0)
			close(ends[1]);
	}
}

// How the guard ends a run whose parser or serialiser ran out of memory:
// with the fallback body, which is never a success.
[[noreturn]] void end_with_fallback()
{
	(void)send_response(nullptr);
	_exit(1);
}

// Runs the handler of a request that passed every check, writes the one
// response, releases what the run holds and returns the exit status.
int answer(request_run *run, const char *refusal)
{
	json_t *response = nullptr;
	char *message = nullptr;

	if (!refusal) {
		response = run->ctx.handler(&run->ctx, &message, &run->code);
		run->formatted.reset(message);
		refusal = message;
	}
	// The body a refusal leaves unread goes first (body_drain.h).
	if (run->body == body_state::unread)
		drain_body(cgi_content_length(&run->cgi));
	// Only a handler's document that went out whole is a success.
	bool answered = false;
	if (response)
		answered = send_response(response);
	else
		send_error(run->code, refusal);
	// The response is out before the CGI library lets go of the body, and
	// the documents go last.
	if (run->body == body_state::captured)
		CGI_cleanup();
	run->formatted.reset();
	json_decref(run->ctx.request);
	json_decref(response);
	return answered ? 0 : 1;
}

} // namespace

int serve_request()
{
	keep_standard_descriptors_open();
	json_guard_install(end_with_fallback);
	zv_log_syslog();

	request_run run{};
	run.code = ERR_INTERNAL;
	const char *refusal = first_refusal(&run);
	return answer(&run, refusal);
}
