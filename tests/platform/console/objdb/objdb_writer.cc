// A writer in a process of its own for the concurrency test: waits until the
// FIFO GO has a writer (the test opens it once both writers are ready), then sets the integer field FIELD of the
// objects n0 ... n<COUNT-1> to round * 1000 + index, round after round, through the console's calls. Prints "wrote N"
// and ends with 0 when every write succeeded; the first failure is printed and ends it with 1.
//
//   objdb_writer GO FIELD COUNT ROUNDS
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/ovw.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: objdb_writer GO FIELD COUNT ROUNDS\n");
    return 2;
  }
  const char* go = argv[1];
  int count = std::atoi(argv[3]);
  int rounds = std::atoi(argv[4]);
  if (OVwDbInit() != 0) {
    std::fprintf(stderr, "OVwDbInit: %s\n", OVwErrorMsg(OVwError()));
    return 1;
  }
  OVwFieldId field = OVwDbFieldNameToFieldId(argv[2]);
  if (OVwIsIdNull(field)) {
    std::fprintf(stderr, "field %s: %s\n", argv[2], OVwErrorMsg(OVwError()));
    return 1;
  }
  // Both writers start together, so that their writes overlap.
  std::printf("ready\n");
  std::fflush(stdout);
  int gate = open(go, O_RDONLY | O_CLOEXEC);  // returns once the test opened the other end
  if (gate < 0) {
    std::perror(go);
    return 1;
  }
  close(gate);
  int written = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (int i = 0; i < count; ++i) {
      std::string name = "n" + std::to_string(i);
      OVwObjectId object = OVwDbSelectionNameToObjectId(name.c_str());
      OVwFieldValue value{};
      value.field_type = kOVwIntegerField;
      value.un.int_val = round * 1000 + i;
      if (OVwIsIdNull(object) || OVwDbSetFieldValue(object, field, &value) != 0) {
        std::fprintf(stderr, "round %d, %s: %s\n", round, name.c_str(), OVwErrorMsg(OVwError()));
        return 1;
      }
      ++written;
    }
  }
  std::printf("wrote %d\n", written);
  return 0;
}
