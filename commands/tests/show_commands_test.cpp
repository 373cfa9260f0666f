// The library, show, transport, session and UI-store commands through the dispatcher against a
// Core with a show library in a temporary folder: a show imported from bytes and from a file,
// opened, read back, closed and deleted; the transport's answers and argument errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "core/session.hpp"
#include "crypto/base64.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;

// Slots 0 and 2 with a gap at 1, so that a lookup by slot number cannot pass by using the position
// in the list.
Bytes show_bytes() {
  return bundle::testing::ShowFixture().device({.slot = 0}).device({.slot = 2, .name = "fan"}).build();
}

// One show is followed through its whole life on one rig. The steps depend on each other: the id
// from the first import is used down to the last line.
TEST(ShowCommands, ImportOpenReadCloseDelete) {
  CommandRig rig;
  const Bytes bundle = show_bytes();
  EXPECT_EQ(rig.call("library_list").text, "[]");

  // Imported as base64 with an encoded name; the same bytes raw again keep their entry.
  Answered imported = rig.call("library_import_bytes", json{{"b64", crypto::base64_encode(bundle)}},
                               {{"x-lf-name", "my%20show.lfshow"}});
  ASSERT_EQ(imported.how, Answered::How::value) << imported.value.dump();
  // The name header is percent-encoded, so %20 comes back as a space.
  EXPECT_EQ(imported.value["fileName"], "my show.lfshow");
  EXPECT_EQ(imported.value["source"], "link");
  const std::string id = imported.value["id"];
  // The import must also announce itself, so that listeners know the library has changed.
  EXPECT_TRUE(rig.events().wait_for("lf://library"));
  // Entries are matched by content: the second import sends no name and still gets the first id
  // instead of a second entry.
  EXPECT_EQ(rig.call("library_import_bytes", bundle).value["id"], id);

  // The spaces around the new name are trimmed before it is stored.
  Answered renamed = rig.call("library_rename", json{{"id", id}, {"name", "  Finale  "}});
  EXPECT_EQ(renamed.value["name"], "Finale");
  Answered listed = rig.call("library_list");
  ASSERT_EQ(listed.value.size(), 1U);
  // The list's row equals the rename's answer in full, so the new name was kept and there is still
  // one entry.
  EXPECT_EQ(listed.value[0], renamed.value);

  Answered stored = rig.call("library_bytes", json{{"id", id}});
  ASSERT_EQ(stored.how, Answered::How::bytes);
  // The library gives back the imported bytes unchanged; the rename did not touch them.
  EXPECT_EQ(stored.bytes, bundle);

  // Being in the library does not open a show: until show_open there is no session, and slot data
  // is refused with the no-show error.
  EXPECT_EQ(rig.call("session_get").text, "null");
  EXPECT_EQ(rig.call("show_slot_lfsb", json{{"slot", 0}}).value, error_of(core::AppError::no_show()));

  Answered opened = rig.call("show_open", json{{"id", id}});
  ASSERT_EQ(opened.how, Answered::How::value) << opened.value.dump();
  EXPECT_EQ(opened.value["entry"]["id"], id);
  EXPECT_EQ(opened.value["slots"].size(), 2U);
  Answered session = rig.call("session_get");
  EXPECT_EQ(session.value["entry"]["id"], id);
  // session_get must describe the same slots as the answer to show_open.
  EXPECT_EQ(session.value["slots"], opened.value["slots"]);

  Answered blob = rig.call("show_slot_lfsb", json{{"slot", 2}});
  ASSERT_EQ(blob.how, Answered::How::bytes);
  // Slot 2 is the second device, so its blob shows that the slot number is the key.
  EXPECT_EQ(blob.bytes, bundle::testing::default_blob(2));
  EXPECT_EQ(rig.call("show_slot_lfsb", json{{"slot", 9}}).value,
            error_of(core::AppError::other("no slot 9")));

  // Closing ends the session but leaves the entry in the library, which is deleted further down.
  EXPECT_EQ(rig.call("show_close").text, "null");
  EXPECT_EQ(rig.call("session_get").text, "null");

  EXPECT_EQ(rig.call("library_delete", json{{"id", "0123456789abcdef"}}).text, "null")
      << "unknown id: no error";
  // An id of the wrong form is an error, unlike a well-formed id that is merely unknown, which
  // answers null.
  Answered bad = rig.call("library_delete", json{{"id", "zz!"}});
  EXPECT_EQ(bad.value["code"], "show_not_found");
  EXPECT_EQ(rig.call("library_delete", json{{"id", id}}).text, "null");
  EXPECT_EQ(rig.call("library_list").text, "[]");
  // After the delete the id is still well formed, yet reading and opening need the entry and so
  // fail, where a delete of an unknown id does not.
  EXPECT_EQ(rig.call("library_bytes", json{{"id", id}}).value["code"], "show_not_found");
  EXPECT_EQ(rig.call("show_open", json{{"id", id}}).value["code"], "show_not_found");
}

