// Values a suite reports with its result, appended to the result line.
#ifndef CMDHOST_RESULT_VALUES_H
#define CMDHOST_RESULT_VALUES_H

#include <string>

namespace cmdhost {
void ClearResultValues();
void AddResultValue(long long value);
const std::string& ResultValues();
}

#endif
