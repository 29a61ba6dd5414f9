// The program itself, run in a private mount namespace whose /dev the test
// makes: a receiver bound as the log socket, and a regular file standing for
// /dev/null (or none), so that what the program does with each is seen.
//
// A program started with standard input, output or error closed would hand
// that number to the next file it opens, and without care the log socket
// could become standard output and the response go into the system log.
// Each run has a metadata file to open and a log line to write before its
// response.
#include <algorithm>
#include <chrono>
#include <csignal>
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
constexpr char LOG_TEXT[] = "Failed to add metadata: '[2]'";
constexpr char METADATA_ERROR[] =
    "Content-Type: application/json;charset=utf8\n\n{\n  \"apiVersion\": \"0.1\",\n  \"error\": "
    "{\n    \"code\": 1100,\n    \"message\": \"Internal error getting metadata\"\n  }\n}\n";
constexpr char CAPTURE_ERROR[] =
    "Content-Type: application/json;charset=utf8\n\n{\n  \"apiVersion\": \"0.1\",\n  \"error\": "
    "{\n    \"code\": 1100,\n    \"message\": \"Failed to handle query\"\n  }\n}\n";
constexpr int NO_NAMESPACE = 77;
constexpr char NO_NAMESPACE_REASON[] =
    "no private mount namespace here (unshare or mount refused): the log socket and "
    "/dev/null cannot be replaced by the test's own";
constexpr int NO_DESCRIPTOR_CLOSED = -1;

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

int memfd_holding(const std::string &content)
{
	int fd = memfd_create("private-dev", MFD_CLOEXEC);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	lseek(fd, 0, SEEK_SET);
	return fd;
}

void write_file(const std::string &path, const std::string &content)
{
	int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	close(fd);
}

// A folder to stand for /dev: the receiving log socket, which never reads
// until the test asks, and the file "null" unless there is to be none.
struct fake_dev {
	char folder[32] = "/tmp/private-dev-XXXXXX";
	int receiver = -1;

	explicit fake_dev(const char *null_content = "")
	{
		if (!mkdtemp(folder))
			abort();
		receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		snprintf(address.sun_path, sizeof address.sun_path, "%s/log", folder);
		if (bind(receiver, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
			abort();
		if (null_content)
			write_file(path("null"), null_content);
		write_file(path("metadata.json"), METADATA);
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
		std::string buffer(8192, '\0');
		ssize_t n;
		while ((n = recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0)
			received.emplace_back(buffer.data(), n);
		return received;
	}

	// What the program wrote into its /dev/null.
	std::string null_content() const
	{
		int fd = open(path("null").c_str(), O_RDONLY | O_CLOEXEC);
		std::string text = fd == -1 ? "" : read_all(fd);
		close(fd);
		return text;
	}
};

struct run_options {
	int closed_fd = NO_DESCRIPTOR_CLOSED;
	bool log_to_stderr = false;
	const char *metadata = nullptr; // a path; nullptr: the fake dev's metadata.json
};

struct outcome {
	int status = -1;
	std::string output;
	std::string errors;
	bool ended = true; // false: killed after waiting far longer than any run takes
	double seconds = 0;
};

outcome run_program(const fake_dev &dev, const run_options &options)
{
	int body = memfd_holding(BODY);
	int out = memfd_holding("");
	int err = memfd_holding("");
	const std::string length = "CONTENT_LENGTH=" + std::to_string(strlen(BODY));
	const std::string metadata =
	    "VINDLE_METADATA_FILE=" +
	    (options.metadata ? options.metadata : dev.path("metadata.json"));
	const char *env[] = {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/json", length.c_str(),
	    metadata.c_str(), options.log_to_stderr ? "ZV_LOG_STDERR=1" : nullptr, nullptr};
	const char *argv[] = {VINDLE_EMULATOR_ARGV VINDLE_PROGRAM, nullptr};

	const auto start = std::chrono::steady_clock::now();
	pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount(dev.folder, "/dev", nullptr, MS_BIND | MS_REC, nullptr) != 0)
			_exit(NO_NAMESPACE);
		dup2(body, STDIN_FILENO);
		dup2(out, STDOUT_FILENO);
		dup2(err, STDERR_FILENO);
		if (options.closed_fd != NO_DESCRIPTOR_CLOSED)
			close(options.closed_fd);
		execve(argv[0], const_cast<char **>(argv), const_cast<char **>(env));
		_exit(127);
	}
	outcome result;
	int status = 0;
	// A hang shows as a run that does not end, not as a test that never does.
	const auto deadline = start + std::chrono::seconds(20);
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			result.ended = false;
			break;
		}
		usleep(1000);
	}
	result.seconds =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	result.output = read_all(out);
	result.errors = read_all(err);
	close(body);
	close(out);
	close(err);
	return result;
}

// The datagrams hold exactly the run's one log line, no response.
void expect_only_the_log_line(const std::vector<std::string> &log)
{
	ASSERT_EQ(log.size(), 1u);
	EXPECT_TRUE(log[0].ends_with(std::string("]: ") + LOG_TEXT)) << log[0];
	EXPECT_EQ(log[0].find("Content-Type"), std::string::npos) << log[0];
}

