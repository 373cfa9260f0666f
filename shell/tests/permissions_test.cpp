#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Permissions, OnlyTheCameraOfTheAppsOwnPagesIsGranted) {
  // Rows are filled by position, so swapping two of the bool fields would still compile and change
  // what the rows mean.
  struct Case {
    bool user_media, audio, video, display;
    const char* uri;
    bool granted;
  } cases[] = {
      {true, false, true, false, "stagehand://app/index.html", true},
      {true, false, true, false, "stagehand://app/", true},
      {true, false, true, false, "stagehand://app/shows?link=1", true},
      // Microphone, camera with microphone, screen, and an empty request.
      {true, true, false, false, "stagehand://app/index.html", false},
      {true, true, true, false, "stagehand://app/index.html", false},
      {true, false, false, true, "stagehand://app/index.html", false},
      {true, false, true, true, "stagehand://app/index.html", false},
      {true, false, false, false, "stagehand://app/index.html", false},
      // Other origins, including ones that only begin like ours.
      {true, false, true, false, "stagehand://app", false},
      {true, false, true, false, "stagehand://apps/index.html", false},
      {true, false, true, false, "stagehand://app.evil/index.html", false},
      {true, false, true, false, "stagehand://app@evil/index.html", false},
      {true, false, true, false, "http://app/index.html", false},
      {true, false, true, false, "https://stagehand.invalid/stagehand://app/", false},
      {true, false, true, false, "", false},
      // Any other kind of permission, even when it names video.
      {false, false, true, false, "stagehand://app/index.html", false},
      {false, false, false, false, "stagehand://app/index.html", false},
  };
  for (const Case& c : cases) {
    PermissionAsk ask;
    ask.user_media = c.user_media;
    ask.audio = c.audio;
    ask.video = c.video;
    ask.display = c.display;
    ask.page_uri = c.uri;
    // A failed row does not stop the loop, and since all rows share this line, the message prints
    // the inputs to tell them apart.
    EXPECT_EQ(permission_granted(ask), c.granted)
        << c.uri << " media " << c.user_media << " audio " << c.audio << " video " << c.video << " display "
        << c.display;
  }
}

}  // namespace
}  // namespace shell
