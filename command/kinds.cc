#include "command/kinds.h"

#include <cmath>

#include "command/words.h"
#include "platform/text.h"

namespace pelmot::command {

namespace {

// A distance word: the whole word one C-locale number, and finite.
std::optional<Value> distance(std::string_view word) {
  const std::optional<double> value = platform::parseDouble(word);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return Value(*value);
}

std::optional<Value> decoded(std::string_view word) {
  std::optional<std::string> text = platform::removingPercentEncoding(word);
  if (!text) return std::nullopt;
  return Value(std::move(*text));
}

std::optional<Value> point(Refusal refusal, std::string_view word) {
  if (refusal == Refusal::kOnlyNonFinite) {
    if (holdsNonFinite(word)) return std::nullopt;
    const std::optional<platform::Point> found = pointWord(word);
    return found ? Value(*found) : Value();
  }
  const std::optional<platform::Point> found = pointWord(word);
  if (!found) return std::nullopt;
  return Value(*found);
}

}  // namespace

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::kBundle:
      return "bundle";
    case Kind::kBundles:
      return "bundles";
    case Kind::kWindow:
      return "window";
    case Kind::kIndex:
      return "index";
    case Kind::kLabel:
      return "label";
    case Kind::kText:
      return "text";
    case Kind::kDistance:
      return "distance";
    case Kind::kPoint:
      return "point";
  }
  return "";
}

std::string_view kindShape(Kind kind) {
  switch (kind) {
    case Kind::kBundle:
      return "a bundle id";
    case Kind::kBundles:
      return "a comma list of bundle ids";
    case Kind::kWindow:
      return "four numbers x,y,w,h";
    case Kind::kIndex:
      return "a whole number in decimal";
    case Kind::kLabel:
    case Kind::kText:
      return "a text";
    case Kind::kDistance:
      return "a finite number of points";
    case Kind::kPoint:
      return "two numbers x,y";
  }
  return "";
}

bool encodedKind(Kind kind) {
  return kind == Kind::kLabel || kind == Kind::kText;
}

std::optional<Value> readWord(Kind kind, Refusal refusal,
                              std::string_view word) {
  switch (kind) {
    case Kind::kBundle:
      return Value(std::string(word));
    case Kind::kBundles: {
      std::vector<std::string> bundles = splitAtCommas(word);
      if (bundles.empty() && refusal == Refusal::kEmptyToo) return std::nullopt;
      return Value(std::move(bundles));
    }
    case Kind::kWindow: {
      const std::optional<platform::Rect> window = windowRect(word);
      if (!window) return std::nullopt;
      return Value(*window);
    }
    case Kind::kIndex: {
      const std::optional<std::int64_t> n = platform::parseInt64(word);
      if (!n) return std::nullopt;
      return Value(*n);
    }
    case Kind::kLabel:
    case Kind::kText:
      return decoded(word);
    case Kind::kDistance:
      return distance(word);
    case Kind::kPoint:
      return point(refusal, word);
  }
  return std::nullopt;
}

}  // namespace pelmot::command