TEST(StandardDescriptors, EachMissingOneIsTakenByDevNullBeforeAnythingElseIsOpened)
{
	{
		// The body the program reads comes from /dev/null, which here holds one.
		fake_dev dev(BODY);
		const outcome no_input = run_program(dev, {STDIN_FILENO});
		if (no_input.status == NO_NAMESPACE)
			GTEST_SKIP() << NO_NAMESPACE_REASON;
		EXPECT_EQ(no_input.status, 1);
		EXPECT_EQ(no_input.output, METADATA_ERROR);
		expect_only_the_log_line(dev.datagrams());
	}
	{
		// Opened for reading only, standard output refuses the answer, so the
		// exit status says it went nowhere; neither log nor /dev/null has it.
		fake_dev dev;
		const outcome no_output = run_program(dev, {STDOUT_FILENO});
		EXPECT_EQ(no_output.status, 1);
		EXPECT_EQ(no_output.errors, "");
		expect_only_the_log_line(dev.datagrams());
		EXPECT_EQ(dev.null_content(), "");
	}
	{
		// A log line meant for standard error lands in /dev/null.
		fake_dev dev;
		const outcome no_errors = run_program(dev, {STDERR_FILENO, true});
		EXPECT_EQ(no_errors.status, 1);
		EXPECT_EQ(no_errors.output, METADATA_ERROR);
		EXPECT_EQ(dev.null_content(), std::string(LOG_TEXT) + "\n");
		EXPECT_TRUE(dev.datagrams().empty());
	}
	{
		fake_dev dev;
		const outcome no_errors = run_program(dev, {STDERR_FILENO});
		EXPECT_EQ(no_errors.status, 1);
		EXPECT_EQ(no_errors.output, METADATA_ERROR);
		expect_only_the_log_line(dev.datagrams());
	}
}

TEST(StandardDescriptors, WithoutDevNullOnlyAMissingStandardOutputEndsTheRunUnanswered)
{
	{
		fake_dev dev(nullptr);
		const outcome no_input = run_program(dev, {STDIN_FILENO});
		if (no_input.status == NO_NAMESPACE)
			GTEST_SKIP() << NO_NAMESPACE_REASON;
		// Standard input reads as empty: the announced body never comes.
		EXPECT_EQ(no_input.status, 1);
		EXPECT_EQ(no_input.output, CAPTURE_ERROR);
		EXPECT_TRUE(dev.datagrams().empty());
	}
	{
		fake_dev dev(nullptr);
		const outcome no_output = run_program(dev, {STDOUT_FILENO});
		EXPECT_EQ(no_output.status, 1);
		EXPECT_TRUE(dev.datagrams().empty()) << "the run went on without standard output";
	}
	{
		fake_dev dev(nullptr);
		const outcome no_errors = run_program(dev, {STDERR_FILENO});
		EXPECT_EQ(no_errors.status, 1);
		EXPECT_EQ(no_errors.output, METADATA_ERROR);
		expect_only_the_log_line(dev.datagrams());
	}
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// The receiver's queue holds a few datagrams (net.unix.max_dgram_qlen, 10 by
// default); a log line beyond them is dropped at once, so a request that
// logs answers as quickly as the first ones did.
TEST(LogReceiver, ThatNeverReadsHoldsNoRequestUp)
{
	fake_dev dev;
	std::vector<double> seconds;
	for (int run = 1; run <= 40; run++) {
		const outcome answer = run_program(dev, {});
		if (answer.status == NO_NAMESPACE)
			GTEST_SKIP() << NO_NAMESPACE_REASON;
		ASSERT_TRUE(answer.ended) << "request " << run << " never answered";
		ASSERT_EQ(answer.output, METADATA_ERROR) << "request " << run;
		seconds.push_back(answer.seconds);
	}
	const double first = median({seconds.begin(), seconds.begin() + 10});
	const double last = median({seconds.end() - 10, seconds.end()});
	EXPECT_LT(last, 5 * first)
	    << "the last requests waited for the log: " << last << " s against " << first << " s";
	const std::vector<std::string> kept = dev.datagrams();
	EXPECT_GT(kept.size(), 0u);
	EXPECT_LT(kept.size(), 40u);
	for (const std::string &line : kept)
		EXPECT_TRUE(line.ends_with(std::string("]: ") + LOG_TEXT)) << line;
}

// A record of 1 MB makes a log line no datagram of a classic receiver holds;
// it arrives cut, at 4096 bytes with its frame, and marked.
TEST(LogReceiver, GetsTheLineOfAHugeBadRecordCutAndMarked)
{
	fake_dev dev;
	const std::string metadata = dev.path("huge.json");
	write_file(metadata, "[{\"a\":1},[\"" + std::string(1 << 20, 'x') + "\"]]");
	const outcome answer = run_program(dev, {NO_DESCRIPTOR_CLOSED, false, metadata.c_str()});
	unlink(metadata.c_str());
	if (answer.status == NO_NAMESPACE)
		GTEST_SKIP() << NO_NAMESPACE_REASON;
	EXPECT_EQ(answer.output, METADATA_ERROR);
	const std::vector<std::string> log = dev.datagrams();
	ASSERT_EQ(log.size(), 1u);
	const std::string &line = log[0];
	EXPECT_EQ(line.rfind("<12>", 0), 0u) << "LOG_USER | LOG_WARNING: " << line.substr(0, 40);
	const size_t text = line.find("]: ");
	ASSERT_NE(text, std::string::npos);
	EXPECT_EQ(line.compare(text + 3, 28, "Failed to add metadata: '[\"x"), 0)
	    << line.substr(0, 80);
	EXPECT_EQ(line.size(), 4096u);
	EXPECT_TRUE(line.ends_with("xxxx[...]")) << line.substr(line.size() - 20);
}

} // namespace
