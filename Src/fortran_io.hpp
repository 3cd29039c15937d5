// Output units and the fatal stop. Unit 6 is standard output; the driver opens unit 8 (structure
// file) and unit 9 (log file). Every line written goes through write_line, which reports a failed
// write with the file name and the system's reason and ends the process with a non-zero status.
// A unit that was never opened is connected to the file "fort.<unit>" on its first write.
#pragma once

#include <string>
#include <string_view>

namespace ftn {

// Open (create or replace) a formatted sequential file on the given unit. On failure: one line on
// standard error naming the file and the system's reason, exit status 2. The open never waits: a
// FIFO without a reader is refused the same way ("not a regular file (a FIFO)"). With files_only
// every FIFO, socket and block device is refused; a regular file or a character device
// (/dev/null, a terminal) is written. Opening a unit that is already connected closes its file
// first.
void open_unit(int unit, const std::string& path, bool files_only = false);
// Like open_unit, for a file that no two processes may write at once: the file is opened without
// being emptied, an exclusive advisory lock is taken on it, and only then is it emptied. Returns
// false, with the file untouched and the unit unconnected, when another process holds the lock.
// The lock lasts until the process ends, however it ends (also after the unit is closed). Only
// regular files are locked: a character device is written as open_unit writes it; a FIFO, a socket
// or a block device is refused as by open_unit with files_only.
bool open_unit_exclusive(int unit, const std::string& path);
// Close a unit opened with open_unit (a failed flush or close is reported as above). Closing an
// unconnected unit does nothing; closing unit 6 only flushes standard output.
void close_unit(int unit);
// Write one line (the text and a new line) to a unit; unit 6 is standard output.
void write_line(int unit, std::string_view line);

// Non-fatal notice: one line on standard output; the run continues. Thread-safe.
void notice(std::string_view record);

// Exit statuses of the programs: a normal end; a failed allocation; a run refused before it
// started (usage, an argument that is not a number, a refused value, an output file that cannot be
// opened or written); a numerical breakdown after the run started.
enum ExitStatus : int { exit_normal = 0, exit_allocation = 1, exit_refused = 2, exit_breakdown = 3 };

// Fatal stop of the whole run, from any thread: writes the record (which may hold several lines
// separated by '\n') to standard output, flushes every open unit, writes the floating-point note
// to standard error when any of the flags invalid, divide-by-zero, overflow, underflow or denormal
// is raised, and ends the process with the given status. A unit that cannot be flushed is named on
// standard error after the note and turns the status into exit_refused: the files are incomplete.
// A refusal (exit_refused) while no file is open, before the run started, writes no note.
// Only the first caller writes; any later caller, from any thread, waits until the process has
// ended. The flags are those of the calling thread together with those gathered by
// gather_thread_flags.
[[noreturn]] void stop_run(std::string_view record, int status);

// Called by stop_run at a numerical breakdown (status exit_breakdown), after the message and the
// note, with the record: it saves what the run knows. It returns an empty text, or the line of a
// file error, which stop_run writes to standard error and which turns the status into exit_refused.
using BreakdownHook = std::string (*)(std::string_view record);
void set_breakdown_hook(BreakdownHook hook);

// Adds the floating-point flags raised so far on the calling thread to the process-wide set that
// the note of stop_run lists. Every worker calls it after each share of a parallel loop, so that
// the note does not depend on which thread stops or on how the work was spread over threads.
void gather_thread_flags();

// A failed allocation of `bytes` bytes: flushes what was written, writes "<where>: Error
// allocating <bytes> bytes" (just "Error allocating ..." when where is empty) and the system's
// reason to standard error, and ends the process with exit_allocation. Usable from any thread and
// without allocating.
[[noreturn]] void allocation_failure(const char* where, unsigned long bytes, int err);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they are not), so that no output
// file is ever opened on one of them. Call before any file is opened.
void open_standard_descriptors();

}  // namespace ftn
