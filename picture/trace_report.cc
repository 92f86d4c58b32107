#include "picture/trace_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "picture/canvas.h"
#include "picture/svg.h"
#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/text.h"

namespace pelmot::picture {

namespace {

namespace field = platform::record_field;
using nlohmann::json;
using platform::kEventKey;
using platform::kindOfLine;
using platform::kRecordKey;
using platform::RecordKind;

constexpr char kStyle[] = R"css(
body{font:14px/1.4 sans-serif;margin:0;color:#1f2328;background:#f6f8fa}
header{position:sticky;top:0;z-index:2;background:#ffffff;
  border-bottom:1px solid #d0d7de;padding:8px 16px}
header h1{font-size:17px;margin:0 0 4px}
.facts,.help{color:#57606a;font-size:12px;margin:2px 0}
.note{color:#9a6700;font-weight:bold;font-size:13px;margin:4px 0}
.counts{font-weight:bold}
ol#timeline{list-style:none;margin:0;padding:12px 16px}
li.entry{background:#ffffff;border:1px solid #d0d7de;border-left:5px solid
  #1a7f37;border-radius:6px;margin:0 0 12px;padding:8px 12px}
li.entry.failed{border-left-color:#cf222e}
li.entry.late{border-left-color:#9a6700}
li.entry.current{outline:3px solid #0969da}
li.between{color:#57606a;font-size:12px;margin:0 0 12px 8px}
body.failed-only li.entry:not(.failed):not(.late),body.failed-only li.between{
  display:none}
.head{display:flex;gap:12px;align-items:baseline;flex-wrap:wrap}
.seq{font-weight:bold}
.time,.ms{color:#57606a;font-size:12px}
code.line{font-size:13px;background:#f6f8fa;padding:1px 4px;border-radius:4px;
  word-break:break-all}
.badge{font-size:11px;font-weight:bold;color:#ffffff;background:#cf222e;
  border-radius:8px;padding:1px 7px}
.badge.ok{background:#1a7f37}
.badge.late{background:#9a6700}
.error{color:#cf222e;font-weight:bold;margin:6px 0}
.body{display:grid;grid-template-columns:minmax(0,1fr) auto;gap:12px}
pre.reply{font-size:12px;background:#f6f8fa;border-radius:4px;padding:6px;
  max-height:360px;overflow:auto;white-space:pre;margin:6px 0}
details summary{font-size:12px;color:#0969da;cursor:pointer;margin:6px 0}
li.entry[data-brief]{padding:4px 12px;margin-bottom:6px}
li.entry[data-brief] .error{margin:0}
div.key{padding:8px 16px 0}
img.key{display:block;width:560px;max-width:100%}
.marks,.events{font-size:12px;margin:4px 0;padding-left:18px}
.marks li{color:#9a6700}
.shots{display:flex;flex-wrap:wrap;gap:12px;align-items:flex-start}
figure{margin:0}
figcaption{font-size:12px;color:#57606a}
img.shot{width:300px;max-width:38vw;border:1px solid #d0d7de;cursor:zoom-in;
  background:#fff}
@media (max-width:700px){.body{grid-template-columns:minmax(0,1fr)}
  .shots{justify-content:flex-start}}
.missing{font-size:12px;color:#cf222e}
#large{position:fixed;inset:0;z-index:3;background:rgba(0,0,0,.7);
  display:flex;align-items:center;justify-content:center;cursor:zoom-out}
#large[hidden]{display:none}
#large img{max-width:96vw;max-height:96vh;background:#ffffff}
)css";

// Runs as soon as it is parsed and looks up its elements once, so it has to stand after the
// timeline and #large in the page. An entry hidden by the failed-only switch has no offsetParent;
// step uses that to pass over it, and switching the filter on moves the selection forward when the
// selected entry disappears. While a picture is open large, the keys only close it. A click on a
// picture stops there and does not also select its entry.
constexpr char kScript[] = R"js(
(function(){
  var entries=Array.prototype.slice.call(document.querySelectorAll('li.entry'));
  var current=-1;
  var large=document.getElementById('large');
  var largeImage=large.querySelector('img');
  var failedOnly=document.getElementById('failed-only');
  function shown(entry){return entry.offsetParent!==null;}
  function select(index){
    if(index<0||index>=entries.length)return;
    if(current>=0)entries[current].classList.remove('current');
    current=index;
    entries[current].classList.add('current');
    entries[current].scrollIntoView({block:'nearest'});
    entries[current].focus({preventScroll:true});
  }
  function step(by){
    for(var i=current+by;i>=0&&i<entries.length;i+=by){
      if(shown(entries[i])){select(i);return;}
    }
  }
  function open(image){
    largeImage.src=image.src;largeImage.alt=image.alt;large.hidden=false;
  }
  function close(){large.hidden=true;largeImage.removeAttribute('src');}
  failedOnly.addEventListener('change',function(){
    document.body.classList.toggle('failed-only',failedOnly.checked);
    if(current>=0&&!shown(entries[current]))step(1);
  });
  entries.forEach(function(entry,index){
    entry.addEventListener('click',function(){select(index);});
  });
  document.querySelectorAll('img.shot').forEach(function(image){
    image.addEventListener('click',function(event){
      event.stopPropagation();open(image);
    });
  });
  large.addEventListener('click',close);
  document.addEventListener('keydown',function(event){
    if(event.altKey||event.ctrlKey||event.metaKey)return;
    var key=event.key;
    if(!large.hidden){if(key==='Escape'||key==='Enter')close();return;}
    if(key==='j'||key==='ArrowDown'||key==='ArrowRight'){step(1);}
    else if(key==='k'||key==='ArrowUp'||key==='ArrowLeft'){step(-1);}
    else if(key==='Home'){current=-1;step(1);}
    else if(key==='f'){failedOnly.click();return;}
    else if(key==='Enter'&&current>=0){
      var image=entries[current].querySelector('img.shot');
      if(image)open(image);
    }else{return;}
    event.preventDefault();
  });
})();
)js";

// Applied once, where text enters the markup. Escaping earlier, in eventText or runFacts, would
// escape twice and show "&lt;" to the reader in place of "<".
std::string escaped(const std::string& text) { return escapeXml(text); }

// A missing key, an empty string and a value that is not an object all give "", so callers cannot
// tell them apart. Other types come out as JSON: the number 12 gives "12", and an explicit null
// gives "null".
std::string textOf(const json& value, const char* key) {
  if (!value.is_object()) return "";
  const auto found = value.find(key);
  if (found == value.end()) return "";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// [10, 20.5] gives "(10, 20.5)"; anything that is not a pair is shown as its raw JSON, so a
// missing point reads "null".
std::string pointText(const json& point) {
  if (!point.is_array() || point.size() != 2) return point.dump();
  return "(" + point[0].dump() + ", " + point[1].dump() + ")";
}

std::string nodeText(const json& hit) {
  if (!hit.is_object()) return "no node";
  std::string text = textOf(hit, field::kType);
  const std::string label = textOf(hit, field::kLabel);
  const std::string identifier = textOf(hit, field::kIdentifier);
  if (!label.empty()) text += " \u201c" + label + "\u201d";
  if (!identifier.empty()) text += " #" + identifier;
  return text;
}

// One event in words.
std::string eventText(const json& event) {
  const std::optional<RecordKind> kind = kindOfLine(event, kEventKey);
  std::string text;
  if (kind == RecordKind::kTap) {
    text = "tap at " + pointText(event.value(field::kPoint, json())) +
           " \u2192 " + nodeText(event.value(field::kHit, json()));
  } else if (kind == RecordKind::kDrag) {
    text = "drag " + pointText(event.value(field::kFrom, json())) + " \u2192 " +
           pointText(event.value(field::kTo, json())) + " on " +
           nodeText(event.value(field::kHit, json()));
  } else if (kind == RecordKind::kText) {
    text = "typed " + textOf(event, field::kCharacters) + " characters into " +
           textOf(event, field::kApp);
  } else if (kind == RecordKind::kKey) {
    text = "key " + textOf(event, field::kKey) + " (modifiers " +
           textOf(event, field::kModifiers) + ")";
  } else if (kind == RecordKind::kIssue) {
    text = "issue: " + textOf(event, field::kDescription);
  } else if (kind == RecordKind::kScreen) {
    text = "screen of " + textOf(event, field::kApp) + ": " +
           textOf(event, field::kFrom) + " \u2192 " + textOf(event, field::kTo);
  } else {
    json rest = event.is_object() ? event : json::object();
    rest.erase(field::kTime);
    rest.erase(field::kReached);
    // Any other kind, known or not, as the line holds it.
    text = textOf(event, kEventKey) + " " +
           rest.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const std::string t = textOf(event, field::kTime);
  return (t.empty() ? "" : "t=" + t + " s: ") + text;
}

// Only a boolean true under "ok" counts as success; a missing reply, a missing "ok" or the number
// 1 is a failure. The order of the tests matters: looking up an absent key in a const object with
// [] is undefined, so contains has to come first.
bool failedReply(const json& reply) {
  return !reply.is_object() || !reply.contains("ok") || reply["ok"] != true;
}

void appendPicture(
    std::string& out, const json& record, const char* when,
    const std::function<std::optional<std::string>(const std::string&)>&
        picture) {
  const std::string name = textOf(record, when);
  if (name.empty()) return;
  const std::string alt =
      std::string(when) + " command " + textOf(record, field::kSequence);
  std::optional<std::string> svg = picture(name);
  out += "<figure>";
  if (svg) {
    out += "<img class=\"shot\" alt=\"" + escaped(alt) +
           "\" src=\"data:image/svg+xml;base64," + base64(*svg) + "\">";
  } else {
    out += "<p class=\"missing\">" + escaped(name) + " cannot be read</p>";
  }
  out += "<figcaption>" + std::string(when) + "</figcaption></figure>";
}

// The command line as the host wrote it: its words decoded, quoted as a
// shell would where they hold spaces or quotes; a typed text stays as the
// trace kept it ("[N characters]").
std::string shownLine(const std::string& line) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  std::string shown;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) shown += ' ';
    const bool count =
        words[i].front() == '[' && i + 1 < words.size() &&
        (words[i + 1] == "character]" || words[i + 1] == "characters]");
    if (i == 0 || count) {
      shown += words[i];
      if (count) shown += ' ' + words[++i];
      continue;
    }
    const std::string word =
        platform::removingPercentEncoding(words[i]).value_or(words[i]);
    if (!word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") ==
                             std::string::npos) {
      shown += word;
      continue;
    }
    shown += '\'';
    for (const char c : word)
      shown += c == '\'' ? std::string("'\\''") : std::string(1, c);
    shown += '\'';
  }
  return shown;
}

// Whether a command takes no more than one line of the page: a ping, or a
// usage error (its error the command's synopsis).
bool brief(const json& record, const json& reply) {
  const std::string line = textOf(record, field::kLine);
  if (line == "ping") return true;
  const std::string word = line.substr(0, line.find(' '));
  const std::string error = textOf(reply, "error");
  return !word.empty() && error.rfind(word + " <", 0) == 0;
}

// A reply as people read it: indented, folded when long.
void appendReply(std::string& out, const json& reply) {
  constexpr std::size_t kFoldedPast = 12;  // lines
  const std::string text =
      reply.dump(2, ' ', false, json::error_handler_t::replace);
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  const std::string pre = "<pre class=\"reply\">" + escaped(text) + "</pre>";
  if (lines <= kFoldedPast) {
    out += pre;
    return;
  }
  out += "<details><summary>the reply, " + std::to_string(lines) +
         " lines</summary>" + pre + "</details>";
}

// How an entry is marked: a command that failed or did not, or the late
// body of a command answered before its body began (counted with that
// command, not as one more).
enum class Outcome { kOk, kFailed, kLateBody };

void appendHead(std::string& out, const json& record, const json& reply,
                Outcome outcome) {
  const std::string seq = textOf(record, field::kSequence);
  static constexpr const char* kBadge[] = {" ok\">ok", "\">failed",
                                           " late\">late body"};
  const std::string ms = textOf(reply, "ms").empty()
                             ? textOf(record, field::kMilliseconds)
                             : textOf(reply, "ms");
  out +=
      "<div class=\"head\"><span class=\"seq\">#" + escaped(seq) +
      "</span><code class=\"line\">" +
      escaped(shownLine(textOf(record, field::kLine))) +
      "</code><span class=\"badge" + kBadge[static_cast<std::size_t>(outcome)] +
      "</span>" +
      (ms.empty() ? "" : "<span class=\"ms\">" + escaped(ms) + " ms</span>") +
      "<span class=\"time\">at t=" + escaped(textOf(record, field::kTime)) +
      " s</span>";
}

void appendCommand(
    std::string& out, const json& record,
    const std::function<std::optional<std::string>(const std::string&)>&
        picture) {
  const json reply = record.value(field::kReply, json());
  const bool late = kindOfLine(record, kRecordKey) == RecordKind::kLateBody;
  // A late body has no reply of its own: its command's record has it.
  const bool failed = !late && failedReply(reply);
  const Outcome outcome =
      late ? Outcome::kLateBody : (failed ? Outcome::kFailed : Outcome::kOk);
  const std::string seq = textOf(record, field::kSequence);
  const bool folded = !late && brief(record, reply);
  out += "<li class=\"entry" +
         std::string(late ? " late" : (failed ? " failed" : " ok")) +
         "\" id=\"" + (late ? "late-body-" : "command-") + escaped(seq) +
         "\" tabindex=\"-1\"" + (folded ? " data-brief=\"\"" : "") + ">";
  appendHead(out, record, reply, outcome);
  if (folded) {
    if (failed) {
      out += "<span class=\"error\">" + escaped(textOf(reply, "error")) +
             "</span>";
    }
    out += "</div></li>\n";
    return;
  }
  out += "</div><div class=\"body\"><div class=\"words\">";
  if (late) {
    out += "<p class=\"error\">its body ran after the command was answered</p>";
  }
  if (failed) {
    const std::string error = textOf(reply, "error");
    out += "<p class=\"error\">" +
           escaped(error.empty() ? "failed without an error sentence" : error) +
           "</p>";
  }
  if (reply.is_object() && reply.contains("marks") &&
      reply["marks"].is_array()) {
    out += "<ul class=\"marks\">";
    for (const json& mark : reply["marks"]) {
      out += "<li>" +
             escaped(mark.is_string() ? mark.get<std::string>() : mark.dump()) +
             "</li>";
    }
    out += "</ul>";
  }
  if (!late) appendReply(out, reply);
  const json events = record.value(field::kEvents, json::array());
  if (events.is_array() && !events.empty()) {
    out += "<ul class=\"events\">";
    for (const json& event : events) {
      out += "<li>" + escaped(eventText(event)) + "</li>";
    }
    out += "</ul>";
  }
  const json skipped = record.value(field::kPicturesSkipped, json());
  if (skipped.is_array() && !skipped.empty()) {
    out += "<p class=\"missing\">" + std::to_string(skipped.size()) +
           (skipped.size() == 1 ? " picture" : " pictures") +
           " not kept: " + escaped(textOf(record, field::kSkippedBecause)) +
           "</p>";
  }
  out += "</div><div class=\"shots\">";
  appendPicture(out, record, field::kBefore, picture);
  appendPicture(out, record, field::kAfter, picture);
  out += "</div></div></li>\n";
}

// The colour key of the pictures, once for the page.
std::string keyPicture() {
  Legend legend;
  legend.swatches(screenSwatches());
  legend.note(
      "Red: a dot where a tap landed, an arrow for a drag, the node each "
      "touch reached outlined. Dashed boxes lie inside a web view; faint "
      "ones are hidden. A typed text shows as one \u2022 per character.");
  constexpr double kWidth = 560;
  const double height = legend.height(kWidth);
  SvgWriter svg({0, 0, kWidth, height}, kStyleSheet);
  legend.draw(svg, 0, 0, kWidth);
  return svg.finish();
}

std::string runFacts(const json& run) {
  std::string facts = "scene " + textOf(run, field::kScene) + " \u00b7 clock " +
                      textOf(run, field::kClock) + " \u00b7 runner " +
                      textOf(run, field::kVersion);
  const json chaos = run.value(field::kChaos, json());
  if (chaos.is_object()) {
    facts += " \u00b7 chaos seed " + textOf(chaos, field::kSeed) + " rate " +
             textOf(chaos, field::kRate);
  }
  if (run.contains(field::kFaults))
    facts += " \u00b7 faults " + textOf(run, field::kFaults);
  return facts;
}

// Closes a descriptor when it goes.
struct Folder {
  int fd;
  ~Folder() { ::close(fd); }
};

// The whole of the regular file `name` in the directory `folder`, read
// without following a link and without waiting on a pipe or a device, up
// to `most` bytes.
platform::Result<std::string> regularFileIn(int folder, const std::string& name,
                                            std::size_t most) {
  const int fd = ::openat(folder, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return platform::Error{"is a link, not a file"};
    return platform::Error{std::string("cannot be read: ") +
                           std::strerror(errno)};
  }
  const Folder closing{fd};
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return platform::Error{"is not a regular file"};
  }
  const std::string tooLarge =
      "is larger than " + std::to_string(most >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(facts.st_size) > most) {
    return platform::Error{tooLarge};
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return platform::Error{std::string("cannot be read: ") +
                             std::strerror(errno)};
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap all the same.
    if (text.size() + static_cast<std::size_t>(n) > most) {
      return platform::Error{tooLarge};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits: "Man" is 0x4D616E,
// giving 19, 22, 5, 46, or "TWFu".
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first: where char is signed, a byte such as 0xE2 would
    // otherwise spread its sign into the upper bits and index past the digit table.
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One or two bytes are left over, and the missing ones count as zero bits. "M" gives "TQ==" and
  // "Ma" gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += two ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string traceReport(
    const std::vector<json>& records,
    const std::function<std::optional<std::string>(const std::string&)>&
        picture,
    const std::vector<std::string>& notes) {
  json run = json::object();
  std::size_t commands = 0, failed = 0;
  std::string timeline;
  for (const json& record : records) {
    const std::optional<RecordKind> kind = kindOfLine(record, kRecordKey);
    if (kind == RecordKind::kRun) {
      run = record;
    } else if (kind == RecordKind::kCommand) {
      ++commands;
      if (failedReply(record.value(field::kReply, json()))) ++failed;
      appendCommand(timeline, record, picture);
    } else if (kind == RecordKind::kLateBody) {
      appendCommand(timeline, record, picture);
    } else if (kind == RecordKind::kEvent) {
      json event = record.value(field::kEvent, json::object());
      if (event.is_object() && !event.contains(field::kTime) &&
          record.contains(field::kTime)) {
        event[field::kTime] = record[field::kTime];
      }
      timeline += "<li class=\"between\">between commands: " +
                  escaped(eventText(event)) + "</li>\n";
    }
  }
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>pelmot trace</title><style>";
  out += kStyle;
  out +=
      "</style></head><body><header><h1>pelmot trace</h1><p class=\"facts\">";
  out += escaped(runFacts(run));
  out += "</p><p><span class=\"counts\">" + std::to_string(commands) +
         " commands, " + std::to_string(failed) +
         " failed</span> \u00b7 <label><input type=\"checkbox\" "
         "id=\"failed-only\"> only the failed ones</label></p>"
         "<p class=\"help\">j or \u2193 next, k or \u2191 previous, f the "
         "failed ones only, Enter or a click opens a picture large, Escape "
         "closes it.</p>";
  for (const std::string& note : notes) {
    out += "<p class=\"note\">" + escaped(note) + "</p>";
  }
  out +=
      "</header>\n<div class=\"key\"><img class=\"key\" alt=\"the colours "
      "of the pictures\" src=\"data:image/svg+xml;base64," +
      base64(keyPicture()) + "\"></div>\n<ol id=\"timeline\">\n";
  out += timeline;
  out += "</ol><div id=\"large\" hidden><img alt=\"\"></div><script>";
  out += kScript;
  out += "</script></body></html>\n";
  return out;
}

platform::Result<TraceRecords> traceRecordsOf(std::string_view text,
                                              const std::string& path) {
  TraceRecords read;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const bool whole = end != std::string_view::npos;
    if (!whole) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.empty()) continue;
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      if (!whole) {
        // What a run that ended while writing leaves: the rest is shown.
        read.notes.push_back(path + ":" + std::to_string(number) +
                             ": the last record was cut off; it is left out");
        break;
      }
      return platform::Error{path + ":" + std::to_string(number) +
                             ": not a trace record"};
    }
    read.records.push_back(std::move(record));
  }
  return read;
}

platform::Result<TraceReportOf> traceReportOf(const std::string& directory) {
  const int folder =
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string path = directory + "/" + kTraceFileName;
  if (folder < 0) return platform::Error{path + ": cannot be read"};
  const Folder closing{folder};
  const platform::Result<std::string> text =
      regularFileIn(folder, kTraceFileName, kTraceLinesMost);
  if (!text.ok()) return platform::Error{path + ": " + text.error().message};
  platform::Result<TraceRecords> read = traceRecordsOf(*text, path);
  if (!read.ok()) return read.error();
  const auto picture =
      [folder](const std::string& name) -> std::optional<std::string> {
    // Only files inside the trace's folder: a name is never a path.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name == "." || name == "..") {
      return std::nullopt;
    }
    platform::Result<std::string> svg =
        regularFileIn(folder, name, kTracePictureMost);
    if (!svg.ok()) return std::nullopt;
    return std::move(*svg);
  };
  TraceReportOf report;
  report.notes = std::move(read->notes);
  report.html = traceReport(read->records, picture, report.notes);
  return report;
}

}  // namespace pelmot::picture
