/*
 * Lists the fields of an upload row under their record names.
 */
#include "core/status_tables.hpp"

namespace core {

records::Record describe_record(records::Tag<UploadProgress>) {
  using R = UploadProgress;
  // Static, so the array still exists after the function has returned.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),     records::field<&R::kind>("kind"),
      records::field<&R::state>("state"), records::field<&R::sent>("sent"),
      records::field<&R::total>("total"), records::field<&R::attempt>("attempt"),
      records::field<&R::error>("error"),
  };
  return {"UploadProgress", kFields};
}

}  // namespace core
