// SPDX-License-Identifier: MIT
/*
 * A system log receiver for one command: binds a datagram socket at
 * SOCKET, runs COMMAND, and once it has ended writes every datagram that
 * arrived to OUTPUT, one a line.  Its exit status is the command's.
 *
 * usage: log_receiver SOCKET OUTPUT COMMAND [ARGS...]
 */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int bind_socket(const char *path)
{
	struct sockaddr_un address = {.sun_family = AF_UNIX};
	int fd;

	if (strlen(path) >= sizeof address.sun_path)
		return -1;
	strcpy(address.sun_path, path);
	fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || bind(fd, (struct sockaddr *)&address, sizeof address) != 0)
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

int main(int argc, char **argv)
{
	static char datagram[1 << 20];
	FILE *output;
	ssize_t n;
	int fd, status;

	if (argc < 4) {
		fputs("usage: log_receiver SOCKET OUTPUT COMMAND [ARGS...]\n", stderr);
		return 125;
	}
	fd = bind_socket(argv[1]);
	if (fd < 0) {
		perror(argv[1]);
		return 125;
	}
	status = run(argv + 3);
	output = fopen(argv[2], "w");
	if (output == NULL)
		return 125;
	while ((n = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT)) >= 0)
		fprintf(output, "%.*s\n", (int)n, datagram);
	fclose(output);
	unlink(argv[1]);
	return status;
}
