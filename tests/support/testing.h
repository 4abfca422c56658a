// The whole-program bench under the names the tests not yet moved onto test_support use.
#pragma once

#include "test_bench.h"

namespace drivesim::e2e {
using testsupport::buildPath;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TestBench;
}  // namespace drivesim::e2e
