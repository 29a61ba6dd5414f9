/* SPDX-License-Identifier: MIT */
/*
 * Sends one request, byte for byte as a file holds it, to a server on this
 * machine's loopback and writes the answer's head and body to two files:
 * the image suite's client, for requests that BusyBox wget cannot make
 * (any method, a chunked body, a body without a length).  C and the C
 * library only, so that it links statically.
 *
 * usage: http_client PORT REQUEST HEAD BODY
 * Exit status 0 for an answer read whole (the server closed the
 * connection) with an empty line after its head, 1 otherwise, said why.
 */
#define _DEFAULT_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
	ANSWER_MS = 10000, /* for the connection and for the whole answer */
	RETRY_MS = 50,
};

struct bytes {
	char *data;
	size_t size;
};

static long long now_ms(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int read_file(const char *path, struct bytes *out)
{
	FILE *file = fopen(path, "rb");
	char chunk[4096];
	size_t got;
	int failed = 0;

	out->data = NULL;
	out->size = 0;
	if (!file)
		return -1;
	while (!failed && (got = fread(chunk, 1, sizeof chunk, file)) > 0) {
		char *larger = realloc(out->data, out->size + got);

		if (!larger)
			failed = 1;
		else {
			memcpy(larger + out->size, chunk, got);
			out->data = larger;
			out->size += got;
		}
	}
	failed = failed || ferror(file);
	fclose(file);
	return failed ? -1 : 0;
}

static int write_file(const char *path, const char *data, size_t size)
{
	FILE *file = fopen(path, "wb");
	int failed;

	if (!file)
		return -1;
	failed = size > 0 && fwrite(data, 1, size, file) != size;
	return fclose(file) != 0 || failed ? -1 : 0;
}

/* A connection to the port, tried again while the server is not yet up. */
static int connect_port(int port, long long deadline)
{
	struct sockaddr_in address = {.sin_family = AF_INET,
	    .sin_port = htons((unsigned short)port)};

	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	while (now_ms() < deadline) {
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

		if (fd < 0)
			return -1;
		if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0)
			return fd;
		close(fd);
		if (errno != ECONNREFUSED)
			return -1;
		usleep(RETRY_MS * 1000);
	}
	return -1;
}

/* Writes the request and reads the answer until the server closes. */
static const char *exchange(int fd, const struct bytes *request, struct bytes *answer,
    long long deadline)
{
	size_t sent = 0;

	while (sent < request->size) {
		ssize_t n = send(fd, request->data + sent, request->size - sent, MSG_NOSIGNAL);

		/* A server may answer and close before it has read a body. */
		if (n < 0)
			break;
		sent += (size_t)n;
	}
	for (;;) {
		struct pollfd ready = {.fd = fd, .events = POLLIN};
		long long left = deadline - now_ms();
		char chunk[4096];
		ssize_t n;

		if (left <= 0 || poll(&ready, 1, (int)left) <= 0)
			return "no whole answer within 10 s";
		n = recv(fd, chunk, sizeof chunk, 0);
		if (n < 0)
			return errno == ECONNRESET ? "connection reset" : "cannot read";
		if (n == 0)
			return NULL;
		char *larger = realloc(answer->data, answer->size + (size_t)n);
		if (!larger)
			return "out of memory";
		memcpy(larger + answer->size, chunk, (size_t)n);
		answer->data = larger;
		answer->size += (size_t)n;
	}
}

/* Where the head ends (its last line's end included) and the body begins:
 * at the first empty line, ended by CR LF or by LF alone, as BusyBox httpd
 * passes on a program's own head. */
static int head_end(const struct bytes *answer, size_t *head, size_t *body)
{
	for (size_t i = 0; i + 1 < answer->size; i++) {
		if (answer->data[i] != '\n')
			continue;
		if (answer->data[i + 1] == '\n') {
			*head = i + 1;
			*body = i + 2;
			return 0;
		}
		if (i + 2 < answer->size && answer->data[i + 1] == '\r' &&
		    answer->data[i + 2] == '\n') {
			*head = i + 1;
			*body = i + 3;
			return 0;
		}
	}
	return -1;
}

int main(int argc, char **argv)
{
	struct bytes request, answer = {0};
	const char *failure = NULL;
	long long deadline = now_ms() + ANSWER_MS;
	int fd = -1;

	if (argc != 5) {
		fprintf(stderr, "usage: http_client PORT REQUEST HEAD BODY\n");
		return 2;
	}
	if (read_file(argv[2], &request) != 0)
		failure = "cannot read the request";
	else if ((fd = connect_port(atoi(argv[1]), deadline)) < 0)
		failure = "cannot connect";
	else
		failure = exchange(fd, &request, &answer, deadline);
	if (!failure) {
		size_t head, body;

		if (head_end(&answer, &head, &body) != 0)
			failure = "no blank line after the head";
		else if (write_file(argv[3], answer.data, head) != 0 ||
		    write_file(argv[4], answer.data + body, answer.size - body) != 0)
			failure = "cannot write the answer";
	}
	if (fd >= 0)
		close(fd);
	free(request.data);
	free(answer.data);
	if (failure)
		fprintf(stderr, "http_client: %s\n", failure);
	return failure ? 1 : 0;
}
