#include "platform/record_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pelmot::platform::record_field {
namespace {

// The field names as event logs and traces on disk hold them, written here
// by hand: a name changed in the header, which readers of those files would
// lose, fails here, also for the fields no other test reads back.
TEST(RecordFields, EachFieldIsWrittenAsFilesHoldIt) {
  const std::vector<std::pair<const char*, std::string>> fields = {
      {kTime, "t"},
      {kSequence, "seq"},
      {kLine, "line"},
      {kMilliseconds, "ms"},
      {kReply, "reply"},
      {kEvents, "events"},
      {kRan, "ran"},
      {kUnfinished, "unfinished"},
      {kTooLong, "too_long"},
      {kTypedCharacters, "typed_characters"},
      {kBefore, "before"},
      {kAfter, "after"},
      {kPicturesSkipped, "pictures_skipped"},
      {kSkippedBecause, "skipped_because"},
      {kEvent, "event"},
      {kDuring, "during"},
      {kScene, "scene"},
      {kClock, "clock"},
      {kVersion, "version"},
      {kChaos, "chaos"},
      {kSeed, "seed"},
      {kRate, "rate"},
      {kFaults, "faults"},
      {kApp, "app"},
      {kPoint, "point"},
      {kFrom, "from"},
      {kTo, "to"},
      {kHit, "hit"},
      {kReached, "reached"},
      {kKey, "key"},
      {kModifiers, "modifiers"},
      {kCharacters, "characters"},
      {kDescription, "description"},
      {kType, "type"},
      {kLabel, "label"},
      {kIdentifier, "identifier"},
  };
  for (const auto& [field, word] : fields) {
    EXPECT_EQ(std::string(field), word);
  }
}

}  // namespace
}  // namespace pelmot::platform::record_field