TEST(ShowCommands, ImportFromAPathOrAFileLink) {
  CommandRig rig;
  // Two different shows: an import of bytes already stored keeps the first file name.
  const std::filesystem::path file = rig.dir / "a%20b.lfshow";
  // The stream is closed when the lambda returns, so the bytes are on disk before the import reads
  // them.
  const auto write = [](const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(file, show_bytes());
  write(rig.dir / "c%20d.lfshow",
        bundle::testing::ShowFixture().device({.slot = 1, .name = "staff"}).build());
  // The name is decoded once in either form. The plain path is opened as written and its last part
  // "a%20b" is then shown as "a b". In the link, %2520 decodes to %20, which is the file's real
  // name on disk, and is not decoded a second time.
  struct Case {
    const char* name;
    std::string path;
    std::string file_name;  // empty: an error with this code
    std::string code;
  } cases[] = {
      {"plain path", file.string(), "a b.lfshow", ""},
      // the link escapes the "%" of the file's name
      {"file link", "file://" + rig.dir.path().string() + "/c%2520d.lfshow", "c%20d.lfshow", ""},
      {"missing file", (rig.dir / "none.lfshow").string(), "", "io"},
      {"another scheme", "https://example.invalid/x.lfshow", "", "io"},
      {"a folder", rig.dir.path().string() + "/", "", "io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call("library_import_path", json{{"path", c.path}});
    // An empty file_name marks a case that must fail; only the code is compared there, because the
    // message depends on the system and the path.
    if (c.file_name.empty()) {
      ASSERT_EQ(a.how, Answered::How::error);
      EXPECT_EQ(a.value["code"], c.code) << a.value.dump();
    } else {
      ASSERT_EQ(a.how, Answered::How::value) << a.value.dump();
      EXPECT_EQ(a.value["fileName"], c.file_name);
      EXPECT_EQ(a.value["source"], "file");
    }
  }
}

// A device, a FIFO with no writer and a sparse 3 GB file are refused at once with the reason,
// before anything is read: the import neither waits nor grows.
TEST(ShowCommands, ImportFromAPathReadsOnlyABundleSizedRegularFile) {
  CommandRig rig;
  const std::filesystem::path fifo = rig.dir / "waiting.lfshow";
  // Opening a FIFO for reading normally blocks until a writer appears, so an import that simply
  // opened it would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path sparse = rig.dir / "huge.lfshow";
  // Creates the empty file first, because resize_file works only on a file that exists.
  std::ofstream(sparse, std::ios::binary).flush();
  // Growing the file this way writes no data, so the test needs no 3 GB of disk. The size is far
  // above the limit of 536870912 bytes.
  std::filesystem::resize_file(sparse, 3'000'000'000);
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {fifo.string(), fifo.string() + ": not a regular file"},
      {"file://" + fifo.string(), fifo.string() + ": not a regular file"},
      {sparse.string(), sparse.string() + ": file too large (the limit is 536870912 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Answered a = rig.call("library_import_path", json{{"path", c.path}});
    ASSERT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value, error_of(core::AppError::io(c.text)));
  }
  // None of the refused files may leave an entry behind.
  EXPECT_EQ(rig.call("library_list").value, json::array());
}

// Brightness is answered in steps of 1/65535: 0.5 is 32767.5 steps, rounded to 32768, so the
// answer is slightly above one half. A value of 1.7 is held to 1.
TEST(ShowCommands, TransportAnswersTheViewAfterTheChange) {
  CommandRig rig;
  // The cases share one transport and run in order. "Loop start alone clears" proves something
  // only because the case before it has set a loop from 1000 to 3000.
  struct Case {
    const char* name;
    const char* command;
    json body;
    std::function<void(const Answered&)> check;
  } cases[] = {
      {"get", "transport_get", json::object(),
       [](const Answered& a) { EXPECT_EQ(a.value["state"], "stop"); }},
      {"play without a show", "transport_play", json::object(),
       [](const Answered& a) { EXPECT_EQ(a.value, error_of(core::AppError::no_show())); }},
      {"brightness held to 1",
       "transport_brightness",
       {{"value", 1.7}},
       [](const Answered& a) { EXPECT_EQ(a.value["brightness"], 1.0); }},
      {"brightness half",
       "transport_brightness",
       {{"value", 0.5}},
       [](const Answered& a) { EXPECT_DOUBLE_EQ(a.value["brightness"].get<double>(), 32768.0 / 65535.0); }},
      {"blackout",
       "transport_blackout",
       {{"on", true}},
       [](const Answered& a) { EXPECT_EQ(a.value["blackout"], true); }},
      {"loop",
       "transport_loop",
       {{"startMs", 1000}, {"endMs", 3000}},
       [](const Answered& a) {
         EXPECT_EQ(a.value["loopStartMs"], 1000);
         EXPECT_EQ(a.value["loopEndMs"], 3000);
       }},
      {"loop start alone clears",
       "transport_loop",
       {{"startMs", 2000}},
       [](const Answered& a) { EXPECT_TRUE(a.value["loopStartMs"].is_null()) << a.value.dump(); }},
      {"empty loop",
       "transport_loop",
       {{"startMs", 2000}, {"endMs", 2000}},
       [](const Answered& a) {
         // The end must be greater than the start; 2000 to 2000 is refused, not taken as a request
         // to clear the loop.
         EXPECT_EQ(a.value, error_of(core::AppError::other("loop end must be after loop start")));
       }},
      {"pause", "transport_pause", json::object(),
       [](const Answered& a) { EXPECT_EQ(a.value["state"], "stop"); }},
      {"stop", "transport_stop", json::object(),
       [](const Answered& a) { EXPECT_EQ(a.value["state"], "stop"); }},
  };
  // Pause and stop come last and find nothing playing, since play was refused without a show; both
  // still answer the view instead of an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(rig.call(c.command, c.body));
  }

  // Bad arguments are answered with a bare string before the transport is asked. A number of the
  // right kind can still be refused: 2.5 and -1 are no unsigned 32-bit integers, and 1 does not
  // pass for true.
  struct ArgCase {
    const char* command;
    json body;
    std::string text;
  } arg_cases[] = {
      {"transport_play",
       {{"countdownS", 2.5}},
       "invalid argument `countdownS` for command `transport_play`: invalid value: 2.5, expected an unsigned "
       "32-bit integer"},
      {"transport_play",
       {{"countdownS", -1}},
       "invalid argument `countdownS` for command `transport_play`: invalid value: -1, expected an unsigned "
       "32-bit integer"},
      {"transport_play",
       {{"fromMs", "0"}},
       "invalid argument `fromMs` for command `transport_play`: invalid type: a string, expected a number"},
      {"transport_seek",
       {{"ms", "10"}},
       "invalid argument `ms` for command `transport_seek`: invalid type: a string, expected a number"},
      {"transport_seek", json::object(), "command `transport_seek` is missing the required key `ms`"},
      {"transport_loop",
       {{"startMs", 2000.5}},
       "invalid argument `startMs` for command `transport_loop`: invalid value: 2000.5, expected an unsigned "
       "32-bit integer"},
      {"transport_blackout",
       {{"on", 1}},
       "invalid argument `on` for command `transport_blackout`: invalid value: 1, expected a boolean"},
  };
  for (const auto& c : arg_cases) {
    Answered a = rig.call(c.command, c.body);
    EXPECT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value, c.text);
  }

  // With a show open, play starts it (null keys are none) and stop ends it.
  rig.rig->open_fake_session("fake", 1);
  Answered played = rig.call("transport_play", json{{"fromMs", nullptr}, {"countdownS", nullptr}});
  ASSERT_EQ(played.how, Answered::How::value) << played.value.dump();
  EXPECT_EQ(played.value["state"], "play");
  EXPECT_EQ(rig.call("transport_stop").value["state"], "stop");
}

