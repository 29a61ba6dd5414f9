// SPDX-License-Identifier: MIT
// The allocation-failure sweep.  For each end-to-end case folder it can run
// in-process (not one with start lines, nor one whose not-for names the
// sweep), the undisturbed run must give the case's answer, exit status and
// log exactly.  Then the n-th Jansson allocation fails, for n = 1, 2, ...
// until a run no longer reaches n; then the same with every allocation from
// the n-th on failing.  Each run is a forked child that calls
// serve_request() in-process.  Every run must write exactly one response,
// and the one that the failed allocation calls for: in the parser or the
// serialiser, which cannot report it cleanly, the guard ends the run with
// the fallback body; in the envelope check, the 2103 document of its
// out-of-memory error; in a handler's builders, an 1100 document of that
// handler; in the error document's own builder, the fallback body.  A
// failure that changes nothing gives the undisturbed answer.  A run must
// leave no Jansson allocation alive, and exit with 0 only with a handler's
// document; the fallback body always has status 1.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "alloc_only_texts.h"
#include "api/answer_bound.h"
#include "api/json_guard.h"
#include "case_texts.h"
#include "main/serve.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SWEEP_WITH_LSAN 1
#endif

namespace {

// A child that finds a leak, or whose sanitizer reports, exits with this.
constexpr int LEAK_STATUS = 86;
constexpr long MAX_SWEEP = 100000;

// The call an allocation is made in, as the program's calls are told apart:
// the sweep links with --wrap for each of them (see below).
enum class jansson_call {
	other,         // a handler's builders, the merge, the context
	parse_or_dump, // json_loads and the serialisers: the guard's calls
	envelope,      // json_unpack_ex
	error_builder, // send_error, building the error document
};

enum class failure_mode {
	none,
	nth,          // only the n-th allocation fails
	nth_and_later // the n-th and every later allocation fail
};

// Shared with the children, so that a run that ends in _exit still reports.
struct sweep_counters {
	long made;    // allocations asked of the backend, failed ones included
	long fail_at; // the n of the run
	failure_mode mode;
	bool returned;   // serve_request() returned rather than ending the run
	long live_after; // Jansson allocations still alive when it returned
	long failed;     // allocations made to fail
	jansson_call first_failed_in;
	bool failed_in_parse_or_dump;
	bool failed_in_error_builder;
	long serialisations; // calls of any of Jansson's serialisers
	size_t live_bytes;   // Jansson's bytes alive, and the most at once
	size_t peak_bytes;
};

sweep_counters *counters;
std::unordered_map<void *, size_t> *live;
jansson_call current_call = jansson_call::other;

void record_failure()
{
	if (counters->failed++ == 0)
		counters->first_failed_in = current_call;
	counters->failed_in_parse_or_dump |= current_call == jansson_call::parse_or_dump;
	counters->failed_in_error_builder |= current_call == jansson_call::error_builder;
}

void *counting_allocate(size_t size)
{
	const long n = ++counters->made;
	const bool fails = (counters->mode == failure_mode::nth && n == counters->fail_at) ||
	    (counters->mode == failure_mode::nth_and_later && n >= counters->fail_at);
	if (fails) {
		record_failure();
		return nullptr;
	}
	void *memory = malloc(size);
	if (memory) {
		live->emplace(memory, size);
		counters->live_bytes += size;
		counters->peak_bytes = std::max(counters->peak_bytes, counters->live_bytes);
	}
	return memory;
}

// Forgets an allocation that goes back, however it goes.
void forget(void *memory)
{
	const auto found = live->find(memory);
	if (found == live->end())
		return;
	counters->live_bytes -= found->second;
	live->erase(found);
}

void counting_release(void *memory)
{
	forget(memory);
	free(memory);
}

} // namespace

// The texts of json_dumps come from Jansson's allocator but go back through
// g_free; the sweep links with --wrap=g_free so that such a text counts as
// released.  The names are the linker's.
extern "C" void __real_g_free(gpointer memory);
extern "C" __attribute__((visibility("default"))) void __wrap_g_free(gpointer memory)
{
	if (live)
		forget(memory);
	__real_g_free(memory);
}

