// Pictures of replies, read back as XML: boxes at the frames, labels
// escaped and present, values only where the reply has them, n only where
// labels repeat, and one-line errors for what is not a drawable reply.
#include "picture/reply_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/picture/xml_check.h"
#include "tests/support/test_support.h"

namespace pelmot::picture {
namespace {

using platform::Rect;
using testing::all;
using testing::childRect;
using testing::rectOf;
using testing::shownText;
using testing::titleOf;
using testing::XmlNode;
using testing::XmlReader;
using Json = nlohmann::json;

// The picture of a reply, parsed; fails the test when it is not drawn or
// not well-formed.
std::optional<XmlNode> pictureOf(const Json& reply,
                                 std::optional<Rect> window = std::nullopt) {
  auto svg = replyPicture(reply, {window});
  // ADD_FAILURE marks the test as failed but does not stop it, so callers must check the returned
  // optional before they use it.
  if (!svg.ok()) {
    ADD_FAILURE() << "not drawn: " << svg.error().message;
    return std::nullopt;
  }
  XmlReader reader(*svg);
  auto root = reader.read();
  // The whole picture is printed with the reader's error, since the error alone would not show the
  // markup that caused it.
  if (!root) ADD_FAILURE() << reader.error() << "\n" << *svg;
  if (root) {
    EXPECT_EQ(root->tag, "svg");
    EXPECT_EQ(root->attribute("version"), "1.1");
  }
  return root;
}

// The drawn elements, in document order.
std::vector<const XmlNode*> elementsOf(const XmlNode& root) {
  // The result points into the tree under root, so that tree must outlive the vector.
  return all(root, [](const XmlNode& n) {
    return n.tag == "g" && n.hasClass("element");
  });
}

// Holds the four keys shared by the records in these tests. A test that needs "value" or
// "identifier" adds it to the returned object.
Json record(const std::string& type, const std::string& label,
            std::vector<double> frame, bool inWeb = false) {
  return {
      {"type", type}, {"label", label}, {"frame", frame}, {"in_web", inWeb}};
}

Json readApp(Json elements) {
  return {
      {"ok", true}, {"elements", std::move(elements)}, {"web", 0}, {"ms", 3}};
}

// Looks at direct children only and takes the first badge text. An element without a badge gives
// "", the same mark the expected values use for none.
std::string badgeOf(const XmlNode& element) {
  for (const auto& child : element.children) {
    if (child.tag == "text" && child.hasClass("badge-text")) return child.text;
  }
  return "";
}

// The fractions .5, .25 and .125 have exact binary values, so a frame written to the picture and
// read back can be compared without a tolerance. The last record is half a point wide and high, to
// show that a tiny box keeps its frame too.
TEST(ReplyPicture, BoxesSitAtTheFramesOfTheirRecords) {
  const Json reply = readApp({
      record("button", "Sign in", {20, 260, 350, 50}),
      record("field", "Email", {20.5, 140.25, 349.5, 44}),
      record("text", "Welcome", {20, 100, 350, 24}),
      record("link", "Shirts", {16, 245.125, 160, 32}, true),
      record("button", "Tiny", {0, 0, 0.5, 0.5}),
  });
  const auto root = pictureOf(reply, Rect{0, 0, 390, 844});
  ASSERT_TRUE(root);
  const auto elements = elementsOf(*root);
  // Boxes are matched to records by index, which needs equal counts and drawing in the reply's
  // order.
  ASSERT_EQ(elements.size(), reply["elements"].size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json& r = reply["elements"][i];
    SCOPED_TRACE(r.dump());
    const std::string kind = r["type"];
    EXPECT_TRUE(elements[i]->hasClass(kind));
    // Compares both ways: the link in web content must have the class, and the other records must
    // not.
    EXPECT_EQ(elements[i]->hasClass("web"), r["in_web"].get<bool>());
    const XmlNode* box = childRect(*elements[i], "box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->hasClass(kind));
    const auto f = r["frame"].get<std::vector<double>>();
    EXPECT_EQ(rectOf(*box), (Rect{f[0], f[1], f[2], f[3]}));
  }
  // The window is outlined where the reply was read.
  const auto windows = all(*root, [](const XmlNode& n) {
    return n.tag == "rect" && n.hasClass("window");
  });
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(rectOf(*windows[0]), (Rect{0, 0, 390, 844}));
}

// Checks escaping twice: the raw text must not hold the labels' markup, and the parsed text must
// give each label back byte for byte.
TEST(ReplyPicture, EveryLabelIsEscapedAndPresent) {
  const std::vector<std::string> labels = {"<script>alert(1)</script>",
                                           "Fish & Chips",
                                           "Say \"cheese\"",
                                           "Don't",
                                           "]]> end",
                                           "Party \U0001F389\U0001F680",
                                           "שלום עולם",
                                           "مرحبا 123",
                                           "日本語のテキスト",
                                           "e\u0301clair"};
  Json elements = Json::array();
  double y = 0;
  for (const auto& label : labels) {
    elements.push_back(record("button", label, {0, y, 390, 44}));
    // Rows are 44 high and 50 apart, so no box overlaps the next.
    y += 50;
  }
  auto svg = replyPicture(readApp(elements));
  ASSERT_OK(svg);
  // These searches run on the text before parsing, because a reader turns escapes back into the
  // characters that are being looked for.
  EXPECT_EQ(svg->find("<script"), std::string::npos);
  EXPECT_EQ(svg->find("Fish & Chips"), std::string::npos);
  XmlReader reader(*svg);
  const auto root = reader.read();
  ASSERT_TRUE(root) << reader.error();
  const auto drawn = elementsOf(*root);
  ASSERT_EQ(drawn.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    // The tooltip holds it whole; the box shows it, as it fits there.
    EXPECT_NE(titleOf(*drawn[i]).find(labels[i]), std::string::npos)
        << titleOf(*drawn[i]);
    EXPECT_EQ(shownText(*drawn[i]), labels[i]);
  }
  // Right-to-left labels are laid out right to left.
  const auto texts =
      all(*drawn[6], [](const XmlNode& n) { return n.tag == "text"; });
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->attribute("direction"), "rtl");
}

TEST(ReplyPicture, LabelsThatDoNotFitAreCutButKeptInTheTooltip) {
  // With "Read more: " in front, the label has 211 characters, far more than a box 80 wide can
  // show.
  const std::string label(200, 'x');
  const auto root = pictureOf(
      readApp({record("link", "Read more: " + label, {0, 0, 80, 20}),
               record("text", "line\nbreak\ttab", {0, 30, 300, 20})}));
  ASSERT_TRUE(root);
  const auto drawn = elementsOf(*root);
  ASSERT_EQ(drawn.size(), 2u);
  const std::string shown = shownText(*drawn[0]);
  EXPECT_LT(shown.size(), label.size());
  // The ellipsis takes three bytes in UTF-8, so the last three bytes are compared as one
  // character.
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  EXPECT_NE(titleOf(*drawn[0]).find(label), std::string::npos);
  // The newline and the tab each become one space, and this label fits, so nothing is cut.
  EXPECT_EQ(shownText(*drawn[1]), "line break tab");
}

TEST(ReplyPicture, FieldsShowAValueOnlyWhenTheReplyHasOne) {
  Json email = record("field", "Email", {20, 140, 350, 44});
  email["value"] = "zoe@example.com";
  email["identifier"] = "email";
  // A secure field never has "value" in a reply, whatever it holds.
  Json password = record("field", "Password", {20, 196, 350, 44});
  password["identifier"] = "password";
  const auto root = pictureOf(readApp({email, password}));
  ASSERT_TRUE(root);
  const auto drawn = elementsOf(*root);
  ASSERT_EQ(drawn.size(), 2u);
  // The label and the value are both shown, in that order.
  EXPECT_EQ(shownText(*drawn[0]), "Email zoe@example.com");
  EXPECT_NE(titleOf(*drawn[0]).find("value: zoe@example.com"),
            std::string::npos);
  EXPECT_EQ(shownText(*drawn[1]), "Password");
  // The word "value" must be missing from the whole tooltip, so this field's label and identifier
  // must not contain it.
  EXPECT_EQ(titleOf(*drawn[1]).find("value"), std::string::npos);
  // Without a value the label is drawn as a placeholder would be.
  const auto placeholders = all(*drawn[1], [](const XmlNode& n) {
    return n.tag == "text" && n.hasClass("placeholder");
  });
  EXPECT_EQ(placeholders.size(), 1u);
}

// Buttons, links and fields share one count for each label, starting at 0, while texts are left
// out. "Add" therefore gives n=0 for the first button, nothing for the text, n=1 for the link and
// n=2 for the last button. "add" differs in case and is another label, and the two spellings of
// "Café", composed and with a combining accent, are one label. "Save" occurs once and gets no
// badge.
TEST(ReplyPicture, CountsRepeatedLabelsAsTapAppDoes) {
  struct Case {
    Json element;
    std::string badge;  // "" for none
  };
  const std::vector<Case> cases = {
      {record("button", "Add", {0, 0, 100, 44}), "n=0"},
      {record("text", "Add", {0, 50, 100, 44}), ""},
      {record("link", "Add", {0, 100, 100, 44}, true), "n=1"},
      {record("button", "Save", {0, 150, 100, 44}), ""},
      {record("text", "Note", {0, 200, 100, 44}), ""},
      {record("text", "Note", {0, 250, 100, 44}), ""},
      {record("field", "Caf\u00e9", {0, 300, 100, 44}), "n=0"},
      {record("button", "Cafe\u0301", {0, 350, 100, 44}), "n=1"},
      {record("button", "add", {0, 400, 100, 44}), ""},
      {record("button", "Add", {0, 450, 30, 30}), "n=2"},
  };
  Json elements = Json::array();
  for (const auto& c : cases) elements.push_back(c.element);
  const auto root = pictureOf(readApp(elements));
  ASSERT_TRUE(root);
  const auto drawn = elementsOf(*root);
  ASSERT_EQ(drawn.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].element.dump());
    EXPECT_EQ(badgeOf(*drawn[i]), cases[i].badge);
    // A badge must also stand in the tooltip in parentheses, as in "(n=1)". Where there is none,
    // the search is for "()", which must not be found.
    EXPECT_EQ(titleOf(*drawn[i]).find("(" + cases[i].badge + ")") !=
                  std::string::npos,
              !cases[i].badge.empty());
  }
  // A small box keeps its label whole below the badge.
  EXPECT_EQ(shownText(*drawn.back()), "Add");

