// The set-list and safety commands through the dispatcher against a Core with its gig part:
// the argument forms of `safety`, what is stored and answered, and what a rejection leaves alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/file.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "engine/testing/blob_writer.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_run.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;

// Drives commands by name with JSON arguments and checks what each call leaves behind: its answer,
// the events in the rig's sink, files in the data folder and what a later get command reports. The
// constructor starts the gig part, so a command can be called as soon as a rig exists. Tests
// needing a run either put one straight into the gig state, with nothing prepared, or import real
// shows and go through start and GO. Event checks count the events before a call and look only at
// those after it, so setup does not disturb them.
struct GigRig : CommandRig {
  GigRig() { gig::gig_start(gig::load_gig_settings(dir / "data", {}), rig->core); }
  // A missing file reads as an empty string, so comparing two reads also notices a file that was
  // created in between.
  std::string gig_file() { return base::read_file(dir / "data" / "gig.json").value_or(""); }
};

struct SafetyArgCase {
  json safety;
  std::optional<bool> stored;  // none: rejected as an argument
};

TEST(GigCommands, SafetyArgumentForms) {
  // An array is read by position and an object by key; a missing member takes the default, true.
  // An unknown key such as "other" is ignored, but an array with one element too many is refused.
  const SafetyArgCase cases[] = {
      {json::object(), true},
      {json::array(), true},
      {json::array({false}), false},
      {json{{"holdOnFailedPrepare", false}, {"other", 1}}, false},
      {json::array({true, true}), std::nullopt},
      {json("yes"), std::nullopt},
      {json(5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.safety.dump());
    GigRig rig;
    // Starts from false, the opposite of the default. For {} and [] the later true proves that the
    // call stored something, and after a rejection the remaining false proves that no default
    // slipped in.
    ASSERT_EQ(rig.call("setlist_safety_set", json{{"safety", json::array({false})}}).text,
              R"({"holdOnFailedPrepare":false})");
    const std::string before = rig.gig_file();
    Answered set = rig.call("setlist_safety_set", json{{"safety", c.safety}});
    if (c.stored) {
      ASSERT_EQ(set.how, Answered::How::value) << set.value.dump();
      // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
      // braces, but not at those inside parentheses.
      EXPECT_EQ(set.value, (json{{"holdOnFailedPrepare", *c.stored}}));
      EXPECT_EQ(rig.call("setlist_safety_get").value, set.value);
    } else {
      ASSERT_EQ(set.how, Answered::How::error);
      // Only the start is compared; what follows the colon differs with the kind of bad value.
      EXPECT_TRUE(set.value.get<std::string>().starts_with(
          "invalid argument `safety` for command `setlist_safety_set`: "))
          << set.value.dump();
      EXPECT_EQ(rig.gig_file(), before);
      EXPECT_EQ(rig.call("setlist_safety_get").text, R"({"holdOnFailedPrepare":false})");
    }
  }
  // An absent key and null are the same: the required key is missing.
  GigRig rig;
  for (const json& args : {json::object(), json{{"safety", nullptr}}})
    EXPECT_EQ(rig.call("setlist_safety_set", args).value,
              "command `setlist_safety_set` is missing the required key `safety`");
}

TEST(GigCommands, SaveListDeleteAndTheirEvents) {
  GigRig rig;
  EXPECT_EQ(rig.call("setlists_get").text, R"({"sets":[],"run":null,"resume":null})");
  // The array form of a set list is read like the object form.
  Answered saved = rig.call(
      "setlist_save", json{{"set", json::array({"", "  Friday  ", "", json::array({json::object()})})}});
  ASSERT_EQ(saved.how, Answered::How::value) << saved.value.dump();
  // The name is the second element of the array and comes back without the spaces around it.
  EXPECT_EQ(saved.value["name"], "Friday");
  // The item was sent as {}, without an id, and gets one of 12 characters.
  EXPECT_EQ(saved.value["items"][0]["id"].get<std::string>().size(), 12u);
  // Must stay an ASSERT: with no event recorded, back() on the next line would read from an empty
  // list.
  ASSERT_TRUE(rig.events().wait_for("lf://setlists"));
  EXPECT_EQ(rig.events().payloads("lf://setlists").back()[0]["name"], "Friday");

  // A name of one space is trimmed to nothing, so it counts as missing.
  Answered refused = rig.call("setlist_save", json{{"set", json{{"name", " "}}}});
  EXPECT_EQ(refused.value, testing::error_of(core::AppError::other("the set list needs a name")));
  EXPECT_EQ(rig.call("setlist_save", json{{"set", 3}}).how, Answered::How::error);

  // Neither refused save left a trace: one list is stored, and it equals the answer of the first
  // save, including the ids filled in there.
  Answered listed = rig.call("setlists_get");
  ASSERT_EQ(listed.value["sets"].size(), 1u);
  EXPECT_EQ(listed.value["sets"][0], saved.value);

  const auto path = rig.dir / "data" / "setlists.json";
  // The word struct is required, because stat is also the name of the function called below.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::size_t sent = rig.events().payloads("lf://setlists").size();
  // An unknown id is no error: the answer is null as for a real deletion, and the lists are
  // published once more, hence the wait for sent + 1.
  EXPECT_EQ(rig.call("setlist_delete", json{{"id", "nobody"}}).text, "null");
  ASSERT_TRUE(rig.events().wait_for("lf://setlists", sent + 1));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A file written anew and renamed over the old one has another inode number. The check rests on
  // that; a rewrite in place would keep the number.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unknown id writes no file";
  EXPECT_EQ(rig.call("setlist_delete", json{{"id", saved.value["id"]}}).text, "null");
  EXPECT_EQ(rig.call("setlists_get").value["sets"], json::array());
}

// The names of the events after the first `from`, in the order they were sent.
std::vector<std::string> event_names(const GigRig& rig, std::size_t from) {
  std::vector<std::string> names;
  // One list is taken before the loop, so size and elements stay consistent while the loop runs.
  const auto events = rig.rig->sink->events();
  for (std::size_t i = from; i < events.size(); ++i) names.push_back(events[i].first);
  return names;
}

// A saved set list of three items, running at its second (as a start leaves it once prepared).
json run_second_of_three(GigRig& rig) {
  // The items carry fixed ids, which the tests use to follow them, and no showId. The run is
  // therefore put together by hand below instead of through setlist_start.
  Answered saved = rig.call(
      "setlist_save",
      json{{"set", json{{"name", "Friday"},
                        {"items", json::array({json{{"id", "a"}}, json{{"id", "b"}}, json{{"id", "c"}}})}}}});
  gig::GigState& gig = gig::gig_state(rig.core());
  const gig::SetList set = gig.setlists.find_setlist(saved.value["id"].get<std::string>()).value();
  // Guards the run and its generation counter, which are changed together; the set list is looked
  // up before the lock is taken.
  std::lock_guard lock(gig.run_mutex);
  // Positions count from 0, so 1 is item "b". The counter is raised first, giving this run a
  // different generation from the one before.
  gig.run = gig::new_run(set, 1, ++gig.run_generation);
  gig.run->phase = gig::RunPhase::ready;
  // Stores the resume position as well, so that `setlists_get` has a "resume" to answer and
  // deletion has a setlist-run.json to remove.
  gig.setlists.save_setlist_run(gig::ResumeHint{set.id, 1});
  return saved.value;
}

TEST(GigCommands, SavingTheRunningSetListKeepsItsCurrentItem) {
  GigRig rig;
  json set = run_second_of_three(rig);
  set["items"] = json::array({set["items"][1], set["items"][2], set["items"][0]});  // "b" moves to the front
  const std::size_t before = rig.events().events().size();
  ASSERT_EQ(rig.call("setlist_save", json{{"set", set}}).how, Answered::How::value);
  EXPECT_EQ(event_names(rig, before), (std::vector<std::string>{"lf://setlists", "lf://setrun"}));
  const json run = rig.events().payloads("lf://setrun").back();
  // The run follows the item's id, not its position. The order a, b, c becomes b, c, a, so "b"
  // goes from 1 to 0; an index left at 1 would have made "c" current.
  EXPECT_EQ(run["index"], 0);
  EXPECT_EQ(run["items"][0]["id"], "b");
  EXPECT_EQ(run["items"][0]["status"], "current");
  EXPECT_EQ(run["phase"], "ready");
  EXPECT_EQ(rig.call("setlists_get").value["run"], run);
}

TEST(GigCommands, DeletingTheRunningSetListEndsItFirst) {
  GigRig rig;
  const json set = run_second_of_three(rig);
  EXPECT_EQ(rig.call("setlists_get").value["resume"], (json{{"setId", set["id"]}, {"index", 1}}));
  const std::size_t before = rig.events().events().size();
  EXPECT_EQ(rig.call("setlist_delete", json{{"id", set["id"]}}).text, "null");
  // The order matters to a listener: it hears that the run is over before it gets lists in which
  // the running set is gone.
  EXPECT_EQ(event_names(rig, before), (std::vector<std::string>{"lf://setrun", "lf://setlists"}));
  EXPECT_TRUE(rig.events().payloads("lf://setrun").back().is_null());
  EXPECT_EQ(rig.call("setlists_get").text, R"({"sets":[],"run":null,"resume":null})");
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "data" / "setlist-run.json"));
}

