// The desktop answers that hold logic: reminder normalisation on a fake wall clock, the mail link
// and its encoding, and a share that starts nothing without an address.
#include "mobile-plugin/desktop_answers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "mobile-plugin/mailto_share.hpp"

namespace mobile_plugin {
namespace {

// Far below 2^53, so a double holds it exactly and a difference of one millisecond still counts in
// the cases below.
constexpr double kNowMs = 1'700'000'000'000.0;

// Title and body have fixed fillers; a case passes a title only where it must tell two reminders
// with the same id or time apart.
Reminder at(std::string id, double ms, std::string title = "t") {
  return Reminder{std::move(id), ms, std::move(title), "b", std::nullopt};
}

std::vector<std::string> ids_and_titles(const std::vector<Reminder>& list) {
  std::vector<std::string> out;
  for (const Reminder& r : list) out.push_back(r.id + ":" + r.title);
  return out;
}

TEST(NormalizeReminders, KeepsTheLastOfAnIdAndTheFutureOnesSortedByDueTime) {
  // The fake clock counts in microseconds, hence the factor 1000 on the milliseconds.
  const base::FakeWallClock wall(static_cast<std::int64_t>(kNowMs) * 1000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows pin the order of the steps. Invalid reminders go before ids are compared, or the NaN
  // one would push out the valid "a". Due exactly now is already too late, while one millisecond
  // ahead is kept. In the tie, "a" and "b" are both due at +20 and "a" was given last, so it comes
  // first, with "c" at +30 behind them.
  struct Case {
    const char* what;
    std::vector<Reminder> given;
    std::vector<std::string> kept;
  } cases[] = {
      {"one id at +5000 then +3000: the one given last",
       {at("a", kNowMs + 5000, "first"), at("a", kNowMs + 3000, "second")},
       {"a:second"}},
      {"the last of an id wins even when it lies later",
       {at("a", kNowMs + 3000, "first"), at("a", kNowMs + 5000, "second")},
       {"a:second"}},
      {"past, now, NaN, infinite and empty ids dropped",
       {at("past", kNowMs - 1), at("now", kNowMs), at("nan", nan), at("inf", inf), at("", kNowMs + 10),
        at("ok", kNowMs + 1)},
       {"ok:t"}},
      {"an invalid last of an id leaves the earlier valid one",
       {at("a", kNowMs + 10, "valid"), at("a", nan, "nan")},
       {"a:valid"}},
      {"sorted by due time, ties the last given first",
       {at("c", kNowMs + 30), at("b", kNowMs + 20, "x"), at("a", kNowMs + 20, "y")},
       {"a:y", "b:x", "c:t"}},
      {"all in the past", {at("a", 0), at("b", kNowMs - 1000)}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_and_titles(normalize_reminders(c.given, wall)), c.kept) << c.what;
}

TEST(NormalizeReminders, FortyValidKeepTheThirtyTwoEarliest) {
  const base::FakeWallClock wall(static_cast<std::int64_t>(kNowMs) * 1000);
  std::vector<Reminder> given;
  // Given latest first, so that the kept ones are not simply the first 32.
  for (int i = 40; i >= 1; --i) given.push_back(at("r" + std::to_string(i), kNowMs + i * 1000.0));
  const auto kept = normalize_reminders(given, wall);
  ASSERT_EQ(kept.size(), kMaxReminders);
  // Index 0 must be r1 and index 31 r32, which checks the order as well as the choice; cutting the
  // list before sorting would have kept r40 down to r9.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].id, "r" + std::to_string(i + 1));
}

TEST(NormalizeReminders, AClockBefore1970CountsAsZero) {
  const base::FakeWallClock wall(0);
  // With the clock at 0, a due time of 0 is now and -5 is past, so only 1 is left.
  EXPECT_EQ(ids_and_titles(normalize_reminders({at("neg", -5), at("zero", 0), at("one", 1)}, wall)),
            std::vector<std::string>{"one:t"});
}

TEST(MailtoLink, EncodesTheAddressSubjectAndBody) {
  // The braces fill ShareRequest in its declared order: text, subject, email, title. An absent or
  // empty subject or text adds no parameter, so "?" and "&" stand only where there is something to
  // join. Non-ASCII text is encoded byte by byte: the first letter of the last body is two UTF-8
  // bytes and becomes %C4%8D.
  struct Case {
    ShareRequest request;
    std::string link;
  } cases[] = {
      {{"a b", std::nullopt, "jana.novak@example.cz", std::nullopt},
       "mailto:jana.novak@example.cz?body=a%20b"},
      {{"a b", "Hi & bye", "jana.novak@example.cz", std::nullopt},
       "mailto:jana.novak@example.cz?subject=Hi%20%26%20bye&body=a%20b"},
      {{"", "Hi", "x@y.z", std::nullopt}, "mailto:x@y.z?subject=Hi"},
      {{"", "", "x@y.z", "ignored title"}, "mailto:x@y.z"},
      {{"ok", "", "x@y.z", std::nullopt}, "mailto:x@y.z?body=ok"},
      // Only the address turns "%40" back; a typed "%40" is encoded first and stays text.
      {{"me@home %40", std::nullopt, "a+b@c.d", std::nullopt}, "mailto:a%2Bb@c.d?body=me%40home%20%2540"},
      {{"-._~ AZaz09", std::nullopt, "q@r.s", std::nullopt}, "mailto:q@r.s?body=-._~%20AZaz09"},
      {{"čaj\n&=?#", std::nullopt, "q@r.s", std::nullopt}, "mailto:q@r.s?body=%C4%8Daj%0A%26%3D%3F%23"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_mailto_link(c.request), c.link) << c.request.text;
}

TEST(MailtoLink, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(percent_encode_component("Az09-._~"), "Az09-._~");
  // JavaScript's encodeURIComponent would leave ! * ' ( ) as they are; here they are encoded too.
  EXPECT_EQ(percent_encode_component(" !*'()/"), "%20%21%2A%27%28%29%2F");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. The 0xFF byte checks that high bytes give two digits and no sign extension.
  EXPECT_EQ(percent_encode_component(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(DesktopShare, WithoutAnAddressNothingStarts) {
  int started = 0;
  auto launch = [&](const std::string&) {
    ++started;
    return true;
  };
  // An absent address and an empty one must behave alike.
  for (const std::optional<std::string>& email :
       {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_FALSE(desktop_share({"text", "subject", email, std::nullopt}, launch).shared);
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(desktop_share({"text", std::nullopt, "a@b.c", std::nullopt}, launch).shared);
  // A launcher that reports failure makes the share answer false, even with an address.
  EXPECT_FALSE(desktop_share({"text", std::nullopt, "a@b.c", std::nullopt}, [](const std::string&) {
                 return false;
               }).shared);
  // Still 1: the failing launcher above is a separate lambda that does not count.
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace mobile_plugin
