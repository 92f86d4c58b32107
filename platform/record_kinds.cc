/*
 * One constant table ties each kind to its word and to the keys it may be named under, and the
 * functions here answer from it. A kind finds its row by index, while a word read from a line is
 * searched for row by row. The table's order is checked at compile time, since the index lookup
 * depends on it.
 */
#include "platform/record_kinds.h"

#include <array>
#include <nlohmann/json.hpp>

namespace pelmot::platform {
namespace {

struct KindRow {
  RecordKind kind;
  std::string_view word;
  bool event;   // named under kEventKey
  bool record;  // named under kRecordKey
};

// In the enum's order, so that a kind is its row's index.
constexpr std::array<KindRow, 13> kKinds = {{
    {RecordKind::kRun, "run", true, true},
    {RecordKind::kTap, "tap", true, false},
    {RecordKind::kDrag, "drag", true, false},
    {RecordKind::kKey, "key", true, false},
    {RecordKind::kText, "text", true, false},
    {RecordKind::kIssue, "issue", true, false},
    {RecordKind::kFault, "fault", true, false},
    {RecordKind::kScreen, "screen", true, false},
    {RecordKind::kAppear, "appear", true, false},
    {RecordKind::kVanish, "vanish", true, false},
    {RecordKind::kCommand, "command", false, true},
    {RecordKind::kLateBody, "late body", false, true},
    {RecordKind::kEvent, "event", false, true},
}};

// A row out of place, say kDrag's at index 1, gives 2 != 1 and stops the build. Only rows present
// are checked, so a kind added at the enum's end needs its row added too.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "each kind's row sits at the kind's number");

constexpr std::array<RecordKind, kKinds.size()> kinds() {
  std::array<RecordKind, kKinds.size()> all{};
  for (std::size_t i = 0; i < kKinds.size(); ++i) all[i] = kKinds[i].kind;
  return all;
}
// Static storage keeps the span that recordKinds returns valid for the whole run.
constexpr std::array<RecordKind, kKinds.size()> kAllKinds = kinds();

// A number past the last row makes at() throw std::out_of_range.
const KindRow& rowOf(RecordKind kind) {
  return kKinds.at(static_cast<std::size_t>(kind));
}

}  // namespace

std::string_view recordKindName(RecordKind kind) { return rowOf(kind).word; }

std::optional<RecordKind> recordKindNamed(std::string_view word) {
  for (const KindRow& row : kKinds) {
    if (row.word == word) return row.kind;
  }
  return std::nullopt;
}

std::span<const RecordKind> recordKinds() { return kAllKinds; }

bool namedAsEvent(RecordKind kind) { return rowOf(kind).event; }

bool namedAsRecord(RecordKind kind) { return rowOf(kind).record; }

// The kind is not matched against the key: "command" under kEventKey still gives kCommand.
std::optional<RecordKind> kindOfLine(const nlohmann::json& line,
                                     std::string_view key) {
  if (!line.is_object()) return std::nullopt;
  const auto found = line.find(key);
  // get_ref throws on a value that is not a string, so the type is tested first.
  if (found == line.end() || !found->is_string()) return std::nullopt;
  return recordKindNamed(found->get_ref<const std::string&>());
}

}  // namespace pelmot::platform
