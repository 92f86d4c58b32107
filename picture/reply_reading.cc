#include "picture/reply_reading.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "platform/text.h"

namespace pelmot::picture {

using platform::Error;
using platform::ElementKind;
using platform::Rect;
using platform::Result;
using Json = nlohmann::json;

std::string compact(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 60) {
    // Cut in place: GCC 12 warns falsely (-Warray-bounds) about the
    // substr-and-append form here.
    text.resize(57);
    text += "...";
  }
  return text;
}

namespace {

std::optional<Rect> frameOf(const Json& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    n[i] = value[i].get<double>();
    if (!std::isfinite(n[i])) return std::nullopt;
  }
  if (n[2] < 0 || n[3] < 0) return std::nullopt;
  return Rect{n[0], n[1], n[2], n[3]};
}

// Reads a key that must hold a value of one JSON kind; `where` names the
// object in the error.
Result<const Json*> member(const Json& object, const char* key,
                           const std::string& where, bool required,
                           Json::value_t type, const char* expected) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (!required) return static_cast<const Json*>(nullptr);
    return Error{where + " has no \"" + key + "\""};
  }
  const bool matches =
      type == Json::value_t::number_integer
          ? it->is_number_integer()
          : (type == Json::value_t::boolean ? it->is_boolean()
                                            : it->type() == type);
  if (!matches) {
    return Error{where + ": \"" + key + "\" is not " + expected + ", got " +
                 compact(*it)};
  }
  return &*it;
}

