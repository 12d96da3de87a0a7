// Standard output as a byte sink.
//
// Writes go out whole (partial writes and interruptions are retried, and a
// descriptor in non-blocking mode is waited for); a failure is returned,
// never raised, so that the console decides how the run ends.
#ifndef TWINEX_PLATFORM_STD_OUTPUT_H_
#define TWINEX_PLATFORM_STD_OUTPUT_H_

#include <cstddef>

namespace twinex {

inline constexpr int kStandardOutputFd = 1;

// True when the descriptor is a terminal.
bool output_is_terminal(int fd);

// Writes all `size` bytes to `fd`. Returns false when the system refuses a
// write (a closed pipe, a full device); what was written stays written.
bool write_all(int fd, const char* data, std::size_t size);

// Makes a write to a closed pipe fail with an error instead of ending the
// process with a signal.
void ignore_broken_pipe_signal();

// Has large blocks of memory given back to the system when they are freed,
// so that the tables of one step do not keep the room of the step before.
void return_large_blocks_when_freed();

}  // namespace twinex

#endif  // TWINEX_PLATFORM_STD_OUTPUT_H_
