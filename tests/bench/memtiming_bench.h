// make bench's memory timing rows: what the model of access times costs
// the host per access, and the cycles it gives, for the core that asks it.
#pragma once

namespace bench {

// Prints the rows; false when a figure could not be had.
bool memTimingRows();

}  // namespace bench