Result<std::optional<std::string>> optionalText(const Json& object,
                                                const char* key,
                                                const std::string& where) {
  auto found =
      member(object, key, where, false, Json::value_t::string, "a text");
  if (!found.ok()) return found.error();
  if (*found == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<std::string> requiredText(const Json& object, const char* key,
                                 const std::string& where) {
  auto found =
      member(object, key, where, true, Json::value_t::string, "a text");
  if (!found.ok()) return found.error();
  return (*found)->get<std::string>();
}

Result<Rect> requiredFrame(const Json& object, const std::string& where) {
  const auto it = object.find("frame");
  if (it == object.end()) return Error{where + " has no \"frame\""};
  auto frame = frameOf(*it);
  if (!frame) {
    return Error{where +
                 ": \"frame\" is not four numbers x, y, width, "
                 "height, got " +
                 compact(*it)};
  }
  return *frame;
}

// Numbers the entries whose key (`keyOf`, absent for entries that are not
// counted) occurs more than once, in list order.
template <typename T, typename KeyOf>
void numberRepeats(std::vector<T>& entries, KeyOf keyOf) {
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

}  // namespace

Result<AppReading> readAppReading(const Json& reply) {
  AppReading reading;
  const Json& elements = reply["elements"];
  if (!elements.is_array()) {
    return Error{std::string("not a read-app reply: \"elements\" is not a "
                             "list, got ") +
                 compact(elements)};
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& e = elements[i];
    const std::string where = "element " + std::to_string(i);
    const auto fail = [](const Error& error) {
      return Error{"not a read-app reply: " + error.message};
    };
    if (!e.is_object()) return fail(Error{where + " is not an object"});
    Record record;
    auto type = requiredText(e, "type", where);
    if (!type.ok()) return fail(type.error());
    std::optional<ElementKind> kind = platform::kindNamed(*type);
    if (!kind) {
      return fail(Error{where +
                        ": \"type\" is not button, field, text or "
                        "link, got " +
                        compact(e["type"])});
    }
    record.kind = *kind;
    auto label = requiredText(e, "label", where);
    if (!label.ok()) return fail(label.error());
    record.label = *label;
    auto frame = requiredFrame(e, where);
    if (!frame.ok()) return fail(frame.error());
    record.frame = *frame;
    auto inWeb = member(e, "in_web", where, false, Json::value_t::boolean,
                        "true or false");
    if (!inWeb.ok()) return fail(inWeb.error());
    record.inWeb = *inWeb != nullptr && (*inWeb)->get<bool>();
    auto identifier = optionalText(e, "identifier", where);
    if (!identifier.ok()) return fail(identifier.error());
    record.identifier = *identifier;
    auto value = optionalText(e, "value", where);
    if (!value.ok()) return fail(value.error());
    record.value = *value;
    reading.elements.push_back(std::move(record));
  }
  auto web = member(reply, "web", "the reply", false,
                    Json::value_t::number_integer, "a whole number");
  if (!web.ok()) return Error{"not a read-app reply: " + web.error().message};
  if (*web != nullptr) reading.web = (*web)->get<std::int64_t>();
  auto page = optionalText(reply, "page", "the reply");
  if (!page.ok()) return Error{"not a read-app reply: " + page.error().message};
  reading.page = *page;
  // tap-app counts the records that are not texts, by label.
  numberRepeats(reading.elements,
                [](const Record& r) -> std::optional<std::string> {
                  if (r.kind == ElementKind::kText) return std::nullopt;
                  return platform::canonical(r.label);
                });
  return reading;
}

Result<WindowReading> readWindowReading(const Json& reply) {
  WindowReading reading;
  const auto fail = [](const Error& error) {
    return Error{"not a read or read-sheet reply: " + error.message};
  };
  const Json& alert = reply["alert"];
  if (const auto states = reply.find("states"); states != reply.end()) {
    if (!states->is_object()) {
      return fail(
          Error{"\"states\" is not an object, got " + compact(*states)});
    }
    reading.states.emplace();
    for (const auto& [bundle, state] : states->items()) {
      reading.states->emplace_back(bundle, state);
    }
  }
  if (alert.is_null()) return reading;
  if (!alert.is_object()) {
    return fail(Error{"\"alert\" is neither null nor an object, got " +
                      compact(alert)});
  }
  reading.shown = true;
  const std::string where = "the alert";
  auto title = requiredText(alert, "title", where);
  if (!title.ok()) return fail(title.error());
  reading.title = *title;
  auto identifier = optionalText(alert, "identifier", where);
  if (!identifier.ok()) return fail(identifier.error());
  reading.identifier = identifier->value_or("");
  auto frame = requiredFrame(alert, where);
  if (!frame.ok()) return fail(frame.error());
  reading.frame = *frame;
  auto notNow = optionalText(alert, "not_now", where);
  if (!notNow.ok()) return fail(notNow.error());
  reading.notNow = *notNow;
  auto texts =
      member(alert, "texts", where, false, Json::value_t::array, "a list");
  if (!texts.ok()) return fail(texts.error());
  if (*texts != nullptr) {
    for (const auto& text : **texts) {
      if (!text.is_string()) {
        return fail(Error{"the alert's \"texts\" holds " + compact(text) +
                          ", not a text"});
      }
      reading.texts.push_back(text.get<std::string>());
    }
  }
  auto buttons =
      member(alert, "buttons", where, true, Json::value_t::array, "a list");
  if (!buttons.ok()) return fail(buttons.error());
  for (std::size_t i = 0; i < (*buttons)->size(); ++i) {
    const Json& b = (**buttons)[i];
    const std::string at = "button " + std::to_string(i);
    if (!b.is_object()) return fail(Error{at + " is not an object"});
    WindowButton button;
    auto label = requiredText(b, "label", at);
    if (!label.ok()) return fail(label.error());
    button.label = *label;
    auto id = optionalText(b, "identifier", at);
    if (!id.ok()) return fail(id.error());
    button.identifier = id->value_or("");
    auto buttonFrame = requiredFrame(b, at);
    if (!buttonFrame.ok()) return fail(buttonFrame.error());
    button.frame = *buttonFrame;
    reading.buttons.push_back(std::move(button));
  }
  // tap and tap-sheet count the window's buttons by label.
  numberRepeats(reading.buttons,
                [](const WindowButton& b) -> std::optional<std::string> {
                  return platform::canonical(b.label);
                });
  return reading;
}

}  // namespace pelmot::picture
