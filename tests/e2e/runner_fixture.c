/* SPDX-License-Identifier: MIT */
/*
 * A program for the runner's own tests (runner_test.sh) that misbehaves as
 * the runner must catch: it answers "answer" on standard output, then
 *   hold TOKEN         leaves a child holding standard output open
 *   hold-setsid TOKEN  the same, the child in a session of its own
 *   detach TOKEN       leaves a child in a session of its own that holds
 *                      no output: only the run's containment ends it
 *   hang TOKEN         never exits
 *   unframed TOKEN     sends a log line without its frame to /dev/log
 *   cat TOKEN          answers the file VINDLE_METADATA_FILE names instead
 * TOKEN marks the process and its children (their command line), so that
 * the test can look for anything left running.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static void stay(void)
{
	for (int seconds = 0; seconds < 60; seconds++)
		sleep(1);
}

static int send_unframed(void)
{
	static const char LINE[] = "<13>a line without its frame";
	struct sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = "/dev/log"};
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);

	return fd >= 0 &&
	        sendto(fd, LINE, sizeof LINE - 1, 0, (struct sockaddr *)&address, sizeof address) ==
	            (ssize_t)(sizeof LINE - 1)
	    ? 0
	    : 1;
}

static int answer_file(const char *path)
{
	FILE *file = path ? fopen(path, "rb") : NULL;
	char buffer[65536];
	size_t n;

	if (!file)
		return 1;
	while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
		fwrite(buffer, 1, n, stdout);
	fclose(file);
	return 0;
}

int main(int argc, char **argv)
{
	const char *mode = argc == 3 ? argv[1] : "";
	pid_t child;

	if (strcmp(mode, "cat") == 0)
		return answer_file(getenv("VINDLE_METADATA_FILE"));
	if (strcmp(mode, "unframed") == 0) {
		fputs("answer\n", stdout);
		return send_unframed();
	}
	if (strcmp(mode, "hang") == 0) {
		stay();
		return 0;
	}
	if (strcmp(mode, "hold") != 0 && strcmp(mode, "hold-setsid") != 0 &&
	    strcmp(mode, "detach") != 0) {
		fputs("usage: runner_fixture hold|hold-setsid|detach|hang|unframed|cat TOKEN\n",
		    stderr);
		return 2;
	}
	fflush(stdout);
	child = fork();
	if (child == 0) {
		if (strcmp(mode, "hold") != 0)
			setsid();
		if (strcmp(mode, "detach") == 0)
			for (int fd = 0; fd <= 2; fd++)
				close(fd);
		stay();
		return 0;
	}
	fputs("answer\n", stdout);
	return child < 0;
}