// Show k of one slot, with a blob of a project of its own (so each has its own show id).
std::string import_numbered_show(GigRig& rig, std::uint32_t k) {
  engine::testing::BlobDesc desc;
  desc.project_id = "dispatch-" + std::to_string(k);
  // Each k gives another grey: 0x101010 for 0, 0x303030 for 2. Up to k = 14 the top byte stays
  // zero; at 15 the product carries into it.
  desc.clips = {engine::testing::solid_clip(0, 4000, 0x00101010U * (k + 1))};
  bundle::testing::ShowFixture show;
  show.device({0, "s0", engine::testing::write_blob(desc), {}, {}});
  show.set("name", bundle::testing::json_string("Show " + std::to_string(k)));
  show.set("projectId", bundle::testing::json_string(desc.project_id));
  auto entry =
      rig.core().library->import_show_bytes(show.build(), "show" + std::to_string(k) + ".lfshow", "test");
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns a string. A failed import is recorded and gives an empty id.
  EXPECT_TRUE(entry);
  return entry ? entry->id : "";
}

// The set-list events sent since the `from`th event, in order (the transport and the props send
// theirs between them).
std::vector<std::string> setlist_events_since(const GigRig& rig, std::size_t from) {
  // `from` counts events of all names, so the list has to be cut before it is filtered.
  std::vector<std::string> names = event_names(rig, from);
  std::erase_if(names, [](const std::string& n) { return n != "lf://setlists" && n != "lf://setrun"; });
  return names;
}

