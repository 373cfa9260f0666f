// SetlistsView: what setlists_get answers, the stored set lists, the running set list's view and
// the resume hint, each read on its own.
#pragma once

#include <optional>
#include <vector>

#include "gig/setlist.hpp"
#include "gig/setlist_run.hpp"
#include "records/record.hpp"

namespace gig {

struct SetlistsView {
  std::vector<SetList> sets;         // store order
  std::optional<SetListRun> run;     // the running set list, or null
  std::optional<ResumeHint> resume;  // setlist-run.json as read now, when current
};

inline records::Record describe_record(records::Tag<SetlistsView>) {
  using R = SetlistsView;
  static constexpr records::Field kFields[] = {
      records::field<&R::sets>("sets"),
      records::field<&R::run>("run"),
      records::field<&R::resume>("resume"),
  };
  return {"SetlistsView", kFields};
}

}  // namespace gig