  // Gives the words of the first legend, or "" when the picture has none, so a search in it simply
  // finds nothing.
  const auto legend = [](const XmlNode& picture) {
    const auto legends = all(picture, [](const XmlNode& n) {
      return n.tag == "g" && n.hasClass("legend");
    });
    return legends.empty() ? std::string() : testing::wordsOf(*legends[0]);
  };
  EXPECT_NE(legend(*root).find("tap-app"), std::string::npos);
  // The label occurs twice, but one of the two is a text, which is not counted. The button stays
  // unique, so neither a badge nor the n=K line may appear.
  const auto unique = pictureOf(readApp({record("button", "A", {0, 0, 9, 9}),
                                         record("text", "A", {0, 9, 9, 9})}));
  ASSERT_TRUE(unique);
  EXPECT_EQ(legend(*unique).find("n=K"), std::string::npos);
  EXPECT_EQ(
      all(*unique, [](const XmlNode& n) { return n.hasClass("badge"); }).size(),
      0u);
}

TEST(ReplyPicture, EmptyRepliesStillGiveAPicture) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {readApp(Json::array()), "no elements listed"},
      {{{"ok", true}, {"alert", nullptr}, {"ms", 0}},
       "no alert or sheet shown"},
      {{{"ok", true}, {"alert", nullptr}, {"states", Json::object()}},
       "no alert or sheet shown"},
  };
  for (const auto& [reply, note] : cases) {
    // Without a window and without frames nothing in the reply gives a size, so this pair of runs
    // checks that the picture still gets one.
    for (const auto& window :
         {std::optional<Rect>(), std::optional<Rect>(Rect{0, 0, 390, 844})}) {
      SCOPED_TRACE(reply.dump() + (window ? " with a window" : ""));
      const auto root = pictureOf(reply, window);
      ASSERT_TRUE(root);
      // A missing or unreadable width counts as 0 and so fails the comparison.
      EXPECT_GT(platform::parseDouble(root->attribute("width")).value_or(0), 0);
      EXPECT_GT(platform::parseDouble(root->attribute("height")).value_or(0),
                0);
      EXPECT_NE(testing::wordsOf(*root).find(note), std::string::npos);
    }
  }
}

