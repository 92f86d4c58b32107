#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/geometry.h"
#include "platform/result.h"

// Reading JSON documents whose errors say where: each value is read with
// its JSON Pointer path ("/apps/0/frame"; "" is the document itself), and
// a check that fails names the path, what was expected there and what was
// found: "/apps/0/frame: expected [x, y, width, height], got a list of 3
// items". The checks throw JsonError; readJson runs a reader and turns what
// it throws into an Error, so that a reader reads as straight-line code.
// Used by the scene loader and the reader of saved replies.
namespace pelmot::platform {

// What a reader found wrong, and where.
struct JsonError {
  std::string path;
  std::string message;
};

// "PATH: MESSAGE", or MESSAGE alone at the document itself.
std::string located(const JsonError& error);

// A value as a message shows it: lists and objects by their size, other
// values as JSON, cut to at most 60 bytes on a character boundary.
std::string shownJson(const nlohmann::json& value);

// The path of a member or an item under `path` (the key escaped as JSON
// Pointer asks: "~" as "~0", "/" as "~1").
std::string jsonPath(std::string_view path, std::string_view key);
std::string jsonPath(std::string_view path, std::size_t index);

// Parses a document, refusing a key given twice in one object (the parser
// alone lets it pass, the last one winning). Throws a JsonError: "not valid
// JSON: ..." at the document, or "given twice" at the path of the first key
// given again.
nlohmann::json parseJson(std::string_view text);

// A value of a document and its path. It refers to the value, which must
// outlive it.
class JsonAt {
 public:
  explicit JsonAt(const nlohmann::json& value, std::string path = {})
      : value_(&value), path_(std::move(path)) {}

  const nlohmann::json& json() const { return *value_; }
  const std::string& path() const { return path_; }

  // Whether this is an object that holds `key`.
  bool has(std::string_view key) const;
  // The member `key` of an object, or absent.
  std::optional<JsonAt> find(std::string_view key) const;
  // The member `key` of an object; without it, fails here with `missing`.
  JsonAt required(std::string_view key, std::string_view missing) const;

  // Fails unless this is an object, and at the first key not `known`.
  const JsonAt& object() const;
  const JsonAt& onlyKeys(std::initializer_list<std::string_view> known) const;
  const JsonAt& onlyKeys(std::span<const std::string_view> known) const;

  // The items of a list; fails with `expected` unless this is one.
  std::vector<JsonAt> items(std::string_view expected) const;
  // The members of an object in the document's order.
  std::vector<std::pair<std::string, JsonAt>> members() const;

  std::string text(std::string_view expected = "a string") const;
  bool flag(std::string_view expected = "true or false") const;
  // A finite number.
  double number(std::string_view expected = "a number") const;
  // An integer from `low` to `high`; a whole number written with a fraction
  // (3.0, as some generators write 3) counts.
  std::int64_t integer(std::int64_t low, std::int64_t high) const;
  // Exactly `count` finite numbers; fails with `expected` otherwise.
  std::vector<double> numbers(std::size_t count,
                              std::string_view expected) const;

  // A frame: [x, y, width, height], finite, width and height not negative.
  Rect frame() const;

  // Fails here: "expected EXPECTED, got VALUE".
  [[noreturn]] void fail(std::string_view expected) const;
  // Fails here with `message`.
  [[noreturn]] void error(std::string message) const;

 private:
  const nlohmann::json* value_;
  std::string path_;
};

// Runs `read`, a reader of JSON values; on a JsonError (or another
// exception) gives an Error of `prefix` followed by what went wrong.
template <typename Read>
auto readJson(std::string_view prefix, Read read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const JsonError& e) {
    return Error{std::string(prefix) + located(e)};
  } catch (const std::exception& e) {
    return Error{std::string(prefix) + e.what()};
  }
}

}  // namespace pelmot::platform
