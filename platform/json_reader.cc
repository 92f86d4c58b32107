#include "platform/json_reader.h"

#include <cmath>
#include <set>

#include "platform/text.h"

namespace pelmot::platform {

using nlohmann::json;

std::string located(const JsonError& error) {
  if (error.path.empty()) return error.message;
  return error.path + ": " + error.message;
}

std::string shownJson(const json& value) {
  // Containers are named, not printed: they may be huge or nested deeply.
  if (value.is_array()) {
    return "a list of " + std::to_string(value.size()) + " items";
  }
  if (value.is_object()) return "an object";
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() <= 60) return text;
  // Cut at a character boundary, so that the message stays valid UTF-8.
  std::size_t cut = 0;
  for (std::size_t boundary : characterBoundaries(text)) {
    if (boundary > 57) break;
    cut = boundary;
  }
  text.resize(cut);
  text.append("...");
  return text;
}

std::string jsonPath(std::string_view path, std::string_view key) {
  std::string out(path);
  out += '/';
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string jsonPath(std::string_view path, std::size_t index) {
  return std::string(path) + "/" + std::to_string(index);
}

namespace {

// Reads the text once, before it is parsed into a value, for a key given
// twice in one object, and keeps the path of the first such key. It follows
// the containers open at each event: for an object the keys seen and the
// key being read, for a list the index of the item being read.
//
// A pass of its own rather than the parser's callback: the library's
// callback parser looks through the whole enclosing container after every
// object it ends (for values the callback discarded), which makes a list of
// n objects cost n squared.
class KeysOnce : public json::json_sax_t {
 public:
  bool null() override { return itemRead(); }
  bool boolean(bool) override { return itemRead(); }
  bool number_integer(number_integer_t) override { return itemRead(); }
  bool number_unsigned(number_unsigned_t) override { return itemRead(); }
  bool number_float(number_float_t, const string_t&) override {
    return itemRead();
  }
  bool string(string_t&) override { return itemRead(); }
  bool binary(binary_t&) override { return itemRead(); }
  bool start_object(std::size_t) override {
    open_.push_back(Open{true, {}, {}, 0});
    return true;
  }
  bool key(string_t& key) override {
    if (!open_.empty()) {
      Open& object = open_.back();
      object.key = key;
      if (!object.keys.insert(object.key).second && !twice_) {
        twice_ = pathHere();
      }
    }
    return true;
  }
  bool end_object() override { return closed(); }
  bool start_array(std::size_t) override {
    open_.push_back(Open{false, {}, {}, 0});
    return true;
  }
  bool end_array() override { return closed(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  // The path of the first key given twice, if any.
  const std::optional<std::string>& twice() const { return twice_; }
  // The parser's message when the text is not JSON.
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Open {
    bool object = false;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };

  bool itemRead() {
    if (!open_.empty() && !open_.back().object) ++open_.back().index;
    return true;
  }

  bool closed() {
    if (!open_.empty()) open_.pop_back();
    return itemRead();
  }

  std::string pathHere() const {
    std::string path;
    for (const Open& open : open_) {
      path =
          open.object ? jsonPath(path, open.key) : jsonPath(path, open.index);
    }
    return path;
  }

  std::vector<Open> open_;
  std::optional<std::string> twice_;
  std::optional<std::string> error_;
};

}  // namespace

json parseJson(std::string_view text) {
  KeysOnce keys;
  bool read = false;
  try {
    read = json::sax_parse(text, &keys);
  } catch (const json::exception& e) {
    keys.parse_error(0, "", e);
  }
  if (!read || keys.error()) {
    // The parser quotes the bytes it read, which may not be UTF-8.
    throw JsonError{"", decodeUtf8("not valid JSON: " +
                                   keys.error().value_or("unreadable"))};
  }
  if (keys.twice()) throw JsonError{*keys.twice(), "given twice"};
  // Known to be JSON by now: the second pass cannot fail.
  return json::parse(text);
}

bool JsonAt::has(std::string_view key) const {
  return value_->is_object() && value_->contains(key);
}

std::optional<JsonAt> JsonAt::find(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  const auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return JsonAt(*it, jsonPath(path_, key));
}

JsonAt JsonAt::required(std::string_view key, std::string_view missing) const {
  std::optional<JsonAt> member = find(key);
  if (!member) error(std::string(missing));
  return *member;
}

const JsonAt& JsonAt::object() const {
  if (!value_->is_object()) fail("an object");
  return *this;
}

const JsonAt& JsonAt::onlyKeys(
    std::initializer_list<std::string_view> known) const {
  return onlyKeys(
      std::span<const std::string_view>(known.begin(), known.size()));
}

const JsonAt& JsonAt::onlyKeys(std::span<const std::string_view> known) const {
  for (const auto& [key, value] : value_->items()) {
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    if (!found) {
      throw JsonError{jsonPath(path_, key), "unknown key \"" + key + "\""};
    }
  }
  return *this;
}

std::vector<JsonAt> JsonAt::items(std::string_view expected) const {
  if (!value_->is_array()) fail(expected);
  std::vector<JsonAt> out;
  out.reserve(value_->size());
  for (std::size_t i = 0; i < value_->size(); ++i) {
    out.emplace_back((*value_)[i], jsonPath(path_, i));
  }
  return out;
}

std::vector<std::pair<std::string, JsonAt>> JsonAt::members() const {
  std::vector<std::pair<std::string, JsonAt>> out;
  if (!value_->is_object()) return out;
  for (const auto& [key, value] : value_->items()) {
    out.emplace_back(key, JsonAt(value, jsonPath(path_, key)));
  }
  return out;
}

std::string JsonAt::text(std::string_view expected) const {
  if (!value_->is_string()) fail(expected);
  return value_->get<std::string>();
}

bool JsonAt::flag(std::string_view expected) const {
  if (!value_->is_boolean()) fail(expected);
  return value_->get<bool>();
}

double JsonAt::number(std::string_view expected) const {
  if (!value_->is_number()) fail(expected);
  const double d = value_->get<double>();
  if (!std::isfinite(d)) fail("a finite number");
  return d;
}

std::int64_t JsonAt::integer(std::int64_t low, std::int64_t high) const {
  const std::string range =
      "an integer from " + std::to_string(low) + " to " + std::to_string(high);
  if (!value_->is_number_integer()) {
    if (value_->is_number_float()) {
      const double d = value_->get<double>();
      if (std::isfinite(d) && d == std::floor(d) &&
          d >= static_cast<double>(low) && d <= static_cast<double>(high)) {
        return static_cast<std::int64_t>(d);
      }
    }
    fail(range);
  }
  if (value_->is_number_unsigned() &&
      value_->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
    fail(range);
  }
  const std::int64_t n = value_->get<std::int64_t>();
  if (n < low || n > high) fail(range);
  return n;
}

std::vector<double> JsonAt::numbers(std::size_t count,
                                    std::string_view expected) const {
  if (!value_->is_array() || value_->size() != count) fail(expected);
  std::vector<double> out;
  out.reserve(count);
  for (const nlohmann::json& item : *value_) {
    if (!item.is_number() || !std::isfinite(item.get<double>())) {
      fail(expected);
    }
    out.push_back(item.get<double>());
  }
  return out;
}

Rect JsonAt::frame() const {
  constexpr std::string_view kFrame =
      "[x, y, width, height] with width and height not negative";
  const std::vector<double> n = numbers(4, kFrame);
  if (n[2] < 0 || n[3] < 0) fail(kFrame);
  return Rect{n[0], n[1], n[2], n[3]};
}

void JsonAt::fail(std::string_view expected) const {
  throw JsonError{path_, "expected " + std::string(expected) + ", got " +
                             shownJson(*value_)};
}

void JsonAt::error(std::string message) const {
  throw JsonError{path_, std::move(message)};
}

}  // namespace pelmot::platform
