// How many threads a run should take when the user has not chosen: the processors that other
// runnable processes leave free, read once at start from the kernel's count of runnable tasks.
#pragma once

#include <string_view>

// Runnable tasks other than the reader, from the text of /proc/loadavg
// ("0.52 0.58 0.59 3/412 12345": the fourth field counts the runnable tasks, the reader among
// them). -1 when the text does not have that form.
int runnable_others(std::string_view loadavg_text);

// The load average over the last minute (the first field of /proc/loadavg), or -1 when the text
// does not start with a non-negative number.
double minute_load(std::string_view loadavg_text);

// Whether a task is running or runnable, from the text of its /proc/<pid>/stat ("123 (bash) R 1
// ..."; the name in parentheses may itself hold blanks and parentheses). False when the text does
// not have that form.
bool task_runnable(std::string_view stat_text);

// Processors left to this run when `others` runnable tasks compete for `processors`: at least 1,
// at most `processors`; all of them when the count is unknown (others < 0).
int processors_free_of_load(int processors, int others);

// Sets the default team size of the runtime to the processors free of load, unless the user set
// OMP_NUM_THREADS. A task counts as load when it is runnable now and the load average over the
// last minute has room for it: many tasks are runnable for an instant only (a stage of a shell
// pipeline, a thread of the process manager, the process that started the run on its way to
// waiting for it, which is not counted in any case), and one that keeps a processor busy shows
// in the average. Results never depend on any of this; only how long a loaded machine takes.
void fit_default_team_to_load();
