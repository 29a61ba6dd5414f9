// SPDX-License-Identifier: MIT
/*
 * feed BODY [NAME=VALUE...] PROGRAM [ARGS...]
 *
 * Starts PROGRAM the way a web server starts a CGI program: with only the
 * variables given and with the file BODY on standard input.  Every program
 * the benchmark times goes through feed, so they all pay the same price.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char *environment[64];
	int n = 0, i = 2;
	int fd;

	for (; i < argc && strchr(argv[i], '=') && n < 63; i++)
		environment[n++] = argv[i];
	environment[n] = NULL;
	if (argc < 3 || i == argc) {
		fputs("usage: feed BODY [NAME=VALUE...] PROGRAM [ARGS...]\n", stderr);
		return 2;
	}
	fd = open(argv[1], O_RDONLY);
	if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
		perror(argv[1]);
		return 2;
	}
	close(fd);
	execve(argv[i], argv + i, environment);
	perror(argv[i]);
	return 127;
}
