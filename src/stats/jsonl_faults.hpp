// A seam for tests: failures made to happen at named steps of a rescan.
// Unset in the program, where each step costs one atomic load.
#pragma once

namespace wexly::stats::jsonl {

enum class FaultStep { read, rebuild, recent_sessions };

// Called at each step (the read step on the reading threads); it may throw
// to stand for a failure there, std::bad_alloc above all.
using FaultHook = void (*)(FaultStep step);

void set_fault_hook(FaultHook hook);
void fault_point(FaultStep step);

}  // namespace wexly::stats::jsonl
