// The power-loss harness every power-cut test shares: one action cut after every one of its
// flash changes in turn, each cut run on a machine of its own. The runs are independent, so
// they are spread over forked workers, which keeps the suite quick on machines with several
// cores.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

// One run: the action cut after `cutAfter` flash changes, then the check of what the cut
// left. Its findings, none when the store held what it must.
using PowerCutRun = std::function<std::vector<std::string>(std::uint64_t cutAfter)>;

// Runs cuts 0 .. count-1. Each worker process calls `startWorker` once to set up what its runs
// share (a sandbox, a machine) and runs its share of the cuts with the run it returns; the
// run is destroyed before the worker ends, so whatever it holds is cleaned up. The findings
// of every run, and one for a worker that died.
std::vector<std::string> EveryPowerCut(std::uint64_t count, const std::function<PowerCutRun()>& startWorker);

}  // namespace fixture
