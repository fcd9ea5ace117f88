// SQLite in WAL mode with synchronous=FULL, through prepared statements.
#pragma once

#include <memory>

#include "bench/peer/workload.h"

namespace orvl::peer {

std::unique_ptr<Side> MakeSqliteSide();

}  // namespace orvl::peer
