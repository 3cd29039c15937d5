// How many threads a run should take when the user has not chosen: the processors that other
// runnable processes leave free, read once at start from the kernel's count of runnable tasks.
#pragma once

#include <string_view>

// Runnable tasks other than the reader, from the text of /proc/loadavg
// ("0.52 0.58 0.59 3/412 12345": the fourth field counts the runnable tasks, the reader among
// them). -1 when the text does not have that form.
int runnable_others(std::string_view loadavg_text);

// Processors left to this run when `others` runnable tasks compete for `processors`: at least 1,
// at most `processors`; all of them when the count is unknown (others < 0).
int processors_free_of_load(int processors, int others);

// Sets the default team size of the runtime to the processors free of load, unless the user set
// OMP_NUM_THREADS. Results never depend on it; only how long a loaded machine takes.
void fit_default_team_to_load();
