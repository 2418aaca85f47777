// Linked into every benchmark and the unit tests: the allocator is set up as the program's
// main() sets it up, before anything runs, so that the figures are the ones the program sees.
#include "utils/allocator_tuning.h"

namespace {

const bool allocator_tuned = [] {
  vorn::tune_allocator_for_bulk_reads();
  return true;
}();

}  // namespace
