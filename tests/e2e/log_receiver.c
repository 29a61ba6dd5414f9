// SPDX-License-Identifier: MIT
/*
 * A system log receiver for one command: binds a datagram socket at
 * SOCKET, runs COMMAND, and once it has ended writes every datagram that
 * arrived to OUTPUT, one a line.  With --stream it listens on a stream
 * socket instead, as some daemons bind /dev/log, and writes each frame of
 * every connection made, a frame being what comes before a NUL byte; bytes
 * after a connection's last NUL are written with " (not ended by a NUL)".
 * Its exit status is the command's.
 *
 * usage: log_receiver [--stream] SOCKET OUTPUT COMMAND [ARGS...]
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int bind_socket(const char *path, int type)
{
	struct sockaddr_un address = {.sun_family = AF_UNIX};
	int fd;

	if (strlen(path) >= sizeof address.sun_path)
		return -1;
	strcpy(address.sun_path, path);
	fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
	if (fd < 0 || bind(fd, (struct sockaddr *)&address, sizeof address) != 0 ||
	    (type == SOCK_STREAM && listen(fd, 16) != 0))
		return -1;
	return fd;
}

static int run(char **command)
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		execvp(command[0], command);
		_exit(127);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return 125;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void write_datagrams(int fd, FILE *output, char *buffer, size_t size)
{
	ssize_t n;

	while ((n = recv(fd, buffer, size, MSG_DONTWAIT)) >= 0)
		fprintf(output, "%.*s\n", (int)n, buffer);
}

/* The frames of one connection, which the command has closed: its end is
 * the end of the bytes. */
static void write_frames(int connection, FILE *output, char *buffer, size_t size)
{
	size_t held = 0;
	ssize_t n;

	while (held < size && (n = read(connection, buffer + held, size - held)) > 0)
		held += (size_t)n;
	for (size_t start = 0; start < held;) {
		const char *end = memchr(buffer + start, '\0', held - start);
		size_t length = end ? (size_t)(end - (buffer + start)) : held - start;

		fprintf(output, "%.*s%s\n", (int)length, buffer + start,
		    end ? "" : " (not ended by a NUL)");
		start += length + 1;
	}
}

int main(int argc, char **argv)
{
	static char buffer[1 << 20];
	int stream = argc > 1 && strcmp(argv[1], "--stream") == 0;
	FILE *output;
	int fd, status, connection;

	argv += stream;
	argc -= stream;
	if (argc < 4) {
		fputs("usage: log_receiver [--stream] SOCKET OUTPUT COMMAND [ARGS...]\n", stderr);
		return 125;
	}
	fd = bind_socket(argv[1], stream ? SOCK_STREAM : SOCK_DGRAM);
	if (fd < 0) {
		perror(argv[1]);
		return 125;
	}
	status = run(argv + 3);
	output = fopen(argv[2], "w");
	if (output == NULL)
		return 125;
	if (!stream)
		write_datagrams(fd, output, buffer, sizeof buffer);
	fcntl(fd, F_SETFL, O_NONBLOCK);
	while (stream && (connection = accept(fd, NULL, NULL)) >= 0) {
		write_frames(connection, output, buffer, sizeof buffer);
		close(connection);
	}
	fclose(output);
	unlink(argv[1]);
	return status;
}
