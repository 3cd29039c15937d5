// Output units and the fatal stop. Unit 6 is standard output; the driver opens unit 8 (structure
// file) and unit 9 (log file). Every line written goes through write_line, which reports a failed
// write with the file name and the system's reason and ends the process with a non-zero status.
// A unit that was never opened is connected to the file "fort.<unit>" on its first write.
#pragma once

#include <string>
#include <string_view>

namespace ftn {

// Open (create or replace) a formatted sequential file on the given unit. On failure: one line on
// standard error naming the file and the system's reason, exit status 2. Opening a unit that is
// already connected closes its file first.
void open_unit(int unit, const std::string& path);
// Close a unit opened with open_unit (a failed flush or close is reported as above). Closing an
// unconnected unit does nothing; closing unit 6 only flushes standard output.
void close_unit(int unit);
// Write one line (the text and a new line) to a unit; unit 6 is standard output.
void write_line(int unit, std::string_view line);

// Non-fatal notice: one line on standard output; the run continues. Thread-safe.
void notice(std::string_view record);

// Fatal stop of the whole run, from any thread: writes the record (which may hold several lines
// separated by '\n') to standard output, flushes every open unit, writes the floating-point note
// to standard error when any of the flags invalid, divide-by-zero, overflow, underflow or denormal
// is raised, and ends the process with exit status 0. Only the first caller writes; any later
// caller, from any thread, waits until the process has ended. The flags are those of the calling
// thread when stop_run is entered.
[[noreturn]] void stop_run(std::string_view record);

}  // namespace ftn
