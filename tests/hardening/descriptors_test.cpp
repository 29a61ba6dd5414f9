// A program started with standard input, output or error closed.  The next
// file it opens would take the lowest free number, so without care the log
// socket could become standard output and the response would go into the
// system log.  The program is run for real, in a private mount namespace
// whose /dev holds a test receiver as the log socket, and it has a metadata
// file to open and a log line to write before its response.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr char BODY[] = R"({"apiVersion":"0.1","method":"getAllMetadata"})";
constexpr char METADATA[] = R"([{"a":1},[2]])";
constexpr char LOG_LINE[] = "vindle2.cgi: Failed to add metadata: '[2]'";
constexpr char METADATA_ERROR[] =
    "Content-Type: application/json;charset=utf8\n\n{\n  \"apiVersion\": \"0.1\",\n  \"error\": "
    "{\n    \"code\": 1100,\n    \"message\": \"Internal error getting metadata\"\n  }\n}\n";
constexpr char CAPTURE_ERROR[] =
    "Content-Type: application/json;charset=utf8\n\n{\n  \"apiVersion\": \"0.1\",\n  \"error\": "
    "{\n    \"code\": 1100,\n    \"message\": \"Failed to handle query\"\n  }\n}\n";
constexpr int NO_NAMESPACE = 77;

int memfd_holding(const std::string &content)
{
	int fd = memfd_create("descriptors", MFD_CLOEXEC);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	lseek(fd, 0, SEEK_SET);
	return fd;
}

std::string read_all(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	lseek(fd, 0, SEEK_SET);
	while ((n = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, n);
	return text;
}

// A folder to stand for /dev: the receiving log socket, and a place where
// the real /dev/null is mounted.
struct fake_dev {
	char folder[32] = "/tmp/descriptors-XXXXXX";
	std::string metadata;
	int receiver = -1;

	fake_dev()
	{
		if (!mkdtemp(folder))
			abort();
		metadata = std::string(folder) + "/metadata.json";
		receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		snprintf(address.sun_path, sizeof address.sun_path, "%s/log", folder);
		if (bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
			abort();
		close(open(path("null").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
		int fd = open(metadata.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
		if (fd == -1 || write(fd, METADATA, strlen(METADATA)) != ssize_t(strlen(METADATA)))
			abort();
		close(fd);
	}
	~fake_dev()
	{
		close(receiver);
		for (const char *name : {"log", "null", "metadata.json"})
			unlink(path(name).c_str());
		rmdir(folder);
	}
	fake_dev(const fake_dev &) = delete;
	fake_dev &operator=(const fake_dev &) = delete;

	std::string path(const char *name) const { return std::string(folder) + "/" + name; }

	std::vector<std::string> datagrams() const
	{
		std::vector<std::string> received;
		char buffer[8192];
		ssize_t n;
		while ((n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
			received.emplace_back(buffer, n);
		return received;
	}
};

struct outcome {
	int status = -1;
	std::string output;
	std::string errors;
	std::vector<std::string> log;
};

// Runs the program with descriptor closed_fd closed at its start.
outcome run_with_closed(int closed_fd)
{
	fake_dev dev;
	int body = memfd_holding(BODY);
	int out = memfd_holding("");
	int err = memfd_holding("");
	const std::string length = "CONTENT_LENGTH=" + std::to_string(strlen(BODY));
	const std::string metadata = "VINDLE_METADATA_FILE=" + dev.metadata;
	const char *env[] = {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/json",
	    length.c_str(), metadata.c_str(), nullptr};
	const char *argv[] = {VINDLE_EMULATOR_ARGV VINDLE_PROGRAM, nullptr};

	pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("/dev/null", dev.path("null").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
		    mount(dev.folder, "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0)
			_exit(NO_NAMESPACE);
		dup2(body, STDIN_FILENO);
		dup2(out, STDOUT_FILENO);
		dup2(err, STDERR_FILENO);
		close(closed_fd);
		execve(argv[0], const_cast<char **>(argv), const_cast<char **>(env));
		_exit(127);
	}
	outcome result;
	int status = 0;
	waitpid(pid, &status, 0);
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	result.output = read_all(out);
	result.errors = read_all(err);
	result.log = dev.datagrams();
	close(body);
	close(out);
	close(err);
	return result;
}

// The one datagram holds the log line, and no response went there.
void expect_only_the_log_line(const std::vector<std::string> &log)
{
	ASSERT_EQ(log.size(), 1u);
	EXPECT_NE(log[0].find(LOG_LINE), std::string::npos) << log[0];
	EXPECT_EQ(log[0].find("Content-Type"), std::string::npos) << log[0];
}

TEST(ClosedDescriptor, NeitherTheLogSocketNorTheMetadataFileTakesItsPlace)
{
	const outcome no_input = run_with_closed(STDIN_FILENO);
	if (no_input.status == NO_NAMESPACE)
		GTEST_SKIP() << "no private mount namespace here (unshare or mount refused): the "
		                "log socket cannot be replaced by a test receiver";
	// Standard input reads as empty: the announced body never comes.
	EXPECT_EQ(no_input.status, 1);
	EXPECT_EQ(no_input.output, CAPTURE_ERROR);
	EXPECT_TRUE(no_input.log.empty());

	const outcome no_output = run_with_closed(STDOUT_FILENO);
	EXPECT_EQ(no_output.status, 1);
	expect_only_the_log_line(no_output.log);
	EXPECT_EQ(no_output.errors, "");

	const outcome no_errors = run_with_closed(STDERR_FILENO);
	EXPECT_EQ(no_errors.status, 1);
	EXPECT_EQ(no_errors.output, METADATA_ERROR);
	expect_only_the_log_line(no_errors.log);
}

} // namespace
