/*
 * Ties the members of ShowEntry to their JSON keys in one table for the records toolkit.
 */
#include "library/show_entry.hpp"

namespace library {

records::Record describe_record(records::Tag<ShowEntry>) {
  using R = ShowEntry;
  // Static storage keeps the table valid after the function returns. The first nine keys are
  // declared required; lastOpenedAt and source are not.
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::required<&R::name>("name"),
      records::required<&R::fileName>("fileName"),
      records::required<&R::showId>("showId"),
      records::required<&R::durationMs>("durationMs"),
      records::required<&R::deviceCount>("deviceCount"),
      records::required<&R::hasAudio>("hasAudio"),
      records::required<&R::sizeBytes>("sizeBytes"),
      records::required<&R::importedAt>("importedAt"),
      records::field<&R::lastOpenedAt>("lastOpenedAt"),
      records::field<&R::source>("source"),
  };
  return {"ShowEntry", kFields};
}

}  // namespace library
