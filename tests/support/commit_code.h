// A commit's outcome as the number the tests compare: 0 committed (with its
// posting outside done or waiting for the link), 1 committed with its
// temporary file left, 2 committed with a step after the commit point
// failed, -1 refused or stopped at a disk error, nothing of it committed.
#pragma once

#include <cstdint>

#include "app/register/engine/sale_journals.h"

inline int32_t CommitCode(const varnex::reg::CommitOutcome& outcome) {
  using Kind = varnex::reg::CommitOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kCommitted:
    case Kind::kWaitsForLink:
      return 0;
    case Kind::kTemporaryStayed:
      return 1;
    case Kind::kFollowUpFailed:
      return 2;
    case Kind::kRefused:
    case Kind::kStoppedAtDiskError:
      return -1;
  }
  return -1;
}