// Each call that decides what a failed allocation must give is wrapped
// (-Wl,--wrap) to say which call the run is in.
struct in_call {
	jansson_call saved = current_call;
	explicit in_call(jansson_call call) { current_call = call; }
	~in_call() { current_call = saved; }
	in_call(const in_call &) = delete;
	in_call &operator=(const in_call &) = delete;
};

extern "C" json_t *__real_json_loads(const char *input, size_t flags, json_error_t *error);
extern "C" __attribute__((visibility("default"))) json_t *__wrap_json_loads(const char *input,
    size_t flags, json_error_t *error)
{
	const in_call call(jansson_call::parse_or_dump);
	return __real_json_loads(input, flags, error);
}

// Every serialiser Jansson has is wrapped, each call counted: a run
// serialises its answer once.
struct in_serialiser : in_call {
	in_serialiser() : in_call(jansson_call::parse_or_dump)
	{
		if (counters)
			counters->serialisations++;
	}
};

extern "C" char *__real_json_dumps(const json_t *json, size_t flags);
extern "C" __attribute__((visibility("default"))) char *__wrap_json_dumps(const json_t *json,
    size_t flags)
{
	const in_serialiser call;
	return __real_json_dumps(json, flags);
}

extern "C" size_t __real_json_dumpb(const json_t *json, char *buffer, size_t size, size_t flags);
extern "C" __attribute__((visibility("default"))) size_t __wrap_json_dumpb(const json_t *json,
    char *buffer, size_t size, size_t flags)
{
	const in_serialiser call;
	return __real_json_dumpb(json, buffer, size, flags);
}

extern "C" int __real_json_dumpf(const json_t *json, FILE *output, size_t flags);
extern "C" __attribute__((visibility("default"))) int __wrap_json_dumpf(const json_t *json,
    FILE *output, size_t flags)
{
	const in_serialiser call;
	return __real_json_dumpf(json, output, flags);
}

extern "C" int __real_json_dumpfd(const json_t *json, int output, size_t flags);
extern "C" __attribute__((visibility("default"))) int __wrap_json_dumpfd(const json_t *json,
    int output, size_t flags)
{
	const in_serialiser call;
	return __real_json_dumpfd(json, output, flags);
}

extern "C" int __real_json_dump_file(const json_t *json, const char *path, size_t flags);
extern "C" __attribute__((visibility("default"))) int __wrap_json_dump_file(const json_t *json,
    const char *path, size_t flags)
{
	const in_serialiser call;
	return __real_json_dump_file(json, path, flags);
}

extern "C" int __real_json_dump_callback(const json_t *json, json_dump_callback_t callback,
    void *data, size_t flags);
extern "C" __attribute__((visibility("default"))) int __wrap_json_dump_callback(const json_t *json,
    json_dump_callback_t callback, void *data, size_t flags)
{
	const in_serialiser call;
	return __real_json_dump_callback(json, callback, data, flags);
}

extern "C" __attribute__((visibility("default"))) int __wrap_json_unpack_ex(json_t *root,
    json_error_t *error, size_t flags, const char *format, ...)
{
	const in_call call(jansson_call::envelope);
	va_list arguments;
	va_start(arguments, format);
	const int result = json_vunpack_ex(root, error, flags, format, arguments);
	va_end(arguments);
	return result;
}

// send_error: a failure while it builds the error document leaves nothing
// to answer with but the fallback body.  Its serialisation inside is the
// serialiser's, which says so itself.
extern "C" void __real_send_error(int32_t code, const char *message);
extern "C" __attribute__((visibility("default"))) void __wrap_send_error(int32_t code,
    const char *message)
{
	const in_call call(jansson_call::error_builder);
	__real_send_error(code, message);
}