// A document is whatever JSON the caller stores under a key, and it is read back as the same
// value.
TEST(ShowCommands, UiStoreKeepsDocumentsByKey) {
  CommandRig rig;
  // These steps also run in order on one store: store, read back, remove, find nothing.
  struct Case {
    const char* name;
    const char* command;
    json body;
    std::string answer;  // the value's text, or the error's code
    bool ok;
  } cases[] = {
      {"nothing stored", "ui_store_get", {{"key", "prefs"}}, "null", true},
      {"store", "ui_store_set", {{"key", "prefs"}, {"value", {{"theme", "dark"}}}}, "null", true},
      {"read back", "ui_store_get", {{"key", "prefs"}}, R"({"theme":"dark"})", true},
      {"null removes", "ui_store_set", {{"key", "prefs"}, {"value", nullptr}}, "null", true},
      {"gone", "ui_store_get", {{"key", "prefs"}}, "null", true},
      {"hidden key", "ui_store_get", {{"key", ".x"}}, "other", false},
      {"empty key", "ui_store_set", {{"key", ""}, {"value", 1}}, "other", false},
      {"long key", "ui_store_get", {{"key", std::string(65, 'k')}}, "other", false},
  };
  // The refused keys, one starting with a dot, one empty and one of 65 characters, fail with the
  // command's own error and its code "other", for reading and storing alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answered a = rig.call(c.command, c.body);
    if (c.ok) {
      EXPECT_EQ(a.how, Answered::How::value);
      EXPECT_EQ(a.text, c.answer);
    } else {
      ASSERT_EQ(a.how, Answered::How::error);
      EXPECT_EQ(a.value["code"], c.answer);
    }
  }
  // A missing value is not the same as null: null removes the document, while a missing key is an
  // argument error in the shell's words.
  EXPECT_EQ(rig.call("ui_store_set", json{{"key", "prefs"}}).value,
            "command `ui_store_set` is missing the required key `value`");
  // Storing null must remove the document, and the refused call just above must not bring it back.
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "data" / "ui" / "prefs.json"));
}

