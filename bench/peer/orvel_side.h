// Orvel through its model layer, as the console programs drive it.
#pragma once

#include <memory>

#include "bench/peer/workload.h"

namespace orvl::peer {

std::unique_ptr<Side> MakeOrvelSide();

}  // namespace orvl::peer
