/*
 * Turns the gig settings into JSON text and back, and puts that text on disk. The describe_record
 * overloads hold tables that pair a JSON key with a member, and the records toolkit uses them for
 * writing and reading alike, so a changed key alters both directions at once. Saving runs through
 * gig_file_text and then the atomic writer; no lock is taken here, so callers must serialise their
 * own writes.
 */
#include "gig/gig_settings.hpp"

namespace gig {

records::Record describe_record(records::Tag<RemotePermissions>) {
  using R = RemotePermissions;
  static constexpr records::Field kFields[] = {
      records::field<&R::transport>("transport"),
      records::field<&R::setlist>("setlist"),
      records::field<&R::blackout>("blackout"),
      records::field<&R::brightness>("brightness"),
  };
  return {"RemotePermissions", kFields};
}

records::Record describe_record(records::Tag<RemoteHostSettings>) {
  using R = RemoteHostSettings;
  // The key is the spelling in the file and may differ from the member, as defaultPermissions does
  // from default_permissions. Renaming a member is harmless to stored files; after renaming a key,
  // a value stored under the old one no longer reaches its member.
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),
      records::field<&R::name>("name"),
      records::field<&R::port>("port"),
      records::field<&R::default_permissions>("defaultPermissions"),
  };
  return {"RemoteHostSettings", kFields};
}

records::Record describe_record(records::Tag<SetlistSafety>) {
  using R = SetlistSafety;
  static constexpr records::Field kFields[] = {
      records::field<&R::hold_on_failed_prepare>("holdOnFailedPrepare"),
  };
  return {"SetlistSafety", kFields};
}

records::Record describe_record(records::Tag<GigSettings>) {
  using R = GigSettings;
  static constexpr records::Field kFields[] = {
      records::field<&R::showctl>("showctl"),
      records::field<&R::remote>("remote"),
      records::field<&R::setlist>("setlist"),
  };
  return {"GigSettings", kFields};
}

std::string gig_file_text(const GigSettings& settings) {
  return records::to_pretty(settings);
}

std::expected<GigSettings, records::ReadError> read_gig_file_text(std::string_view text) {
  return records::read_text<GigSettings>(text);
}

std::expected<void, core::AppError> write_gig_file_json(const std::filesystem::path& data_dir,
                                                        const GigSettings& settings, records::FileOps* ops) {
  records::WriteOptions options;
  options.ops = ops;
  auto written = records::write_json_atomic(data_dir / kGigFileName, gig_file_text(settings), options);
  // Callers get only the OS text of the failure, wrapped as an io error.
  if (!written) return std::unexpected(core::AppError::io(written.error().os_text()));
  return {};
}

}  // namespace gig