// The share folder holds only the latest file, so each call clears what the call before left.
TEST(ShowCommands, ShareFileRefillsTheShareFolder) {
  CommandRig rig;
  // The share folder is made below the app's cache folder, so the test points that to its own
  // temporary folder.
  rig.app.cache = rig.dir / "cache";
  const std::filesystem::path share = rig.dir / "cache" / "share";
  Answered first = rig.call("share_file", Bytes{1, 2, 3});
  EXPECT_EQ(first.text, "false");
  // Without a name header the file gets a fallback name.
  EXPECT_EQ(base::read_file(share / "lumaforge.bin").value_or(""), std::string("\x01\x02\x03"));

  // The header decodes to "notes/set.txt", and only the last part is used, so a name with folders
  // in it cannot place the file elsewhere.
  Answered second = rig.call("share_file", json{{"b64", "aGk="}}, {{"x-lf-name", "notes%2Fset.txt"}});
  EXPECT_EQ(second.text, "false");
  // The first file is gone although the second has another name: the folder was emptied, not
  // merely written over.
  EXPECT_FALSE(std::filesystem::exists(share / "lumaforge.bin"));
  EXPECT_EQ(base::read_file(share / "set.txt").value_or(""), "hi");

  // The body must be raw bytes or an object with b64; an array is neither.
  EXPECT_EQ(rig.call("share_file", json::array()).value,
            error_of(core::AppError::other("expected raw bytes or { b64 }")));
  // With no cache folder there is nowhere to put the file, so the command fails even though an
  // empty body would be acceptable raw bytes.
  rig.app.cache.reset();
  EXPECT_EQ(rig.call("share_file", Bytes{}).value["code"], "other");
}

}  // namespace
}  // namespace commands