TEST(ReplyPicture, WithoutAWindowTheAreaHoldsTheOriginAndEveryFrame) {
  // The far element reaches 500 + 40 = 540 across and 900 + 20 = 920 down. The near one starts at
  // 10, yet the area must still begin at 0.
  const auto root =
      pictureOf(readApp({record("text", "far", {500, 900, 40, 20}),
                         record("text", "near", {10, 10, 40, 20})}));
  ASSERT_TRUE(root);
  const auto screens = all(*root, [](const XmlNode& n) {
    return n.tag == "rect" && n.hasClass("screen");
  });
  ASSERT_EQ(screens.size(), 1u);
  const Rect area = rectOf(*screens[0]);
  EXPECT_EQ(area.x, 0);
  EXPECT_EQ(area.y, 0);
  // At least, not exactly, so the area may leave a margin past the last frame.
  EXPECT_GE(area.maxX(), 540);
  EXPECT_GE(area.maxY(), 920);
  // The outline marks a window that was given, so without one it must be missing altogether.
  EXPECT_TRUE(all(*root, [](const XmlNode& n) {
                return n.hasClass("window");
              }).empty());
}

TEST(ReplyPicture, AlertsAndSheetsWithTheirButtons) {
  // The two "Allow" buttons have different identifiers but the same label, and the label alone
  // decides the count. The first text repeats the title, to check that it is not shown twice.
  const Json read = Json::parse(R"({
    "ok": true, "ms": 0, "states": {"com.example.shop": 4},
    "alert": {"title": "Allow <Shop> & more?", "identifier": "a",
      "frame": [52, 322, 286, 200],
      "texts": ["Allow <Shop> & more?", "It asks nicely."],
      "buttons": [
        {"label": "Allow", "identifier": "allow", "frame": [195, 478, 143, 44]},
        {"label": "Allow", "identifier": "", "frame": [52, 478, 143, 44]},
        {"label": "Don't", "identifier": "", "frame": [52, 434, 286, 44]}]}})");
  auto root = pictureOf(read, Rect{0, 0, 390, 844});
  ASSERT_TRUE(root);
  const auto drawn = elementsOf(*root);
  // One element for the alert and one for each of its three buttons.
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(rectOf(*childRect(*drawn[0], "window-box")),
            (Rect{52, 322, 286, 200}));
  // The title is shown once, then the texts that differ from it.
  EXPECT_EQ(shownText(*drawn[0]), "Allow <Shop> & more? It asks nicely.");
  const std::vector<std::pair<Rect, std::string>> buttons = {
      {{195, 478, 143, 44}, "n=0"},
      {{52, 478, 143, 44}, "n=1"},
      {{52, 434, 286, 44}, ""}};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // The alert itself is drawn first, so button i is element i + 1.
    EXPECT_EQ(rectOf(*childRect(*drawn[i + 1], "button")), buttons[i].first);
    EXPECT_EQ(badgeOf(*drawn[i + 1]), buttons[i].second);
  }
  // The state number is shown as the reply gives it, with its meaning beside it: 4 is foreground.
  EXPECT_NE(testing::wordsOf(*root).find("com.example.shop 4 (foreground)"),
            std::string::npos);

  // "not_now" names a button by its label, so the mark must land on the button with that same
  // text, here the second, whatever the language.
  const Json sheet = Json::parse(R"({
    "ok": true, "alert": {"title": "Save?", "identifier": "s",
      "frame": [0, 484, 390, 360], "texts": [], "not_now": "Nicht jetzt",
      "buttons": [
        {"label": "Sichern", "identifier": "", "frame": [20, 690, 350, 50]},
        {"label": "Nicht jetzt", "identifier": "", "frame": [20, 750, 350, 44]}
      ]}})");
  // Assigning a new tree destroys the old one, so the pointers in drawn must not be used from here
  // on.
  root = pictureOf(sheet);
  ASSERT_TRUE(root);
  const auto sheetParts = elementsOf(*root);
  ASSERT_EQ(sheetParts.size(), 3u);
  EXPECT_FALSE(sheetParts[1]->hasClass("not-now"));
  EXPECT_TRUE(sheetParts[2]->hasClass("not-now"));
  EXPECT_EQ(shownText(*sheetParts[2]), "Nicht jetzt");
}

