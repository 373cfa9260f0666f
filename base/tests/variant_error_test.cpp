/*
 * Tests the one-of-several-kinds error template through two small error types, the second holding
 * the first as one of its kinds. Errors are built by implicit conversion, read back through the
 * accessors and compared by value.
 */
#include "base/variant_error.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace base {
namespace {

struct InnerKinds {
  struct Short {
    int needed;
    friend bool operator==(const Short&, const Short&) = default;
  };
  struct Bad {
    friend bool operator==(const Bad&, const Bad&) = default;
  };
};
struct Inner : InnerKinds, VariantError<Inner, InnerKinds::Short, InnerKinds::Bad> {
  using VariantError::VariantError;
};

struct OuterKinds {
  struct Mismatch {
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
};
// Holds another error as one kind, and converts from that error's kinds too.
struct Outer : OuterKinds, VariantError<Outer, Inner, OuterKinds::Mismatch> {
  using VariantError::VariantError;
};

TEST(VariantError, ConvertsFromEachKindAndFromANestedErrorsKinds) {
  const Inner inner = Inner::Short{4};
  EXPECT_TRUE(inner.is<Inner::Short>());
  EXPECT_EQ(inner.as<Inner::Short>().needed, 4);
  EXPECT_EQ(inner.get_if<Inner::Bad>(), nullptr);
  EXPECT_EQ(inner.index(), 0u);
  EXPECT_EQ(inner, Inner(Inner::Short{4}));
  EXPECT_NE(inner, Inner(Inner::Short{5}));
  EXPECT_NE(inner, Inner(Inner::Bad{}));

  // Bad is not an alternative of Outer's own variant, so the variant picks Inner, which Bad
  // converts to; the kind is therefore reached in two steps, through get_if<Inner>.
  const Outer outer = Inner::Bad{};
  ASSERT_NE(outer.get_if<Inner>(), nullptr);
  EXPECT_TRUE(outer.get_if<Inner>()->is<Inner::Bad>());
  // The converting constructor excludes types derived from VariantError, so this uses the ordinary
  // copy constructor.
  const Outer copy = outer;
  EXPECT_EQ(copy, outer);
  EXPECT_EQ(Outer(Outer::Mismatch{}).visit([](const auto& k) { return sizeof(k) > 0; }), true);
}

std::expected<int, Inner> fails() {
  return std::unexpected(Inner::Short{8});
}

TEST(VariantError, ReturnsAsUnexpectedFromAKind) {
  EXPECT_EQ(fails().error(), Inner(Inner::Short{8}));
}

}  // namespace
}  // namespace base
