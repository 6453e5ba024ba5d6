/*
 * Decodes a JSON body into a DepositBody through a table that ties the member name to its field.
 */
#include "admin/deposit_body.h"

#include "json/first_value.h"
#include "json/reader.h"

namespace sandbox {
namespace {

constexpr JsonField<DepositBody> kDepositFields[] = {
    {"amount", readMember<&DepositBody::amount, readDouble>},
};

}  // namespace

Result<DepositBody> decodeDepositBody(std::string_view body) {
  // The parsed simdjson DOM points into memory the parser owns, so the parser must live until
  // readObject is done.
  simdjson::dom::parser parser;
  const auto value = parseJson(parser, firstJsonValue(body));
  if (!value) return std::unexpected(value.error());
  DepositBody deposit;
  if (auto read = readObject(*value, deposit, kDepositFields); !read) {
    return std::unexpected(read.error());
  }
  return deposit;
}

}  // namespace sandbox
