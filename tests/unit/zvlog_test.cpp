// Where log messages go: standard error on request, otherwise syslog(3).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <zvlog.h>

namespace {

constexpr auto LEVEL_USER = static_cast<GLogLevelFlags>(1 << G_LOG_LEVEL_USER_SHIFT);

// Runs log in a child whose standard error is a pipe; returns what it wrote.
template <typename Log> std::string child_stderr(const char *zv_log_stderr, Log log)
{
	int ends[2];
	if (pipe(ends) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		dup2(ends[1], STDERR_FILENO);
		if (zv_log_stderr)
			setenv("ZV_LOG_STDERR", zv_log_stderr, 1);
		else
			unsetenv("ZV_LOG_STDERR");
		zv_log_syslog();
		log();
		_exit(0);
	}
	close(ends[1]);
	std::string text;
	char buffer[256];
	ssize_t n;
	while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
		text.append(buffer, n);
	close(ends[0]);
	waitpid(pid, nullptr, 0);
	return text;
}

TEST(ZvLog, StderrOnRequestGetsEachMessageAsOneLine)
{
	EXPECT_EQ(child_stderr("1",
	              [] {
		              g_log(nullptr, LEVEL_USER, "%sThe received metadata is not JSON compatible", "");
		              g_log(nullptr, G_LOG_LEVEL_WARNING, "%sFailed to add metadata: '%s'", "", "[1, 2]");
	              }),
	    "The received metadata is not JSON compatible\nFailed to add metadata: '[1, 2]'\n");
}

TEST(ZvLog, OtherValuesOfTheSwitchDoNotWriteToStderr)
{
	for (const char *value : {"0", "", "yes", "1 "})
		EXPECT_EQ(child_stderr(value, [] { g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", "quiet"); }), "")
		    << "ZV_LOG_STDERR=" << value;
}

// Proves the syslog path for real: in a private mount namespace, /dev is a
// folder holding a datagram socket named log, where syslog(3) writes.
TEST(ZvLog, SyslogGetsIdentPriorityAndTextUnchanged)
{
	char folder[] = "/tmp/zvlog-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string path = std::string(folder) + "/log";
	int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
	ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

	pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount(folder, "/dev", nullptr, MS_BIND, nullptr) != 0)
			_exit(77);
		unsetenv("ZV_LOG_STDERR");
		zv_log_syslog();
		g_log(nullptr, G_LOG_LEVEL_WARNING, "%sFailed to add metadata: '%s'", "", "[\"x\"]");
		g_log(nullptr, LEVEL_USER, "%sUnexpected format of the JSON metadata", "");
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
		close(receiver);
		unlink(path.c_str());
		rmdir(folder);
		GTEST_SKIP() << "no private mount namespace here (unshare or mount refused): "
		                "the syslog path cannot be redirected to a test receiver";
	}
	std::string lines[2];
	for (auto &line : lines) {
		char buffer[512];
		ssize_t n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT);
		line.assign(buffer, n > 0 ? n : 0);
	}
	close(receiver);
	unlink(path.c_str());
	rmdir(folder);

	// <facility * 8 + priority>: LOG_USER is 1, LOG_WARNING 4, LOG_NOTICE 5.
	EXPECT_EQ(lines[0].rfind("<12>", 0), 0u) << lines[0];
	EXPECT_NE(lines[0].find(" vindle2.cgi: Failed to add metadata: '[\"x\"]'"), std::string::npos)
	    << lines[0];
	EXPECT_EQ(lines[1].rfind("<13>", 0), 0u) << lines[1];
	EXPECT_NE(lines[1].find(" vindle2.cgi: Unexpected format of the JSON metadata"), std::string::npos)
	    << lines[1];
}

} // namespace
