// SPDX-License-Identifier: MIT
// The end-to-end case folders (cases/ beside this file) for the runners
// written in C++.  One reader for both languages: case_read.c, which
// case_runner uses too, decides which cases a runner runs and builds a
// case's environment (the defaults, removals, placeholders and their order)
// and makes what its start lines generate; this file calls it rather than
// spelling those rules a second time in C++.  What is left here is a
// folder's other files, bytes as they are, read with the meaning README.md
// beside this file gives them.
//
// CASES_DIR names the folder of the cases (a compile definition of the
// case_reader target).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_read.h"

// One line of a case's log: its system log priority ("<12>") and its text.
struct case_log_line {
	std::string priority;
	std::string text;
};

struct case_folder {
	std::string name;
	std::string dir;
	std::vector<std::string> env; // NAME=value, in the order env(1) takes them
	std::string body;             // standard input
	std::string expected;         // the exact standard output
	int status = 0;
	std::vector<case_log_line> log;
	std::vector<std::string> stand_in; // the keys of its stand-in choices
};

// The whole standard output of argv, run with standard input empty; false
// when it could not be run or did not exit with 0.  posix_spawn, as it
// copies nothing of a large (sanitised) test process.
inline bool case_command_output(const std::vector<std::string> &argv, std::string *output)
{
	std::vector<char *> args;
	for (const std::string &arg : argv)
		args.push_back(const_cast<char *>(arg.c_str()));
	args.push_back(nullptr);
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
	pid_t pid = -1;
	const bool spawned =
	    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	close(ends[1]);
	output->clear();
	char buffer[4096];
	ssize_t n;
	while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
		output->append(buffer, n);
	close(ends[0]);
	int status = 0;
	return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
	    WEXITSTATUS(status) == 0;
}

inline std::vector<std::string> case_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
		lines.push_back(text.substr(start, end - start));
	if (start < text.size())
		lines.push_back(text.substr(start));
	return lines;
}

// The names of the cases runner runs, in the order of their folders' names;
// with no_start, none that has start lines of its own.
inline std::vector<std::string> case_names(const char *runner, bool no_start)
{
	case_strings names{};
	std::vector<std::string> result;
	if (case_list(CASES_DIR, runner, no_start, &names, stderr) != 0)
		return result;
	for (size_t i = 0; i < names.count; i++)
		result.emplace_back(names.items[i]);
	case_strings_free(&names);
	return result;
}

// The case's environment, NAME=value entries in the order they are set;
// false when the case cannot be read.
inline bool case_environment(const std::string &dir, const std::string &scratch,
    std::vector<std::string> *env)
{
	char *defaults = case_beside(CASES_DIR, "defaults");
	case_strings entries{};
	const bool read =
	    defaults && case_env(dir.c_str(), defaults, scratch.c_str(), &entries, stderr) == 0;
	free(defaults);
	env->clear();
	for (size_t i = 0; read && i < entries.count; i++)
		env->emplace_back(entries.items[i]);
	if (read)
		case_strings_free(&entries);
	return read;
}

// The file's bytes; absent_ok: an absent file reads as empty.
inline bool case_file(const std::string &path, bool absent_ok, std::string *text)
{
	FILE *file = fopen(path.c_str(), "rb");
	if (!file)
		return absent_ok;
	text->clear();
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
		text->append(buffer, n);
	const bool read_whole = !ferror(file);
	fclose(file);
	return read_whole;
}

// The lines of a log file's text, each split into its priority and its
// text; false when a line does not start with a priority.
inline bool case_log_lines(const std::string &log, std::vector<case_log_line> *lines)
{
	lines->clear();
	for (const std::string &line : case_lines(log)) {
		const size_t end = line.find('>');
		if (line.empty() || line[0] != '<' || end == std::string::npos)
			return false;
		lines->push_back({line.substr(0, end + 1), line.substr(end + 1)});
	}
	return true;
}

// Reads the case folder name; scratch stands for @SCRATCH@.  False when a
// file cannot be read.
inline bool case_load(const std::string &name, const std::string &scratch, case_folder *folder)
{
	folder->name = name;
	folder->dir = std::string(CASES_DIR) + "/" + name;
	std::string status;
	std::string log;
	std::string stand_in;
	if (!case_environment(folder->dir, scratch, &folder->env) ||
	    !case_file(folder->dir + "/body", true, &folder->body) ||
	    !case_file(folder->dir + "/expected", false, &folder->expected) ||
	    !case_file(folder->dir + "/status", true, &status) ||
	    !case_file(folder->dir + "/log", true, &log) ||
	    !case_file(folder->dir + "/stand-in", true, &stand_in))
		return false;
	folder->stand_in.clear();
	for (const std::string &line : case_lines(stand_in))
		if (!line.empty())
			folder->stand_in.push_back(line);
	folder->status = status.empty() ? 0 : atoi(status.c_str());
	return case_log_lines(log, &folder->log);
}

// Reads the case folder name for a runner that starts nothing: its
// @SCRATCH@ names a folder that is made for the reading and gone after it.
inline bool case_load_unstarted(const std::string &name, case_folder *folder)
{
	char scratch[] = "/tmp/case-scratch-XXXXXX";
	if (!mkdtemp(scratch))
		return false;
	const bool loaded = case_load(name, scratch, folder);
	rmdir(scratch);
	return loaded;
}

// The value the case gives a variable; nullptr when it leaves it unset.
inline const char *case_variable(const case_folder &folder, const std::string &name)
{
	for (const std::string &entry : folder.env)
		if (entry.compare(0, name.size() + 1, name + "=") == 0)
			return entry.c_str() + name.size() + 1;
	return nullptr;
}

// Whether the case's answer rests on the stand-in choice key.
inline bool case_stands_in(const case_folder &folder, const std::string &key)
{
	for (const std::string &entry : folder.stand_in)
		if (entry == key)
			return true;
	return false;
}

// The log as the program writes it on standard error: each line's text.
inline std::string case_log_text(const case_folder &folder)
{
	std::string text;
	for (const case_log_line &line : folder.log)
		text += line.text + '\n';
	return text;
}

// Makes in scratch what the case's start lines generate (its metadata
// file), with max_bytes the build's metadata bound; false when the lines
// cannot be read or the files cannot be made.
inline bool case_prepare(const case_folder &folder, const std::string &scratch,
    unsigned long long max_bytes)
{
	case_start start{};
	if (case_start_read(folder.dir.c_str(), &start, stderr) != 0)
		return false;
	const bool made = case_start_prepare(&start, scratch.c_str(), max_bytes, stderr) == 0;
	case_start_free(&start);
	return made;
}