// As the front end does it: the set list saved, started at its second item and played, all through
// the dispatcher; saved again with the playing item moved to the end, the run follows it and it
// plays on; saved without it, the run stands at the last item; deleted, the run ends first.
TEST(GigCommands, TheRunningSetListEditedAndDeletedThroughTheDispatcher) {
  GigRig rig;
  const std::string shows[] = {import_numbered_show(rig, 0), import_numbered_show(rig, 1),
                               import_numbered_show(rig, 2)};
  json set = {
      {"name", "Friday"},
      {"items", json::array({json{{"id", "a"}, {"showId", shows[0]}}, json{{"id", "b"}, {"showId", shows[1]}},
                             json{{"id", "c"}, {"showId", shows[2]}}})}};
  const Answered saved = rig.call("setlist_save", json{{"set", set}});
  ASSERT_EQ(saved.how, Answered::How::value) << saved.value.dump();
  // Carries on with the stored form, which has the id given by the save. The later saves send that
  // id and so change this set list instead of adding another.
  set = saved.value;
  const Answered started = rig.call("setlist_start", json{{"id", set["id"]}, {"index", 1}});
  ASSERT_EQ(started.how, Answered::How::value) << started.value.dump();
  // The answer already says "ready", so GO can follow at once without waiting for an event.
  ASSERT_EQ(started.value["phase"], "ready") << started.value.dump();
  const Answered went = rig.call("setlist_go");
  ASSERT_EQ(went.how, Answered::How::value) << went.value.dump();
  ASSERT_EQ(rig.call("setlists_get").value["run"]["phase"], "playing");

  // "b", the current item, moved to the end.
  set["items"] = json::array({set["items"][0], set["items"][2], set["items"][1]});
  std::size_t before = rig.events().events().size();
  ASSERT_EQ(rig.call("setlist_save", json{{"set", set}}).how, Answered::How::value);
  EXPECT_EQ(setlist_events_since(rig, before), (std::vector<std::string>{"lf://setlists", "lf://setrun"}));
  json run = rig.events().payloads("lf://setrun").back();
  EXPECT_EQ(run["index"], 2);
  EXPECT_EQ(run["items"][2]["id"], "b");
  EXPECT_EQ(run["items"][2]["status"], "current");
  // "a" now stands before the current item but is still pending: the run began at "b" and never
  // came to it.
  EXPECT_EQ(run["items"][0]["status"], "pending");
  EXPECT_EQ(run["phase"], "playing");
  EXPECT_EQ(rig.call("setlists_get").value["run"], run);
  EXPECT_EQ(rig.call("transport_get").value["state"], "play") << "the item plays on";
  // GO while it plays changes nothing: it is still the show that was prepared for it.
  ASSERT_EQ(rig.call("setlist_go").how, Answered::How::value);
  EXPECT_EQ(rig.call("setlists_get").value["run"]["phase"], "playing");

  // Saved without "b": the run stands at what is now the last item.
  set["items"] = json::array({set["items"][0], set["items"][1]});
  ASSERT_EQ(rig.call("setlist_save", json{{"set", set}}).how, Answered::How::value);
  run = rig.events().payloads("lf://setrun").back();
  // The run stood at index 2, which a list of two no longer has, so it falls back to 1, the last
  // position, where "c" is.
  EXPECT_EQ(run["index"], 1);
  EXPECT_EQ(run["count"], 2);
  EXPECT_EQ(run["items"][1]["id"], "c");

  // Deleted: lf://setrun null first, then lf://setlists; the show plays on.
  before = rig.events().events().size();
  EXPECT_EQ(rig.call("setlist_delete", json{{"id", set["id"]}}).text, "null");
  EXPECT_EQ(setlist_events_since(rig, before), (std::vector<std::string>{"lf://setrun", "lf://setlists"}));
  EXPECT_TRUE(rig.events().payloads("lf://setrun").back().is_null());
  EXPECT_EQ(rig.events().payloads("lf://setlists").back(), json::array());
  EXPECT_EQ(rig.call("setlists_get").text, R"({"sets":[],"run":null,"resume":null})");
  EXPECT_EQ(rig.call("transport_get").value["state"], "play");
}

