#pragma once

#include <filesystem>
#include <string>

#include "performance_state.h"
#include "temporary_directory.h"

namespace tastiro::testing {

// Two states that differ in every persisted field, for saves that alternate.
PerformanceState SampleStateA();
PerformanceState SampleStateB();

}  // namespace tastiro::testing
