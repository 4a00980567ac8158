/*
 * Compares two run results member by member through SameMember.
 */
#include "records/SameResult.h"

namespace korvane {

bool SameResult(const RunResult &A, const RunResult &B) { return SameMember(A, B); }

}  // namespace korvane
