// GigPart: the gig part of the program as the Core sees it. Gig mode lives above the core, so the
// Core reaches it only through this interface, which the gig part implements and the shell's
// set-up stores in Core::gig before the Core is handed to the commands. Thread-safe.
#pragma once

namespace core {

class GigPart {
 public:
  virtual ~GigPart() = default;
  // Runs after a show session was installed (a show opened or re-attached) and after show_close.
  virtual void gig_refresh_after_show_change() = 0;
};

}  // namespace core
