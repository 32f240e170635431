// Counts the C++ heap allocations of a program. Linking testapp_test_counting_new replaces the
// global operator new and delete of that program; every allocation is counted.
#pragma once

namespace countingnew {

// Allocations made through operator new since the program started.
long TotalAllocations();

// Counts the allocations made while it lives.
class AllocationCounter {
public:
  AllocationCounter() : Start(TotalAllocations()) {}
  long Count() const { return TotalAllocations() - Start; }

private:
  long Start;
};

} // namespace countingnew