TEST(GigCommands, EndWithoutARunStillPublishesNull) {
  GigRig rig;
  const std::size_t before = rig.events().events().size();
  EXPECT_EQ(rig.call("setlist_end").text, "null");
  // The unfiltered names are compared, so this also shows that nothing else was sent.
  EXPECT_EQ(event_names(rig, before), (std::vector<std::string>{"lf://setrun"}));
  EXPECT_TRUE(rig.events().payloads("lf://setrun").back().is_null());
}

TEST(GigCommands, RunCommandRefusals) {
  GigRig rig;
  // Index 0 would exist in any set list with items, so the jump is refused for the missing run and
  // not for its position.
  const std::pair<const char*, json> no_run[] = {{"setlist_next", json::object()},
                                                 {"setlist_prev", json::object()},
                                                 {"setlist_jump", json{{"index", 0}}}};
  for (const auto& [name, args] : no_run)
    EXPECT_EQ(rig.call(name, args).value, testing::error_of(core::AppError::other("no set list is running")))
        << name;
  EXPECT_EQ(rig.call("setlist_start", json{{"id", "nobody"}}).value,
            testing::error_of(core::AppError::of(core::AppError::Kind::show_not_found, "set list nobody")));
  // This run has phase "ready" only because the helper set it. Its three items have positions 0 to
  // 2, which makes 3 the first one out of range.
  run_second_of_three(rig);
  EXPECT_EQ(rig.call("setlist_jump", json{{"index", 3}}).value,
            testing::error_of(core::AppError::other("no such position in the set list")));
  // Nothing was prepared for this run: GO prepares the item first rather than play what is open.
  EXPECT_EQ(rig.call("setlist_go").value,
            testing::error_of(core::AppError::other("the next show is still being prepared")));
}

TEST(GigCommands, PreflightThroughTheDispatcher) {
  GigRig rig;
  EXPECT_EQ(rig.call("setlist_preflight", json{{"id", "nobody"}}).value,
            testing::error_of(core::AppError::of(core::AppError::Kind::show_not_found, "set list nobody")));
  const Answered saved =
      rig.call("setlist_save", json{{"set", json{{"name", "Empty"}, {"items", json::array()}}}});
  const std::string id = saved.value["id"].get<std::string>();
  const Answered checked = rig.call("setlist_preflight", json{{"id", id}});
  // An empty set list can be saved but does not pass preflight. The value of totalMs is left open
  // by comparing only the text before and after it.
  EXPECT_TRUE(checked.text.starts_with(R"({"setId":")" + id + R"(","ok":false,"items":[],"totalMs":)"))
      << checked.text;
  EXPECT_TRUE(checked.text.ends_with(R"(,"maxUploadMs":0})")) << checked.text;
  // Exactly one progress event in all: the refused call for the unknown id sent none, and a check
  // of zero items still reports 0 of 0.
  EXPECT_EQ(rig.events().payloads("lf://setlist-preflight"),
            (std::vector<json>{{{"setId", id}, {"done", 0}, {"total", 0}}}));
}

