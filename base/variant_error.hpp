// The one template for the error types that are one of several kinds, each kind a small struct
// with its own fields:
//
//   struct DecodeErrorKinds { struct Truncated { ... }; struct BadMagic { ... }; };
//   struct DecodeError : DecodeErrorKinds,
//                        base::VariantError<DecodeError, DecodeErrorKinds::Truncated,
//                        DecodeErrorKinds::BadMagic> {
//     using VariantError::VariantError;
//   };
//
// `DecodeError::Truncated` names the kind through the first base; a DecodeError converts
// implicitly from each kind (and from anything one kind converts from), so that
// `return std::unexpected(DecodeError::Truncated{...});` works. A plain value type.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class Self, class... Kinds>
struct VariantError {
  using Detail = std::variant<Kinds...>;
  Detail detail;

  template <class T>
  requires std::is_constructible_v<Detail, T&&> &&
      (!std::is_base_of_v<VariantError, std::remove_cvref_t<T>>)VariantError(T&& kind)
      : detail(std::forward<T>(kind)) {}  // NOLINT: implicit from each kind

  // The kind's fields, or null when the error is of another kind.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&detail);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(detail);
  }
  // The kind's fields; the error must be of that kind.
  template <class T>
  const T& as() const {
    return std::get<T>(detail);
  }
  // The position of the kind in the list above.
  std::size_t index() const { return detail.index(); }
  // std::visit over the kind.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), detail);
  }

  friend bool operator==(const Self& a, const Self& b) requires(std::equality_comparable<Kinds>&&...) {
    return a.detail == b.detail;
  }
};

}  // namespace base
