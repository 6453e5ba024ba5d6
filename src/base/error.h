#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace sandbox {

// An error is its text; each step that passes one on puts its own prefix in front.
struct Error {
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

inline Error wrap(std::string_view prefix, const Error& cause) {
  return Error{std::string(prefix) + cause.text};
}

}  // namespace sandbox
