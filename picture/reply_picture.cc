/*
 * Decides whether a reply can be drawn and which picture it gets. Text is parsed first and then
 * takes the same path as ready JSON: success flag, window size, kind of reply, reading, drawing.
 * The first check that fails ends the call with an Error, so nothing is drawn from a reply that
 * was only partly read.
 */
#include "picture/reply_picture.h"

#include <cmath>
#include <vector>

#include "command/words.h"
#include "picture/canvas.h"
#include "picture/reply_drawing.h"
#include "picture/reply_reading.h"
#include "picture/text_layout.h"
#include "platform/text.h"

namespace pelmot::picture {

namespace {

using platform::Error;
using platform::Rect;
using platform::Result;
using Json = nlohmann::json;

constexpr char kNotAReply[] = "not a read-app, read or read-sheet reply: ";

}  // namespace

Result<std::string> replyPicture(const Json& reply,
                                 const ReplyPictureOptions& options) {
  if (!reply.is_object()) {
    return Error{std::string(kNotAReply) + "not a JSON object"};
  }
  const auto ok = reply.find("ok");
  // An explicit false is handled before the check for a missing or non-boolean "ok", so that a
  // failed command is reported with its own error text and not as an unknown kind of reply.
  if (ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) {
    std::string why = "the reply reports a failure";
    if (const auto error = reply.find("error");
        error != reply.end() && error->is_string()) {
      why += ": " + singleLine(error->get<std::string>());
    }
    return Error{why};
  }
  if (ok == reply.end() || !ok->is_boolean()) {
    return Error{std::string(kNotAReply) + "it has no \"ok\" true"};
  }
  if (options.window &&
      (options.window->width < 1 || options.window->height < 1)) {
    return Error{"the window " + frameText(*options.window) +
                 " is less than 1 point wide or high"};
  }
  // The kind is told by which key is present, and "elements" wins if both are. A null "alert"
  // still counts as present and leads to the picture with none shown.
  if (reply.contains("elements")) {
    auto reading = readAppReading(reply);
    if (!reading.ok()) return reading.error();
    return appPicture(*reading, options.window);
  }
  if (reply.contains("alert")) {
    auto reading = readWindowReading(reply);
    if (!reading.ok()) return reading.error();
    return windowPicture(*reading, options.window);
  }
  return Error{std::string(kNotAReply) +
               "it has neither \"elements\" nor \"alert\""};
}

Result<std::string> replyTextPicture(std::string_view replyText,
                                     const ReplyPictureOptions& options) {
  // With exceptions turned off by the last argument, bad JSON comes back as a discarded value,
  // which must be tested before use.
  const Json reply = Json::parse(replyText, nullptr, false);
  if (reply.is_discarded()) {
    return Error{std::string(kNotAReply) + "not JSON"};
  }
  return replyPicture(reply, options);
}

std::optional<Rect> rectangleFromWord(std::string_view word) {
  return command::windowRect(word);
}

}  // namespace pelmot::picture
