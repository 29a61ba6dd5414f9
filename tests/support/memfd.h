// SPDX-License-Identifier: MIT
// The standard descriptors of a program a test runs, as files in memory:
// one that holds its input, and the whole of what one holds afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

// A file in memory that holds content, read from its start.
inline int memfd_holding(const std::string &content)
{
	const int fd = memfd_create("test-descriptor", MFD_CLOEXEC);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	lseek(fd, 0, SEEK_SET);
	return fd;
}

// Everything fd holds from its start (a pipe or socket: what is left to
// read), to its end.
inline std::string read_all(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, n);
	return text;
}