// One call and the flags expected after it. The rows share a rig, so each builds on the state left
// by those before it and their order matters.
struct ShowCtlCase {
  const char* name;
  json args;
  bool armed;
  bool latched;
};

TEST(GigCommands, ShowControlCommandsAnswerTheView) {
  GigRig rig;
  bundle::testing::ShowFixture show;
  show.device({});
  auto entry = rig.core().library->import_show_bytes(show.build(), "s.lfshow", "test");
  ASSERT_TRUE(entry);
  ASSERT_EQ(rig.call("show_open", json{{"id", entry->id}}).how, Answered::How::value);

  // Arming and the safe latch are independent: safe sets the latch but leaves the arm flag true,
  // disarming keeps the latch, and arming again does not release it.
  const ShowCtlCase cases[] = {
      {"showctl_dmx_arm", json{{"on", true}}, true, false},
      {"showctl_dmx_safe", json::object(), true, true},
      {"showctl_get", json::object(), true, true},
      {"showctl_dmx_arm", json{{"on", false}}, false, true},
      {"transport_play", json::object(), false, true},
      {"showctl_dmx_arm", json{{"on", true}}, true, true},  // while playing
  };
  for (const ShowCtlCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const std::size_t events_before = rig.events().payloads("lf://showctl").size();
    const Answered a = rig.call(c.name, c.args);
    ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
    // This answer is not the view, so the row's flags go unchecked; it is there to have the show
    // playing for the last row.
    if (std::string_view(c.name) == "transport_play") continue;
    EXPECT_TRUE(a.text.starts_with(R"({"settings":{"timecodeOut":"bundle",)")) << a.text;
    std::vector<std::string> keys;
    for (const auto& [key, value] : a.value.items()) keys.push_back(key);
    // A member added to or removed from the top level of the view has to be counted here too.
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_EQ(a.value["status"]["dmxArmed"], c.armed);
    EXPECT_EQ(a.value["status"]["dmxSafeLatched"], c.latched);
    EXPECT_TRUE(a.value["bundleDmx"].is_null());
    const auto sent = rig.events().payloads("lf://showctl");
    if (std::string_view(c.name) == "showctl_get") {
      EXPECT_EQ(sent.size(), events_before) << "the view alone sends nothing";
    } else {
      ASSERT_GT(sent.size(), events_before) << "the change is published before the answer";
      // The event carries the status itself, with dmxArmed at its top level, while the command's
      // answer has it under "status".
      EXPECT_EQ(sent.back()["dmxArmed"], c.armed);
    }
  }

  // The number 1 is not taken for true, and a missing `on` is refused instead of being read as
  // false.
  const std::pair<json, const char*> bad[] = {
      {json{{"on", 1}}, "invalid argument `on` for command `showctl_dmx_arm`: "},
      {json::object(), "command `showctl_dmx_arm` is missing the required key `on`"},
  };
  for (const auto& [args, starts] : bad) {
    const Answered a = rig.call("showctl_dmx_arm", args);
    ASSERT_EQ(a.how, Answered::How::error);
    ASSERT_TRUE(a.value.is_string()) << a.value.dump();
    EXPECT_TRUE(a.value.get<std::string>().starts_with(starts)) << a.value.dump();
  }
  // The last row of the table left it armed, so a missing `on` treated as false would show up
  // here.
  EXPECT_EQ(rig.call("showctl_get").value["status"]["dmxArmed"], true) << "a refused call changed nothing";

  const Answered refused = rig.call(
      "showctl_set", json{{"settings", json{{"osc", json{{"feedback", json::array({"10.0.0.1"})}}}}}});
  EXPECT_EQ(refused.value,
            testing::error_of(core::AppError::other("bad OSC feedback target 10.0.0.1 (ip:port)")));
  // Settings may be sent in part: only the frame rate is given, and the same answer already shows
  // it in the timecode status as well as in the settings.
  const Answered set = rig.call("showctl_set", json{{"settings", json{{"timecodeFps", 30}}}});
  ASSERT_EQ(set.how, Answered::How::value) << set.value.dump();
  EXPECT_EQ(set.value["settings"]["timecodeFps"], 30);
  EXPECT_EQ(set.value["status"]["timecode"]["fps"], 30);
}

}  // namespace
}  // namespace commands
