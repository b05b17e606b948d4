// The terminal's wording and the reading of alert answers.
#include "platform/terminal/prompts.h"

#include <gtest/gtest.h>

namespace lumivane::terminal {
namespace {

// One row: the line as typed (possibly with a trailing carriage return), how many buttons the
// alert has, and the button code expected, or nullopt when the user is to be asked again.
struct AnswerCase {
  const char* line;
  std::size_t buttons;
  std::optional<int> expected;
};

class ParseAlertAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ParseAlertAnswer, MapsTheLineToAButtonOrAsksAgain) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(parseAlertAnswer(c.line, c.buttons), c.expected) << "line '" << c.line << "'";
}

// What the rows require. A blank or whitespace-only line picks the first button, the default.
// Spaces, tabs and carriage returns around the answer are dropped. Only a single number from 1 to
// the button count is accepted, so "0", "12", "1 2" and "-1" ask again. With no buttons at all,
// any line dismisses with the first button's code.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAlertAnswer,
    testing::Values(AnswerCase{"", 3, kAlertFirstButtonReturn},
                    AnswerCase{"  ", 3, kAlertFirstButtonReturn},
                    AnswerCase{"\r", 3, kAlertFirstButtonReturn},
                    AnswerCase{"1", 3, kAlertFirstButtonReturn},
                    AnswerCase{"2", 3, kAlertSecondButtonReturn},
                    AnswerCase{" 3 ", 3, kAlertThirdButtonReturn},
                    AnswerCase{"\t2\r", 3, kAlertSecondButtonReturn},
                    AnswerCase{"0", 3, std::nullopt},
                    AnswerCase{"4", 3, std::nullopt},
                    AnswerCase{"3", 2, std::nullopt},
                    AnswerCase{"2", 2, kAlertSecondButtonReturn},
                    AnswerCase{"x", 3, std::nullopt},
                    AnswerCase{"12", 3, std::nullopt},
                    AnswerCase{"1 2", 3, std::nullopt},
                    AnswerCase{"-1", 3, std::nullopt},
                    AnswerCase{"", 1, kAlertFirstButtonReturn},
                    AnswerCase{"2", 1, std::nullopt},
                    AnswerCase{"", 0, kAlertFirstButtonReturn},
                    AnswerCase{"whatever", 0, kAlertFirstButtonReturn}));

// Buttons are numbered from 1 and separated by two spaces, with the default shown as [1]. With no
// buttons, only Enter is asked for.
TEST(AlertPrompt, NumbersTheButtonsWithTheFirstAsDefault) {
  EXPECT_EQ(alertPrompt({"Start Again", "Show Log", "Quit"}), "1) Start Again  2) Show Log  3) Quit [1]: ");
  EXPECT_EQ(alertPrompt({"OK"}), "1) OK [1]: ");
  EXPECT_EQ(alertPrompt({}), "Press Enter: ");
}

// Entries as (title, access key); a null title is a separator.
Menu menuOf(std::initializer_list<std::pair<const char*, char>> entries) {
  // Each titled entry is added with an empty second argument and its access key.
  Menu menu;
  for (const auto& [title, key] : entries) {
    if (title == nullptr) {
      menu.addSeparator();
    } else {
      menu.addItem(title, "", key);
    }
  }
  return menu;
}

TEST(MenuKeysLine, NamesEachCommandByItsKeyInMenuOrder) {
  const Menu menu = menuOf({{"Open Lumivane", 'o'}, {"Connect Quest\u2026", 'p'}, {nullptr, 0},
                            {"Show Log", 'l'}, {"Licences & Credits", 'c'}, {nullptr, 0},
                            {"Quit Lumivane", 'q'}});
  // Separators leave no trace in the line, and commands keep their menu order.
  EXPECT_EQ(menuKeysLine(menu),
            "Keys: o Open Lumivane, p Connect Quest\u2026, l Show Log, c Licences & Credits, "
            "q Quit Lumivane");
}

TEST(MenuKeysLine, ACheckableItemSaysItsStateAsItReadsNow) {
  Menu menu = menuOf({{"Start at Login", 's'}, {"Quit Lumivane", 'q'}});
  bool on = false;
  // `checked` is a callable read each time the line is built. Flipping `on` between the two calls
  // shows the state is read afresh, not kept from the first.
  menu.itemArray()[0].checked = [&on] { return on; };
  EXPECT_EQ(menuKeysLine(menu), "Keys: s Start at Login (off), q Quit Lumivane");
  on = true;
  EXPECT_EQ(menuKeysLine(menu), "Keys: s Start at Login (on), q Quit Lumivane");
  EXPECT_EQ(checkStateLine("Start at Login", true), "Start at Login: on");
  EXPECT_EQ(checkStateLine("Start at Login", false), "Start at Login: off");
}

TEST(MenuKeysLine, ItemsWithoutAKeyAreLeftOut) {
  // A zero key means no key, so that item is skipped.
  const Menu menu = menuOf({{"Quit Lumivane", 'q'}, {"Something New", '\0'}, {"Open Lumivane", 'o'}});
  EXPECT_EQ(menuKeysLine(menu), "Keys: q Quit Lumivane, o Open Lumivane");
}

}  // namespace
}  // namespace lumivane::terminal
