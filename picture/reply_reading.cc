/*
 * Copies a reply's JSON into plain records in two steps: first every member is checked and stored,
 * then the labels that repeat are numbered. The inner readers have no error returns of their own;
 * they rely on a failed check not coming back, and run inside platform::readJson, which gives the
 * Result. Numbering has to wait for the complete list, since only then is it known which labels
 * repeat.
 */
#include "picture/reply_reading.h"

#include <map>
#include <string_view>

#include "platform/json_reader.h"
#include "platform/text.h"

namespace pelmot::picture {

using platform::ElementKind;
using platform::JsonAt;
using platform::Result;
using Json = nlohmann::json;

std::string compact(const Json& value) {
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // would throw.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Text of exactly 60 bytes stays whole. From 61 on, 57 bytes and three dots make 60 again.
  if (text.size() > 60) {
    // Cut in place: GCC 12 warns falsely (-Warray-bounds) about the
    // substr-and-append form here.
    text.resize(57);
    text += "...";
  }
  return text;
}

namespace {

// The optional text member `key` of `object`, or absent.
std::optional<std::string> optionalText(const JsonAt& object,
                                        std::string_view key) {
  if (std::optional<JsonAt> member = object.find(key)) return member->text();
  return std::nullopt;
}

// Numbers the entries whose key (`keyOf`, absent for entries that are not
// counted) occurs more than once, in list order.
template <typename T, typename KeyOf>
void numberRepeats(std::vector<T>& entries, KeyOf keyOf) {
  // The first pass counts each key, the second hands out numbers from 0. The labels "OK",
  // "Cancel", "OK" get 0, none and 1: a label that occurs once keeps n absent, which also means no
  // badge is drawn for it.
  std::map<std::string, std::size_t> total;
  for (const auto& entry : entries) {
    if (auto key = keyOf(entry)) ++total[*key];
  }
  std::map<std::string, std::size_t> seen;
  for (auto& entry : entries) {
    auto key = keyOf(entry);
    if (key && total[*key] > 1) entry.n = seen[*key]++;
  }
}

AppReading appReading(const JsonAt& reply) {
  AppReading reading;
  const JsonAt elements = reply.required("elements", "no \"elements\"");
  for (const JsonAt& e : elements.items("a list of elements")) {
    e.object();
    Record record;
    const JsonAt type = e.required("type", "an element needs a \"type\"");
    std::optional<ElementKind> kind;
    // A type that is not a string and a string that names no kind end in the same failure. The
    // dereference below depends on fail not returning.
    if (type.json().is_string()) kind = platform::kindNamed(type.text());
    if (!kind) type.fail("button, field, text or link");
    record.kind = *kind;
    record.label = e.required("label", "an element needs a \"label\"").text();
    record.frame = e.required("frame", "an element needs a \"frame\"").frame();
    if (std::optional<JsonAt> inWeb = e.find("in_web")) {
      record.inWeb = inWeb->flag();
    }
    record.identifier = optionalText(e, "identifier");
    record.value = optionalText(e, "value");
    reading.elements.push_back(std::move(record));
  }
  if (std::optional<JsonAt> web = reply.find("web")) {
    // Asks for a JSON integer: 3 passes, but 3.0 is stored as a floating-point number and is
    // refused.
    if (!web->json().is_number_integer()) web->fail("a whole number");
    reading.web = web->json().get<std::int64_t>();
  }
  reading.page = optionalText(reply, "page");
  // tap-app counts the records that are not texts, by label.
  numberRepeats(reading.elements,
                [](const Record& r) -> std::optional<std::string> {
                  // Without a key a text is neither counted nor numbered, so one button "Save"
                  // beside a text "Save" stays unnumbered. The other kinds share one count: a
                  // button and a link with the same label get 0 and 1.
                  if (r.kind == ElementKind::kText) return std::nullopt;
                  return platform::canonical(r.label);
                });
  return reading;
}

WindowReading windowReading(const JsonAt& reply) {
  WindowReading reading;
  // Read before the alert so that the states survive the early return for a null alert. The
  // emplace makes an empty list even when no states follow, which the legend tells apart from a
  // missing member.
  if (std::optional<JsonAt> states = reply.find("states")) {
    reading.states.emplace();
    for (const auto& [bundle, state] : states->object().members()) {
      reading.states->emplace_back(bundle, state.json());
    }
  }
  const JsonAt alert = reply.required("alert", "no \"alert\"");
  // Null is a valid answer, not an error: `shown` stays false, and title, frame, texts and buttons
  // keep their empty defaults.
  if (alert.json().is_null()) return reading;
  if (!alert.json().is_object()) alert.fail("null or an object");
  reading.shown = true;
  reading.title = alert.required("title", "an alert needs a \"title\"").text();
  // A missing identifier and an empty one become the same here, and the drawing leaves out both.
  reading.identifier = optionalText(alert, "identifier").value_or("");
  reading.frame = alert.required("frame", "an alert needs a \"frame\"").frame();
  reading.notNow = optionalText(alert, "not_now");
  if (std::optional<JsonAt> texts = alert.find("texts")) {
    for (const JsonAt& text : texts->items("a list of texts")) {
      reading.texts.push_back(text.text());
    }
  }
  const JsonAt buttons =
      alert.required("buttons", "an alert needs \"buttons\"");
  for (const JsonAt& b : buttons.items("a list of buttons")) {
    b.object();
    WindowButton button;
    button.label = b.required("label", "a button needs a \"label\"").text();
    button.identifier = optionalText(b, "identifier").value_or("");
    button.frame = b.required("frame", "a button needs a \"frame\"").frame();
    reading.buttons.push_back(std::move(button));
  }
  // tap and tap-sheet count the window's buttons by label.
  numberRepeats(reading.buttons,
                [](const WindowButton& b) -> std::optional<std::string> {
                  // Every button has a key, so unlike the app's elements none is left out of the
                  // count.
                  return platform::canonical(b.label);
                });
  return reading;
}

}  // namespace

Result<AppReading> readAppReading(const Json& reply) {
  return platform::readJson("not a read-app reply: ",
                            [&] { return appReading(JsonAt(reply)); });
}

Result<WindowReading> readWindowReading(const Json& reply) {
  return platform::readJson("not a read or read-sheet reply: ",
                            [&] { return windowReading(JsonAt(reply)); });
}

}  // namespace pelmot::picture