namespace {

// The handler whose 1100 documents a failed allocation in its builders calls
// for.
enum class handler_reached { none, versions, metadata };

struct run_result {
	int wait_status = 0;
	std::string output;
	std::string log;
	sweep_counters counters{};
};

int new_memfd(const std::string &content = "")
{
	int fd = memfd_create("sweep", 0);
	if (fd == -1 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
		abort();
	return fd;
}

std::string read_all(int fd)
{
	struct stat info;
	fstat(fd, &info);
	std::string text(info.st_size, '\0');
	if (pread(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
		abort();
	return text;
}

// One case folder as each of its runs takes it: its body in a memory file,
// its environment kept for putenv.  The scratch folder stands for @SCRATCH@,
// which a case without start lines leaves empty.
struct case_setup {
	case_folder folder;
	int body_fd = -1;
	char scratch[32] = "/tmp/sweep-scratch-XXXXXX";

	explicit case_setup(const std::string &name)
	{
		if (!mkdtemp(scratch) || !case_load(name, scratch, &folder))
			return;
		body_fd = new_memfd(folder.body);
	}
	~case_setup()
	{
		if (body_fd != -1)
			close(body_fd);
		rmdir(scratch);
	}
	case_setup(const case_setup &) = delete;
	case_setup &operator=(const case_setup &) = delete;

	bool loaded() const { return body_fd != -1; }
};

// Serves the case's request in this process, its log and output to the
// files given.
int serve_case(const case_setup &setup, int out_fd, int log_fd)
{
	dup2(setup.body_fd, STDIN_FILENO);
	lseek(STDIN_FILENO, 0, SEEK_SET);
	dup2(out_fd, STDOUT_FILENO);
	dup2(log_fd, STDERR_FILENO);
	clearenv();
	for (const std::string &variable : setup.folder.env)
		putenv(const_cast<char *>(variable.c_str()));
	const int status = serve_request();
	fflush(stdout);
	return status;
}

[[noreturn]] void child_serves(const case_setup &setup, int out_fd, int log_fd)
{
	live->clear();
	counters->made = 0;
	int status = serve_case(setup, out_fd, log_fd);
	counters->returned = true;
	counters->live_after = static_cast<long>(live->size());
	if (counters->live_after != 0)
		status = LEAK_STATUS;
#ifdef SWEEP_WITH_LSAN
	if (__lsan_do_recoverable_leak_check() != 0)
		status = LEAK_STATUS;
#endif
	_exit(status);
}

run_result run(const case_setup &setup, failure_mode mode, long n)
{
	int out_fd = new_memfd();
	int log_fd = new_memfd();
	*counters = {0, n, mode, false, 0, 0, jansson_call::other, false, false, 0, 0, 0};
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0)
		child_serves(setup, out_fd, log_fd);
	run_result result;
	waitpid(pid, &result.wait_status, 0);
	result.output = read_all(out_fd);
	result.log = read_all(log_fd);
	result.counters = *counters;
	counters->mode = failure_mode::none;
	close(out_fd);
	close(log_fd);
	return result;
}

std::vector<std::string> handler_messages(handler_reached handler)
{
	switch (handler) {
	case handler_reached::none:
		return {};
	case handler_reached::versions:
		return {VERSIONS_RESPONSE_FAILED};
	case handler_reached::metadata:
		return {case_error_message(METADATA_FAILED_CASE), METADATA_RESPONSE_FAILED};
	}
	return {};
}

// True when the output is an error document of code, members exactly as
// sent, carrying one of the messages given.
bool is_error(const std::string &output, int32_t code, const std::vector<std::string> &messages)
{
	json_ptr document = serialised_document(output);
	json_t *error = json_object_get(document.get(), "error");
	const char *message = json_string_value(json_object_get(error, "message"));
	if (!document || json_object_size(document.get()) != 2 ||
	    g_strcmp0(json_string_value(json_object_get(document.get(), "apiVersion")),
	        api_version().c_str()) != 0 ||
	    json_object_size(error) != 2 ||
	    json_integer_value(json_object_get(error, "code")) != code || !message)
		return false;
	for (const std::string &allowed : messages)
		if (allowed == message)
			return true;
	return false;
}

// The handler a case's request reaches, as its undisturbed answer tells: a
// method's success, or the 1100 document only the metadata handler gives.
handler_reached handler_of(const std::string &answer)
{
	const json_ptr document = serialised_document(answer);
	const char *method = json_string_value(json_object_get(document.get(), "method"));
	if (g_strcmp0(method, "getSupportedVersions") == 0)
		return handler_reached::versions;
	if (g_strcmp0(method, "getAllMetadata") == 0 ||
	    is_error(answer, ERR_INTERNAL, {case_error_message(METADATA_FAILED_CASE)}))
		return handler_reached::metadata;
	return handler_reached::none;
}

// True when each line of the log is one the undisturbed run wrote, or one
// that a failed allocation may add: the merged object not made, or a record
// not merged, shown as a whole one-line document (or not at all).
bool log_is_sound(const std::string &log, const std::string &undisturbed_log)
{
	const record_log_frame frame = record_not_merged_frame();
	size_t start = 0;
	for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
		const std::string line = log.substr(start, end - start);
		if (undisturbed_log.find(line + '\n') != std::string::npos ||
		    line == MERGED_OBJECT_FAILED_LOG)
			continue;
		std::string text;
		if (!in_frame(frame, line, &text))
			return false;
		if (text.empty())
			continue;
		json_ptr record{json_loads(text.c_str(), JSON_DECODE_ANY, nullptr)};
		gchar_ptr again{record ? json_dumps(record.get(), JSON_ENCODE_ANY) : nullptr};
		if (!again || text != again.get())
			return false;
	}
	return start == log.size();
}

std::string describe(const run_result &result)
{
	std::string text;
	if (WIFSIGNALED(result.wait_status))
		text = "killed by signal " + std::to_string(WTERMSIG(result.wait_status));
	else
		text = "exit status " + std::to_string(WEXITSTATUS(result.wait_status));
	if (result.counters.returned)
		text += ", " + std::to_string(result.counters.live_after) +
		    " Jansson allocations alive";
	return text + "\noutput:\n" + result.output + "log:\n" + result.log;
}

// A case folder and how its allocations fail.
struct sweep_case {
	std::string name;
	failure_mode mode;
};

void install_counting_backend()
{
	if (counters)
		return;
	void *shared = mmap(nullptr, sizeof(sweep_counters), PROT_READ | PROT_WRITE,
	    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (shared == MAP_FAILED)
		abort();
	counters = static_cast<sweep_counters *>(shared);
	*counters = {0, 0, failure_mode::none, false, 0, 0, jansson_call::other, false, false, 0, 0,
	    0};
	live = new std::unordered_map<void *, size_t>;
	json_guard_use_backend({counting_allocate, counting_release});
}

// The folder's name as a test's name takes it: letters, digits and '_'.
std::string case_name(const sweep_case &c)
{
	std::string name = c.name;
	for (char &letter : name)
		if (!g_ascii_isalnum(letter))
			letter = '_';
	return name + (c.mode == failure_mode::nth ? "_NthFails" : "_NthAndLaterFail");
}

void PrintTo(const sweep_case &c, std::ostream *out)
{
	*out << case_name(c);
}

class AllocationSweep : public testing::TestWithParam<sweep_case>
{
      protected:
	static void SetUpTestSuite() { install_counting_backend(); }
};

TEST_P(AllocationSweep, EveryRunAnswersOnceWithoutLeakOrAlteredData)
{
	const failure_mode mode = GetParam().mode;
	const case_setup setup(GetParam().name);
	ASSERT_TRUE(setup.loaded()) << "tests/e2e/case_read.c cannot read the case";
	const case_folder &folder = setup.folder;

	// Undisturbed, the run gives the case's answer exactly.
	const run_result undisturbed = run(setup, failure_mode::none, 0);
	ASSERT_TRUE(WIFEXITED(undisturbed.wait_status)) << describe(undisturbed);
	const int answer_status = WEXITSTATUS(undisturbed.wait_status);
	EXPECT_EQ(undisturbed.output, folder.expected) << "standard output, against " << folder.dir;
	EXPECT_EQ(answer_status, folder.status) << "the exit status, against " << folder.dir;
	EXPECT_EQ(undisturbed.log, case_log_text(folder)) << "the log, against " << folder.dir;
	ASSERT_FALSE(HasFailure()) << describe(undisturbed);
	ASSERT_TRUE(answer_status == 0 || answer_status == 1) << describe(undisturbed);
	const std::string &fallback = fallback_answer();
	ASSERT_TRUE(serialised_document(undisturbed.output) || undisturbed.output == fallback)
	    << describe(undisturbed);
	ASSERT_GT(undisturbed.counters.made, 0);
	const std::vector<std::string> messages = handler_messages(handler_of(folder.expected));

	long n = 1;
	for (; n <= MAX_SWEEP; n++) {
		const run_result result = run(setup, mode, n);
		const sweep_counters &seen = result.counters;
		SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
		    std::to_string(undisturbed.counters.made) + " fails: " + describe(result));
		ASSERT_TRUE(WIFEXITED(result.wait_status));
		const int status = WEXITSTATUS(result.wait_status);
		ASSERT_NE(status, LEAK_STATUS) << "a leak or a sanitizer report";
		if (seen.made < n) {
			EXPECT_EQ(result.output, undisturbed.output);
			EXPECT_EQ(status, answer_status);
			break;
		}
		if (seen.failed_in_parse_or_dump) {
			EXPECT_FALSE(seen.returned)
			    << "the parser or serialiser ran out of memory: the "
			       "guard must end the run";
			EXPECT_EQ(result.output, fallback);
			EXPECT_EQ(status, 1) << "the fallback body";
		} else if (!seen.returned) {
			ADD_FAILURE()
			    << "ended by the guard, though no parser or serialiser ran out of "
			       "memory and an error document was due";
		} else if (result.output == undisturbed.output) {
			EXPECT_EQ(status, answer_status) << "the undisturbed answer";
		} else if (result.output == fallback) {
			EXPECT_TRUE(seen.failed_in_error_builder)
			    << "the fallback body, though the error document could be built";
			EXPECT_EQ(status, 1) << "the fallback body";
		} else if (seen.first_failed_in == jansson_call::envelope) {
			EXPECT_TRUE(is_error(result.output, ERR_INVALID_PARAMETER,
			    {ENVELOPE_OUT_OF_MEMORY}))
			    << "the envelope check's own out-of-memory error was due";
			EXPECT_EQ(status, 1);
		} else if (seen.first_failed_in == jansson_call::other &&
		    is_error(result.output, ERR_INTERNAL, messages)) {
			EXPECT_EQ(status, 1) << "an 1100 error document";
		} else {
			ADD_FAILURE()
			    << "neither the answer nor the document the failed allocation "
			       "calls for";
		}
		EXPECT_TRUE(log_is_sound(result.log, undisturbed.log)) << "the log";
		if (HasFailure())
			break;
	}
	EXPECT_LE(n, MAX_SWEEP) << "the runs never stopped reaching n";
	RecordProperty("runs", static_cast<int>(n));
}

// A second run in the same process, as the fuzz targets make, keeps nothing
// of the first: after a success, a parse that runs out of memory still ends
// the run with the fallback body and status 1.
TEST(RepeatedServe, ASecondRunDoesNotKeepTheExitStatusOfTheFirst)
{
	install_counting_backend();
	const case_setup setup("versions");
	ASSERT_TRUE(setup.loaded());
	const run_result first = run(setup, failure_mode::none, 0);
	ASSERT_EQ(first.wait_status, 0) << describe(first);
	int out_fd = new_memfd();
	int log_fd = new_memfd();
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		if (serve_case(setup, out_fd, log_fd) != 0)
			_exit(2);
		counters->fail_at = counters->made + 1;
		counters->mode = failure_mode::nth_and_later;
		serve_case(setup, out_fd, log_fd);
		_exit(3);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	counters->mode = failure_mode::none;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_EQ(read_all(out_fd), first.output + fallback_answer());
	close(out_fd);
	close(log_fd);
}

// Each answer is serialised once, by one of Jansson's serialisers: a
// method's answer, an error document after the parse and one refused before
// the capture.
TEST(OneSerialisation, EachAnswerIsSerialisedOnce)
{
	install_counting_backend();
	for (const char *name : {"versions-context", "metadata-bundled-sample",
	         "envelope-missing-method", "http-get"}) {
		const case_setup setup(name);
		ASSERT_TRUE(setup.loaded()) << name;
		const run_result result = run(setup, failure_mode::none, 0);
		EXPECT_EQ(result.output, setup.folder.expected) << name;
		EXPECT_EQ(result.counters.serialisations, 1) << name;
	}
}

struct sent_document {
	std::string output;
	int status;          // 0: send_response said the document went out
	sweep_counters seen; // peak_bytes: the most beyond the document's own
};

// send_response in a child with the guard installed as the program installs
// it, on a document of one member, "s", holding text.
sent_document send_in_child(const std::string &text)
{
	const int out_fd = new_memfd();
	*counters = {0, 0, failure_mode::none, false, 0, 0, jansson_call::other, false, false, 0, 0,
	    0};
	fflush(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		live->clear();
		json_guard_install([] { _exit(LEAK_STATUS); });
		json_ptr document{json_pack("{s:s%}", "s", text.data(), text.size())};
		counters->serialisations = 0;
		const size_t before = counters->live_bytes;
		counters->peak_bytes = before;
		dup2(out_fd, STDOUT_FILENO);
		const bool sent = send_response(document.get());
		counters->peak_bytes -= before;
		_exit(sent ? 0 : 1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	sent_document result{read_all(out_fd), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
	    *counters};
	close(out_fd);
	return result;
}

// The bound is kept while the one serialisation is written, in no more
// memory than the bound: a document of exactly the bound goes out, one byte
// more is the fallback body, and neither is held twice.
TEST(OneSerialisation, TheBoundIsKeptWhileTheAnswerIsSerialisedOnce)
{
	// What Jansson takes for itself while it serialises (its table of the
	// containers it is in): a few hundred bytes.
	constexpr size_t SERIALISER_OWN_BYTES = 4096;
	install_counting_backend();
	// "{\n  \"s\": \"" and "\"\n}" around the text.
	const size_t frame = 13;
	for (const size_t length : {ANSWER_MAX_BYTES - frame, ANSWER_MAX_BYTES - frame + 1}) {
		const bool fits = length + frame <= ANSWER_MAX_BYTES;
		const std::string text(length, 'x');
		const sent_document sent = send_in_child(text);
		SCOPED_TRACE(std::to_string(length + frame) + " bytes");
		EXPECT_EQ(sent.status, fits ? 0 : 1);
		const std::string expected = fits
		    ? answer_head() + ("{\n  \"s\": \"" + text + "\"\n}\n")
		    : fallback_answer();
		// Compared whole, not printed: megabytes.
		EXPECT_TRUE(sent.output == expected)
		    << sent.output.size() << " bytes written, " << expected.size() << " due";
		EXPECT_EQ(sent.seen.serialisations, 1);
		EXPECT_LE(sent.seen.peak_bytes, ANSWER_MAX_BYTES + SERIALISER_OWN_BYTES)
		    << "held beyond the document";
	}
}

// Every case the sweep runs, in both modes: each folder that needs no start
// lines of its own and whose not-for does not name the sweep.
std::vector<sweep_case> every_case()
{
	const std::vector<std::string> names = case_names("sweep", true);
	if (names.empty()) {
		fprintf(stderr, "case_read.c lists no case for the sweep in %s\n", CASES_DIR);
		abort();
	}
	std::vector<sweep_case> cases;
	for (const std::string &name : names)
		for (failure_mode mode : {failure_mode::nth, failure_mode::nth_and_later})
			cases.push_back({name, mode});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, AllocationSweep, testing::ValuesIn(every_case()),
    [](const testing::TestParamInfo<sweep_case> &info) { return case_name(info.param); });

} // namespace
