// The type every key describes, as a tool writing the records into another language reads it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace records {
namespace {

// Declares a record with one field for each sort of value, then checks the type description that
// comes back for every field. Fields are picked by position, and wrappers are followed one step at
// a time through inner() down to a leaf, a named record or an enumeration. A wrapper's kind is
// asserted before inner() is called on it, so a wrong kind ends the test at that point. Whole
// values go through type_of, with or without a codec.
enum class Shade { dark, light };
Enumeration describe_enum(Tag<Shade>) {
  // Names stand in enumerator order, dark as 0 and light as 1, which the check on names[1] relies
  // on. Static storage keeps the array alive after the return.
  static constexpr std::string_view kNames[] = {"dark", "light"};
  return {kNames};
}

struct Inner {
  bool on = false;
};
Record describe_record(Tag<Inner>) {
  static constexpr Field kFields[] = {field<&Inner::on>("on")};
  return {"Inner", kFields};
}

struct Typed {
  std::uint16_t port = 0;
  std::int64_t offset = 0;
  float gain = 0;
  std::optional<std::vector<std::string>> names;
  std::array<double, 3> xyz{};
  std::map<std::string, Inner> by_name;
  std::uint32_t show_id = 0;
  Shade shade = Shade::dark;
  nlohmann::json extra;
};
Record describe_record(Tag<Typed>) {
  using R = Typed;
  // The test addresses these by index, so a field added in the middle shifts the later checks:
  // byName is 5, showId is 6 and extra is 8.
  static constexpr Field kFields[] = {
      field<&R::port>("port"),
      field<&R::offset>("offset"),
      field<&R::gain>("gain"),
      field<&R::names>("names"),
      field<&R::xyz>("xyz"),
      field<&R::by_name>("byName"),
      field<&R::show_id, Hex32>("showId"),
      field<&R::shade>("shade"),
      field<&R::extra>("extra"),
  };
  return {"Typed", kFields};
}

TEST(RecordType, EveryKeyDescribesItsValue) {
  const Record r = describe_record(Tag<Typed>{});
  // Asserted first because the indexes 0 to 8 used below need all nine fields to be there.
  ASSERT_EQ(r.fields.size(), 9u);
  auto type = [&](std::size_t i) { return r.fields[i].type(); };

  EXPECT_EQ(type(0).kind, TypeKind::unsigned_integer);
  EXPECT_EQ(type(0).bits, 16);
  EXPECT_EQ(type(1).kind, TypeKind::signed_integer);
  EXPECT_EQ(type(1).bits, 64);
  EXPECT_EQ(type(2).kind, TypeKind::number);
  EXPECT_EQ(type(2).bits, 32);

  // optional list of strings: each wrapper names its element
  ASSERT_EQ(type(3).kind, TypeKind::optional);
  ASSERT_EQ(type(3).inner().kind, TypeKind::list);
  EXPECT_EQ(type(3).inner().inner().kind, TypeKind::string);

  ASSERT_EQ(type(4).kind, TypeKind::array);
  EXPECT_EQ(type(4).length, 3u);
  EXPECT_EQ(type(4).inner().kind, TypeKind::number);

  ASSERT_EQ(type(5).kind, TypeKind::map);
  ASSERT_EQ(type(5).inner().kind, TypeKind::record);
  EXPECT_EQ(type(5).inner().record().name, "Inner");

  // a codec describes what it writes: Hex32 writes text
  EXPECT_EQ(type(6).kind, TypeKind::string);

  ASSERT_EQ(type(7).kind, TypeKind::enumeration);
  ASSERT_EQ(type(7).enumeration().names.size(), 2u);
  EXPECT_EQ(type(7).enumeration().names[1], "light");

  EXPECT_EQ(type(8).kind, TypeKind::raw);
}

TEST(RecordType, TypeOfNamesWholeValues) {
  EXPECT_EQ(type_of<std::nullptr_t>().kind, TypeKind::null);
  EXPECT_EQ(type_of<bool>().kind, TypeKind::boolean);
  const Type rows = type_of<std::vector<Typed>>();
  ASSERT_EQ(rows.kind, TypeKind::list);
  EXPECT_EQ(rows.inner().record().name, "Typed");
  // a codec without a description is a raw value
  struct Opaque {
    // Neither function is called in this test; the codec serves purely as a type argument.
    static bool read(const Cursor&, std::uint32_t&, ReadError&) { return false; }
    static void write(Writer& w, std::uint32_t) { w.null(); }
  };
  // The inner parentheses keep the preprocessor from splitting the macro's argument at the comma
  // in the template list.
  EXPECT_EQ((type_of<std::uint32_t, Opaque>().kind), TypeKind::raw);
}

}  // namespace
}  // namespace records
