// The shared support's names as the in-process display tests use them.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/in_process.h"
#include "tests/support/probe.h"
#include "tests/support/trace.h"

namespace test_support {

using harness::countLines;
using harness::indexOf;
using harness::lines;
using harness::prepareTestProcess;
using harness::ProbeRun;
using harness::readFile;
using harness::runProbe;
using harness::traceFile;
using harness::traceLines;

}  // namespace test_support
