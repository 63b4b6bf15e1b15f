// The simulator reads whatever a client sends: requests in any pieces, any
// lengths, any codes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "unitsim/UnitState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unitsim::UnitState state;
  unitsim::RequestReader reader;
  // The first byte chooses how the bytes are cut into reads.
  const size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
  for (size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
    const size_t n = at + piece <= size ? piece : size - at;
    reader.Feed(data + at, n);
    std::vector<uint8_t> request;
    for (;;) {
      unitsim::RequestReader::Result r = reader.Next(&request);
      if (r == unitsim::RequestReader::Result::kNeedMore) break;
      if (r == unitsim::RequestReader::Result::kTooLong) return 0;
      state.Handle(request);
    }
  }
  return 0;
}
