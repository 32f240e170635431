// A double as the shortest text that reads back to the same double ("0.1", "-2", "1e-200",
// "nan", "inf"), the form every message of the project shows numbers in.
#pragma once

#include <string>

std::string NumberText(double value);
