/*
 * Runs a program in a forked child and gathers its output, error text and exit status in a
 * RunResult. run_program and run_program_limited both lead to run_child, which makes the pipes and
 * forks; the child sets up its descriptors, limits and user and then becomes the program through
 * exec_program, while the parent reads in collect_child until both streams end or time is up.
 * run_program_limited also compares a test directory's files before and after the run.
 */
#include "support/child.h"

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/snapshot.h"

namespace twinex::testing {
void exec_program(const std::vector<std::string>& arguments, const std::string& cwd,
                  const std::string& binary) {
  // _exit skips the exit handlers and stream buffers that the fork copied from the test process.
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

void collect_child(pid_t child, int out_fd, int err_fd, int timeout_seconds,
                   const std::function<void()>& on_first_output, RunResult& result) {
  // One deadline for the whole run: output that keeps trickling in does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // poll passes over negative descriptors, so a stream that is absent or has ended drops out as
  // -1.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  bool first_output = true;
  char buffer[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      // A hang-up is reported though only POLLIN was asked for; once the pipe is drained, the read
      // below returns 0.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {  // a terminal gives EIO once the program has ended
        fds[k].fd = -1;
        --open_count;
        continue;
      }
      (k == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(got));
      if (k == 0 && first_output && on_first_output) on_first_output();
      if (k == 0) first_output = false;
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  // A child killed at the deadline gives -1 like other deaths by signal; timed_out tells them
  // apart.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

RunResult run_child(const std::vector<std::string>& arguments, const std::string& cwd,
                    const ChildOptions& options) {
  RunResult result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.stdout_fd == -1) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
    if (options.pipe_size != 0) ::fcntl(out_pipe[0], F_SETPIPE_SZ, static_cast<int>(options.pipe_size));
    // The mode belongs to the open pipe end, so the copy that dup2 puts on descriptor 1 has it
    // too; the end read here stays blocking.
    if (options.nonblocking_pipe) ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (options.stdout_fd == kClosedStdout) {
      ::close(1);
    } else {
      ::dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    for (const std::string& variable : options.environment) {
      const std::size_t equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(),
               equals == std::string::npos ? "" : variable.c_str() + equals + 1, 1);
    }
    if (options.address_space != 0) {
      const rlimit limit{options.address_space, options.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit != 0) {
      // An ignored signal stays ignored across exec, so this reaches the program.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    // The groups go first and the user last: after setuid the process no longer has the right to
    // change its groups.
    if (options.as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(kCannotDropPrivileges);
    }
    exec_program(arguments, cwd, options.binary);
  }
  // The parent must drop its write ends, or its reads would never see the end of the streams.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  collect_child(child, out_pipe[0], err_pipe[0], options.timeout_seconds, options.on_first_output,
                result);
  return result;
}

RunResult run_program(const std::vector<std::string>& arguments, const std::string& cwd,
                      const std::string& binary) {
  return run_program_limited(arguments, cwd, 0, binary);
}

RunResult run_program_limited(const std::vector<std::string>& arguments, const std::string& cwd,
                              rlim_t file_size_limit, const std::string& binary) {
  const bool checked = is_test_directory(cwd);
  const FileSnapshot before = checked ? snapshot_files(cwd) : FileSnapshot{};
  ChildOptions options;
  options.binary = binary;
  options.file_size_limit = file_size_limit;
  RunResult result = run_child(arguments, cwd, options);
  if (checked) expect_files_unchanged(before, cwd);
  return result;
}

}  // namespace twinex::testing
