// SPDX-License-Identifier: MIT
// A child process in a private mount namespace whose /dev is a folder the
// test makes, and whose /proc, on request, is an empty folder: there the
// test binds its own log receivers at /dev/log, puts its own file (or none)
// at /dev/null and takes /proc away, and sees what the program or a
// platform library does with each.  Its mounts are those of
// private_dev_mount.c, which case_runner makes its runs' /dev with too.
//
// Making the namespace takes CAP_SYS_ADMIN; where it is refused the child
// exits with PRIVATE_DEV_REFUSED and the test skips with
// PRIVATE_DEV_REFUSED_REASON.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "private_dev_mount.h"

inline constexpr int PRIVATE_DEV_REFUSED = 77;
inline constexpr char PRIVATE_DEV_REFUSED_REASON[] =
    "no private mount namespace here (unshare or mount refused): /dev/log, /dev/null and "
    "/proc cannot be replaced by the test's own";

// What the namespace takes away besides the system's /dev.
enum private_dev_hides : unsigned {
	HIDES_NOTHING_ELSE = 0,
	HIDES_PROC = 1, // /proc is an empty folder: no /proc/self/fd/N opens
};

// A folder to stand for /dev, emptied and removed when it goes.
struct private_dev_folder {
	char path[32] = "/tmp/private-dev-XXXXXX";

	private_dev_folder()
	{
		if (!mkdtemp(path))
			abort();
	}
	~private_dev_folder() { remove_tree(path); }
	private_dev_folder(const private_dev_folder &) = delete;
	private_dev_folder &operator=(const private_dev_folder &) = delete;

	std::string file(const char *name) const { return std::string(path) + "/" + name; }

	static void remove_tree(const std::string &folder)
	{
		if (DIR *entries = opendir(folder.c_str())) {
			while (const dirent *entry = readdir(entries)) {
				const std::string name = entry->d_name;
				if (name == "." || name == "..")
					continue;
				const std::string inner = folder + "/" + name;
				struct stat file;
				if (lstat(inner.c_str(), &file) == 0 && S_ISDIR(file.st_mode))
					remove_tree(inner);
				else
					unlink(inner.c_str());
			}
			closedir(entries);
		}
		rmdir(folder.c_str());
	}
};

// In this process (a child of the test): a mount namespace of its own, with
// the folder bound at /dev and, with HIDES_PROC, the folder's empty "proc"
// at /proc.  Exits with PRIVATE_DEV_REFUSED when that cannot be made.
inline void enter_private_dev(const private_dev_folder &dev, unsigned hides = HIDES_NOTHING_ELSE)
{
	const std::string empty = dev.file("proc");
	if (unshare(CLONE_NEWNS) != 0 ||
	    private_dev_mount(dev.path, (hides & HIDES_PROC) ? empty.c_str() : nullptr, 0) != 0)
		_exit(PRIVATE_DEV_REFUSED);
}

// A receiver bound at path: a datagram socket, or with SOCK_STREAM or
// SOCK_SEQPACKET a listening one, as daemons bind /dev/log; -1 when it
// cannot be bound.
inline int bind_receiver_at(const std::string &path, int type = SOCK_DGRAM)
{
	const int receiver = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
	unlink(address.sun_path);
	if (receiver == -1 ||
	    bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
	    (type != SOCK_DGRAM && listen(receiver, 8) != 0)) {
		if (receiver != -1)
			close(receiver);
		return -1;
	}
	return receiver;
}

// One record from a body run in the namespace back to the test.
inline void private_dev_report(int to, const std::string &record)
{
	// A tag byte, so that an empty record is not the end.
	const std::string tagged = "#" + record;
	if (send(to, tagged.data(), tagged.size(), 0) != ssize_t(tagged.size()))
		_exit(3);
}

struct private_dev_run {
	std::vector<std::string> records; // what the body reported, in order
	int wait_status = 0;              // the child's, as waitpid gives it
};

// Runs body(report) in a child in the namespace, with ZV_LOG_STDERR unset;
// what it reports, and how it ended.  nullopt when no namespace can be made.
template <typename Body>
std::optional<private_dev_run> in_private_dev(Body body, unsigned hides = HIDES_NOTHING_ELSE)
{
	private_dev_folder dev;
	int reports[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reports) != 0)
		abort();
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		close(reports[0]);
		enter_private_dev(dev, hides);
		unsetenv("ZV_LOG_STDERR");
		body(reports[1]);
		_exit(0);
	}
	close(reports[1]);
	private_dev_run run;
	std::string record(1 << 16, '\0');
	ssize_t n;
	while ((n = recv(reports[0], record.data(), record.size(), 0)) > 0)
		run.records.emplace_back(record.data() + 1, n - 1);
	close(reports[0]);
	waitpid(pid, &run.wait_status, 0);
	if (WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == PRIVATE_DEV_REFUSED)
		return std::nullopt;
	return run;
}