TEST(ReplyPicture, RefusesWhatIsNotADrawableReplyOnOneLine) {
  // Each case breaks one rule and expects the message to name the kind of reply and the path of
  // the bad part, such as /alert/texts/1 for the second text. An empty "elements" list without
  // "ok" is still refused, so "ok" true is required even when there is nothing to draw. A frame of
  // three numbers and one with a negative width get the same sentence, and the item count at its
  // end tells them apart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a read-app, read or read-sheet reply: not JSON"},
      {"{\"ok\": tru", "not a read-app, read or read-sheet reply: not JSON"},
      {"[1, 2]", "not a read-app, read or read-sheet reply: not a JSON object"},
      {R"({"ok": true, "pid": 42, "ms": 0})",
       "not a read-app, read or read-sheet reply: it has neither "
       "\"elements\" nor \"alert\""},
      {R"({"elements": []})",
       "not a read-app, read or read-sheet reply: it has no \"ok\" true"},
      {R"({"ok": false, "error": "the app\ncould not be read", "ms": 0})",
       "the reply reports a failure: the app could not be read"},
      {R"({"ok": true, "elements": {}})",
       "not a read-app reply: /elements: expected a list of elements, got an "
       "object"},
      {R"({"ok": true, "elements": [3]})",
       "not a read-app reply: /elements/0: expected an object, got 3"},
      {R"({"ok": true, "elements": [{"type": "image", "label": "x",
           "frame": [0, 0, 1, 1], "in_web": false}]})",
       "not a read-app reply: /elements/0/type: expected button, field, text "
       "or link, got \"image\""},
      {R"({"ok": true, "elements": [{"type": "text", "label": "x",
           "frame": [0, 0, 1], "in_web": false}]})",
       "not a read-app reply: /elements/0/frame: expected [x, y, width, "
       "height] with width and height not negative, got a list of 3 items"},
      {R"({"ok": true, "elements": [{"type": "text", "label": "x",
           "frame": [0, 0, -1, 1], "in_web": false}]})",
       "not a read-app reply: /elements/0/frame: expected [x, y, width, "
       "height] with width and height not negative, got a list of 4 items"},
      {R"({"ok": true, "elements": [{"type": "text", "frame": [0, 0, 1, 1],
           "in_web": false}]})",
       "not a read-app reply: /elements/0: an element needs a \"label\""},
      {R"({"ok": true, "elements": [{"type": "field", "label": "x",
           "frame": [0, 0, 1, 1], "value": 5}]})",
       "not a read-app reply: /elements/0/value: expected a string, got 5"},
      {R"({"ok": true, "elements": [], "web": 1.5})",
       "not a read-app reply: /web: expected a whole number, got 1.5"},
      {R"({"ok": true, "elements": [{"type": "link", "label": "x",
           "frame": [0, 0, 1, 1], "in_web": 1}]})",
       "not a read-app reply: /elements/0/in_web: expected true or false, "
       "got 1"},
      {R"({"ok": true, "alert": "yes"})",
       "not a read or read-sheet reply: /alert: expected null or an object, "
       "got \"yes\""},
      {R"({"ok": true, "alert": null, "states": [4, 2]})",
       "not a read or read-sheet reply: /states: expected an object, got a "
       "list of 2 items"},
      {R"({"ok": true, "alert": {"title": "t", "frame": [0, 0, 1, 1],
           "texts": ["a", 2], "buttons": []}})",
       "not a read or read-sheet reply: /alert/texts/1: expected a string, "
       "got 2"},
      {R"({"ok": true, "alert": {"title": "t", "frame": [0, 0, 1, 1]}})",
       "not a read or read-sheet reply: /alert: an alert needs \"buttons\""},
      {R"({"ok": true, "alert": {"title": "t", "frame": [0, 0, 1, 1],
           "buttons": [{"label": "b"}]}})",
       "not a read or read-sheet reply: /alert/buttons/0: a button needs a "
       "\"frame\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto svg = replyTextPicture(text);
    ASSERT_FALSE(svg.ok());
    // Only the start is compared, so a message may go on with more detail after the expected
    // words.
    EXPECT_EQ(svg.error().message.substr(0, message.size()), message)
        << svg.error().message;
    // The failure case carries a newline inside its "error" text, which must come out as a space
    // to keep the message on one line.
    EXPECT_EQ(svg.error().message.find('\n'), std::string::npos);
  }
  // The reply itself can be drawn, as an empty list is, so the window's width of 0 is the reason
  // for the refusal.
  auto tooSmall = replyPicture(readApp(Json::array()), {Rect{0, 0, 0, 10}});
  ASSERT_FALSE(tooSmall.ok());
  EXPECT_NE(tooSmall.error().message.find("less than 1 point"),
            std::string::npos);
}

TEST(ReplyPicture, WindowWordsReadAsTheRunnerReadsThem) {
  // Empty pieces and words that are not numbers are skipped, so "10,x,20,300,400" still gives four
  // numbers, while three or five are refused. "0,0,-1,10" runs from x = 0 back to 0 - 1 = -1,
  // which gives the rectangle at -1 with width 1. An infinite size gives no rectangle.
  const std::vector<std::pair<std::string, std::optional<Rect>>> cases = {
      {"0,0,390,844", Rect{0, 0, 390, 844}},
      {"10,,20,300,400", Rect{10, 20, 300, 400}},
      {"10,x,20,300,400", Rect{10, 20, 300, 400}},
      {"-5.5,1e2,3,4", Rect{-5.5, 100, 3, 4}},
      {"10,20,300", std::nullopt},
      {"10,20,300,400,5", std::nullopt},
      // The runner reads a negative size as the area from the other corner.
      {"0,0,-1,10", Rect{-1, 0, 1, 10}},
      {"0,0,inf,10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [word, rect] : cases) {
    EXPECT_EQ(rectangleFromWord(word), rect) << word;
  }
}

}  // namespace
}  // namespace pelmot::picture
