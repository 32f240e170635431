// engine_bench's joint scenes (a chain of 100 links, 10 ragdolls) through the engine layer and
// through Bullet alone; see JointBench.cpp.
#pragma once

namespace jointbench {

// Registers the runs with Google Benchmark; `quick`: one run of each.
void Register(bool quick);
// Prints steps per second of both variants and the layer's cost, per scene.
void PrintSummary();

} // namespace jointbench
